# The 32-bit Windows program and the Windows-side helpers of the end-to-end tests.
enable_language(RC)

# The linker stamps every Windows image with SOURCE_DATE_EPOCH, which scripts/build
# sets from the last commit; this file holds the value the images were linked
# with, so a new value relinks them.
set(SOURCE_DATE_EPOCH_STAMP ${CMAKE_BINARY_DIR}/source-date-epoch)
if(NOT EXISTS ${SOURCE_DATE_EPOCH_STAMP})
    file(WRITE ${SOURCE_DATE_EPOCH_STAMP} "$ENV{SOURCE_DATE_EPOCH}\n")
endif()

# The image must fit its region (ProgramImageSize); it is met with compiler and
# linker flags.
set(SIZE_FLAGS -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -ffunction-sections)
# Not -fdata-sections: with it this compiler puts zero-filled globals in .data,
# so the state record would take 18 KB of the image.
target_compile_options(tarvens_parts PRIVATE ${SIZE_FLAGS})
# Every byte of the archive goes through SHA-256 before the extraction: the program's one
# hot loop of its own is built for speed (-O2 after -Os wins), for a few hundred bytes.
set_source_files_properties(src/core/sha256.cpp src/core/sha256_extensions.cpp
    PROPERTIES COMPILE_OPTIONS -O2)

set(PROGRAM_WIN32_SOURCES
    src/platform/win32/entry.cpp
    src/platform/win32/windows_ui.cpp
    src/platform/win32/registry.cpp
    src/platform/win32/shell.cpp
    src/platform/win32/threads.cpp
    src/platform/win32/library_loading.cpp
    src/platform/win32/process.cpp
    src/platform/win32/files.cpp
    src/platform/win32/private_folders.cpp
    src/platform/win32/text_and_keys.cpp
    src/platform/win32/late_binding.cpp
    src/platform/win32/run_log_file.cpp
    resources/patch_dialog.rc
    resources/program_manifest.rc
    resources/program_version.rc
)
# How an image of the program is compiled and linked, with the parts library given: the
# program's own, and the benchmark's build of it, which must link alike to measure it.
function(build_as_program target parts)
    target_compile_options(${target} PRIVATE ${WARNINGS} ${SIZE_FLAGS})
    # comctl32, ole32 and shell32 are bound on first use (src/platform/win32/late_binding.cpp),
    # not imported: loaded with the program they cost some 30 ms before the question under Wine.
    target_link_libraries(${target} PRIVATE ${parts} uuid advapi32)
    target_link_options(${target} PRIVATE -s -static -Wl,--gc-sections)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${SOURCE_DATE_EPOCH_STAMP})
endfunction()

add_executable(program WIN32 ${PROGRAM_WIN32_SOURCES})
# windres reads the manifest itself, so the build would not see it change.
set_source_files_properties(resources/program_manifest.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/resources/program.manifest)
build_as_program(program tarvens_parts)

# The demo's settings program, the shortcut's target.
add_executable(demo_config WIN32 tools/demo_config.cpp)
set_target_properties(demo_config PROPERTIES OUTPUT_NAME Config)
target_compile_options(demo_config PRIVATE ${WARNINGS})
target_link_options(demo_config PRIVATE -s -static)
set_target_properties(demo_config PROPERTIES LINK_DEPENDS ${SOURCE_DATE_EPOCH_STAMP})

# Windows-side helpers of the end-to-end tests: they run in the tests' Wine prefix.
add_executable(probe
    tests/e2e/probe/probe.cpp
    tests/e2e/probe/json_log.cpp
    tests/e2e/probe/options.cpp
    tests/e2e/probe/window_scan.cpp
    tests/e2e/probe/input_and_shots.cpp
    tests/e2e/probe/waiting.cpp
    tests/e2e/probe/steps.cpp
)
target_include_directories(probe PRIVATE ${CMAKE_SOURCE_DIR}/resources)
target_compile_options(probe PRIVATE ${WARNINGS} -municode)
target_link_options(probe PRIVATE -static -municode)
target_link_libraries(probe PRIVATE user32 gdi32 comctl32)

add_executable(link_reader tests/e2e/win32/link_reader.cpp)
target_compile_options(link_reader PRIVATE ${WARNINGS} -municode)
target_link_options(link_reader PRIVATE -static -municode)
target_link_libraries(link_reader PRIVATE ole32 uuid shell32)

# The sample the Wine toolkit's self-check drives; its texts are UTF-8 in the source and code page
# 1251 in the image, as the patch's are.
add_executable(selftest_sample WIN32 tests/e2e/win32/selftest_sample.cpp)
target_compile_options(selftest_sample PRIVATE ${WARNINGS} -finput-charset=UTF-8
    -fexec-charset=CP1251)
target_link_options(selftest_sample PRIVATE -static)
target_link_libraries(selftest_sample PRIVATE comctl32 shell32 ole32)

add_library(hostile_library SHARED tests/e2e/win32/hostile_library.cpp)
set_target_properties(hostile_library PROPERTIES PREFIX "" OUTPUT_NAME hostile)
target_compile_options(hostile_library PRIVATE ${WARNINGS})
target_link_options(hostile_library PRIVATE -static -Wl,--kill-at)

# The benchmark's Windows programs.
include(${CMAKE_SOURCE_DIR}/bench/windows.cmake OPTIONAL)

add_executable(lock_file tests/e2e/win32/lock_file.cpp)
target_compile_options(lock_file PRIVATE ${WARNINGS} -municode)
target_link_options(lock_file PRIVATE -static -municode)

# Helpers that play another program of the same user against a running patch.
foreach(helper library_racer share_check staging_acl)
    add_executable(${helper} tests/e2e/win32/${helper}.cpp)
    target_compile_options(${helper} PRIVATE ${WARNINGS} -municode)
    target_link_options(${helper} PRIVATE -static -municode)
endforeach()
target_link_libraries(staging_acl PRIVATE advapi32)

# The access list the program asks for, read from the program's own code.
add_executable(private_descriptor tests/e2e/win32/private_descriptor.cpp
    src/platform/win32/private_folders.cpp)
target_include_directories(private_descriptor PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(private_descriptor PRIVATE ${WARNINGS} -municode)
target_link_options(private_descriptor PRIVATE -static -municode)
target_link_libraries(private_descriptor PRIVATE advapi32)

# The DLL search tests: one marker library, copied under every name they plant, and the
# control that loads those names from the planted folder.
add_library(marker_library SHARED tests/e2e/win32/marker_library.cpp)
set_target_properties(marker_library PROPERTIES PREFIX "" OUTPUT_NAME marker)
target_compile_options(marker_library PRIVATE ${WARNINGS})
target_link_options(marker_library PRIVATE -static)

add_executable(load_by_name tests/e2e/win32/load_by_name.cpp)
target_compile_options(load_by_name PRIVATE ${WARNINGS} -municode)
target_link_options(load_by_name PRIVATE -static -municode)

add_library(power_importer SHARED tests/e2e/win32/power_importer.cpp)
set_target_properties(power_importer PROPERTIES PREFIX "")
target_compile_options(power_importer PRIVATE ${WARNINGS})
target_link_options(power_importer PRIVATE -static -Wl,--kill-at)
target_link_libraries(power_importer PRIVATE powrprof)
