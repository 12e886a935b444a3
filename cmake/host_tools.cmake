# The host tools: native, optimised, without sanitizers, built before the
# program. The assembler shares only the pure layout code and the landing rules
# for entry names with the program (not
# the parts that call the platform) and tests archives with Debian's native
# UnRAR library (libunrar-dev).

add_library(package_layout_host STATIC
    src/package/package_layout.cpp
    src/core/package_seal.cpp
    src/core/crc32.cpp
    src/core/sha256.cpp
    src/core/sha256_extensions.cpp
    src/core/case_fold.cpp
    src/core/landing_rules.cpp
    src/core/pe_image.cpp
    ${DEVICE_TABLE}
)
target_include_directories(package_layout_host PUBLIC src ${TABLES_DIR})
target_compile_definitions(package_layout_host PUBLIC
    TARVENS_LIBRARY_FILE_SIZE=${TARVENS_LIBRARY_FILE_SIZE})
target_compile_options(package_layout_host PRIVATE ${WARNINGS})

find_path(UNRAR_INCLUDE_DIR unrar/dll.hpp REQUIRED)
find_library(UNRAR_LIBRARY NAMES libunrar.a REQUIRED)
find_package(Threads REQUIRED)
# Reads a code signature's PKCS#7 and hashes the file as Authenticode does.
find_package(OpenSSL REQUIRED)

file(GLOB ASSEMBLER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/assembler/*.cpp)
add_executable(assemble_package ${ASSEMBLER_SOURCES})
target_include_directories(assemble_package PRIVATE tools ${UNRAR_INCLUDE_DIR})
# dll.hpp spells the Windows types it uses for Unix only when told it is on Unix.
target_compile_definitions(assemble_package PRIVATE _UNIX)
target_compile_options(assemble_package PRIVATE ${WARNINGS})
target_link_libraries(assemble_package PRIVATE package_layout_host ${UNRAR_LIBRARY} Threads::Threads
    OpenSSL::Crypto)
