# The benchmark's Windows programs, built with the mingw toolchain beside the program.
# -O2 rather than the program's size flags: they are yardsticks, and their own overhead
# must not flatter the comparison.
add_executable(bare_extract bench/bare_extract.cpp)
target_compile_options(bare_extract PRIVATE ${WARNINGS} -O2)
target_include_directories(bare_extract PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_options(bare_extract PRIVATE -s -static)

add_executable(message_box_only WIN32 bench/message_box_only.cpp)
target_compile_options(message_box_only PRIVATE ${WARNINGS} -O2)
target_link_options(message_box_only PRIVATE -s -static)

# The benchmark's build of the program: the same parts, compiled again with their
# phase stamps on, and a platform layer that answers its own boxes. Never shipped.
get_target_property(PARTS_SOURCES tarvens_parts SOURCES)
get_target_property(PARTS_DEFINITIONS tarvens_parts COMPILE_DEFINITIONS)
add_library(tarvens_parts_bench STATIC ${PARTS_SOURCES})
target_include_directories(tarvens_parts_bench PUBLIC src resources ${TABLES_DIR})
target_compile_definitions(tarvens_parts_bench PUBLIC ${PARTS_DEFINITIONS} TARVENS_BENCH)
target_compile_options(tarvens_parts_bench PRIVATE ${WARNINGS} ${SIZE_FLAGS})

add_executable(program_bench WIN32 ${PROGRAM_WIN32_SOURCES}
    src/platform/win32/bench_phases.cpp)
build_as_program(program_bench tarvens_parts_bench)

# Two ways to replace a folder's files all or nothing: the package's moves and dpkg's
# write-aside-then-rename, for the clean-up question.
add_executable(write_aside bench/write_aside.cpp)
target_compile_options(write_aside PRIVATE ${WARNINGS} -O2 -municode)
target_link_options(write_aside PRIVATE -s -static -municode)
