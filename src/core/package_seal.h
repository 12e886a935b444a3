// The seal: a record in the last bytes of the program region (SealOffset) that says what the
// rest of the package holds, so that a run can tell a whole package from a cut
// or damaged one before it writes anything. The assembler writes it; a package
// without one runs unchecked. Those bytes are inside the image's last section, so
// the loader maps them and a code signature covers them: the program reads the
// record from its own mapped image, never from the file, and a file put at the
// package's path cannot bring a seal of its own.
#pragma once

#include <cstdint>

#include "core/sha256.h"

constexpr std::uint32_t SealSize = 128;

struct PackageSeal {
    // CRC-32 of the whole library region, its zero fill included, and of the
    // archive: kept for --verify's report of which region a damage is in; the
    // program checks the digests.
    std::uint32_t LibraryCrc;
    // Length and CRC-32 of the archive from ArchiveOffset; anything after it (a
    // code signature added later) is not part of the seal.
    std::uint32_t ArchiveCrc;
    std::uint64_t ArchiveLength;
    // Sum of the entries' unpacked sizes: kept for --verify's unpacked_size; the
    // program measures the room from the entries themselves.
    std::uint64_t UnpackedSize;
    // SHA-256 of the whole library region and of the archive's sealed length: what
    // a run checks the bytes it stages and extracts against.
    unsigned char LibraryDigest[Sha256DigestSize];
    unsigned char ArchiveDigest[Sha256DigestSize];
    // SHA-256 of the program region with the seal, the PE CheckSum and the security
    // directory entry taken as zeros (what joining and signing write there): for
    // --verify, so that an unsigned package's program bytes are vouched for too. The
    // running program is its own image and does not check it.
    unsigned char ProgramDigest[Sha256DigestSize];
};

// Fills seal from a record of SealSize bytes; 1 when the record is a seal, 0 when
// it does not carry the seal's mark (an unsealed package).
int decodeSeal(const unsigned char* record, PackageSeal& seal);
// Writes the record, little-endian, mark first.
void encodeSeal(const PackageSeal& seal, unsigned char* record);
