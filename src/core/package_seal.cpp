#include "core/package_seal.h"

namespace {

// The mark, then seven fields at fixed places. None of these bytes is 4D, so the
// record cannot begin the library signature; a CRC that happened to hold it is
// refused by the assembler's check of the whole package. The mark's last byte is the
// record's version: 2 added the program region's digest.
const unsigned char SealMark[8] = {'T', 'v', 'P', 's', 'e', 'a', 'l', 2};
constexpr int LibraryCrcAt = 8;
constexpr int ArchiveCrcAt = 12;
constexpr int ArchiveLengthAt = 16;
constexpr int UnpackedSizeAt = 24;
constexpr int LibraryDigestAt = 32;
constexpr int ArchiveDigestAt = LibraryDigestAt + static_cast<int>(Sha256DigestSize);
constexpr int ProgramDigestAt = ArchiveDigestAt + static_cast<int>(Sha256DigestSize);
static_assert(ProgramDigestAt + Sha256DigestSize == SealSize, "the record ends with the digests");

std::uint64_t readLittleEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

void writeLittleEndian(std::uint64_t value, unsigned char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

} // namespace

int decodeSeal(const unsigned char* record, PackageSeal& seal) {
    for (int i = 0; i < static_cast<int>(sizeof SealMark); ++i) {
        if (record[i] != SealMark[i]) {
            return 0;
        }
    }
    seal.LibraryCrc = static_cast<std::uint32_t>(readLittleEndian(record + LibraryCrcAt, 4));
    seal.ArchiveCrc = static_cast<std::uint32_t>(readLittleEndian(record + ArchiveCrcAt, 4));
    seal.ArchiveLength = readLittleEndian(record + ArchiveLengthAt, 8);
    seal.UnpackedSize = readLittleEndian(record + UnpackedSizeAt, 8);
    for (std::size_t i = 0; i < Sha256DigestSize; ++i) {
        seal.LibraryDigest[i] = record[LibraryDigestAt + i];
        seal.ArchiveDigest[i] = record[ArchiveDigestAt + i];
        seal.ProgramDigest[i] = record[ProgramDigestAt + i];
    }
    return 1;
}

void encodeSeal(const PackageSeal& seal, unsigned char* record) {
    for (int i = 0; i < static_cast<int>(sizeof SealMark); ++i) {
        record[i] = SealMark[i];
    }
    writeLittleEndian(seal.LibraryCrc, record + LibraryCrcAt, 4);
    writeLittleEndian(seal.ArchiveCrc, record + ArchiveCrcAt, 4);
    writeLittleEndian(seal.ArchiveLength, record + ArchiveLengthAt, 8);
    writeLittleEndian(seal.UnpackedSize, record + UnpackedSizeAt, 8);
    for (std::size_t i = 0; i < Sha256DigestSize; ++i) {
        record[LibraryDigestAt + i] = seal.LibraryDigest[i];
        record[ArchiveDigestAt + i] = seal.ArchiveDigest[i];
        record[ProgramDigestAt + i] = seal.ProgramDigest[i];
    }
}
