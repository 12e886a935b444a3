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
