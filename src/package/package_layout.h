// Where the three regions of a package file lie. The library's region holds the
// library file the package carries, so its size follows from that file's, which
// the build passes in.
#pragma once

#include <cstdint>

#include "core/landing_rules.h"
#include "core/package_seal.h"
#include "platform/platform.h"

#ifndef TARVENS_LIBRARY_FILE_SIZE
#error "TARVENS_LIBRARY_FILE_SIZE must be set by the build from the library file"
#endif

// Region boundaries fall on this multiple.
constexpr std::uint32_t RegionAlignment = 4096;
constexpr std::uint32_t ProgramImageSize = 98304;
constexpr std::uint32_t LibraryFileSize = TARVENS_LIBRARY_FILE_SIZE;
// The library file, zero-filled up to the next boundary.
constexpr std::uint32_t LibraryImageSize =
    (LibraryFileSize + RegionAlignment - 1) / RegionAlignment * RegionAlignment;
constexpr std::uint32_t ArchiveOffset = ProgramImageSize + LibraryImageSize;
constexpr std::uint32_t LibrarySignatureLength = 5;
// The seal takes the program region's last bytes; the linked image stays in front of it.
constexpr std::uint32_t SealOffset = ProgramImageSize - SealSize;
constexpr std::uint32_t LibrarySearchWindow = 2 * 1024 * 1024;
// The longest entry path, below the game folder, that the program writes: the landing
// name's room without its NUL. Its paths lift Windows' 260-unit limit, so behind any game
// folder. The build tools refuse a longer entry, and read this limit from --layout.
constexpr std::uint32_t EntryPathLimit = static_cast<std::uint32_t>(EntryNameRoom - 1);
// Windows' own path limit without its NUL, which programs that do not lift it (perhaps the
// game) still have: the build tools warn of entries past it behind a deep game folder.
constexpr std::uint32_t ClassicPathLimit = static_cast<std::uint32_t>(platform::PathBufferSize - 1);

static_assert(LibraryFileSize > 0, "the package carries a library");
static_assert(ProgramImageSize % RegionAlignment == 0 && LibraryImageSize % RegionAlignment == 0,
              "region boundaries are multiples of 4,096");
static_assert(ArchiveOffset < LibrarySearchWindow,
              "the library finds an archive only within its first 2 MiB");

// The signature's byte at `index` (below LibrarySignatureLength). The one place the signature
// is written: the host tools, the tests and the library's marker all read it from here.
unsigned char librarySignatureByte(int index);

// Number of signature bytes matched after `byte`, given `matched` before it. The
// signature's first byte occurs nowhere else in it, so a mismatch can only restart
// a match at that byte.
int advanceSignatureMatch(int matched, unsigned char byte);
