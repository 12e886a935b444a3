// Where the three regions of a package file lie. The library's region is sized by
// the build from the library file it carries, so the constant comes in from there.
#pragma once

#include <cstdint>

#include "core/package_seal.h"

#ifndef TARVENS_LIBRARY_IMAGE_SIZE
#error "TARVENS_LIBRARY_IMAGE_SIZE must be set by the build from the library file"
#endif

// Region boundaries fall on this multiple.
constexpr std::uint32_t RegionAlignment = 4096;
constexpr std::uint32_t ProgramImageSize = 36864;
constexpr std::uint32_t LibraryImageSize = TARVENS_LIBRARY_IMAGE_SIZE;
constexpr std::uint32_t ArchiveOffset = ProgramImageSize + LibraryImageSize;
constexpr std::uint32_t LibrarySignatureLength = 5;
// The seal takes the program region's last bytes; the linked image stays in front of it.
constexpr std::uint32_t SealOffset = ProgramImageSize - SealSize;
constexpr std::uint32_t LibrarySearchWindow = 2 * 1024 * 1024;

static_assert(ProgramImageSize % RegionAlignment == 0 && LibraryImageSize % RegionAlignment == 0,
              "region boundaries are multiples of 4,096");
static_assert(ArchiveOffset < LibrarySearchWindow,
              "the library finds an archive only within its first 2 MiB");

// Number of signature bytes matched after `byte`, given `matched` before it. The
// signature's first byte occurs nowhere else in it, so a mismatch can only restart
// a match at that byte.
int advanceSignatureMatch(int matched, unsigned char byte);
