# The native unit tests against the platform double.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(platform_double STATIC
    tests/double/platform_double.cpp
    tests/double/windows_ui.cpp
    tests/double/registry.cpp
    tests/double/shell.cpp
    tests/double/threads.cpp
    tests/double/library_loading.cpp
    tests/double/process.cpp
    tests/double/files.cpp
    tests/double/text_and_keys.cpp
    tests/double/library_double.cpp
    tests/double/run_log_file.cpp
)
target_include_directories(platform_double PUBLIC tests)
target_link_libraries(platform_double PUBLIC tarvens_parts)
target_compile_options(platform_double PRIVATE ${WARNINGS})

file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES})
# The parts call the platform, which the double provides: link it on both sides.
target_link_libraries(unit_tests PRIVATE
    -Wl,--start-group tarvens_parts platform_double -Wl,--end-group GTest::gtest_main pthread)
target_compile_options(unit_tests PRIVATE ${WARNINGS})
# Case tables shared with the tool tests, and the program's tables as data.
target_compile_definitions(unit_tests PRIVATE TARVENS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TARVENS_RESOURCES="${CMAKE_SOURCE_DIR}/resources")
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

option(TARVENS_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(TARVENS_FUZZ)
    foreach(target signature_fuzz edition_fuzz pe_image_fuzz journal_fuzz)
        add_executable(${target} tests/fuzz/${target}.cpp)
        target_link_libraries(${target} PRIVATE tarvens_parts platform_double)
        target_compile_options(${target} PRIVATE ${WARNINGS} -fsanitize=fuzzer,address,undefined)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    endforeach()
    # Compiled into the fuzzers themselves, so that their branches guide the search.
    target_sources(pe_image_fuzz PRIVATE src/core/pe_image.cpp)
    target_sources(journal_fuzz PRIVATE src/extract/journal_format.cpp
        src/extract/journal_records.cpp)
endif()
