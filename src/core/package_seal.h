// The seal: a record in the last bytes of the program region (SealOffset) that says what the
// rest of the package holds, so that a run can tell a whole package from a cut
// or damaged one before it writes anything. The assembler writes it; a package
// without one runs unchecked.
#pragma once

#include <cstdint>

constexpr std::uint32_t SealSize = 32;

struct PackageSeal {
    // CRC-32 of the whole library region, its zero fill included.
    std::uint32_t LibraryCrc;
    // Length and CRC-32 of the archive from ArchiveOffset; anything after it (a
    // code signature added later) is not part of the seal.
    std::uint32_t ArchiveCrc;
    std::uint64_t ArchiveLength;
    // Sum of the entries' unpacked sizes: the room extraction needs.
    std::uint64_t UnpackedSize;
};

// Fills seal from a record of SealSize bytes; 1 when the record is a seal, 0 when
// it does not carry the seal's mark (an unsealed package).
int decodeSeal(const unsigned char* record, PackageSeal& seal);
// Writes the record, little-endian, mark first.
void encodeSeal(const PackageSeal& seal, unsigned char* record);
