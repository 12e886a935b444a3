/*
 * Locates the two header fields a package's last steps rewrite, and computes the PE CheckSum piece
 * by piece. findPeFields turns a file's first bytes into offsets from the file's start; a
 * PeChecksum built with the CheckSum's offset then gathers bytes through add and folds them into
 * the final number in value.
 */
#include "assembler/pe_headers.h"

namespace {

constexpr std::size_t NewHeaderPointerAt = 0x3C;
constexpr std::uint32_t PeMark = 0x00004550;   // "PE\0\0"
constexpr std::size_t OptionalHeaderAt = 24;   // after the mark and the file header
constexpr std::size_t ChecksumInOptional = 64; // the same in PE32 and PE32+
constexpr std::size_t Pe32DirectoriesAt = 96;  // in the optional header
constexpr std::size_t Pe32PlusDirectoriesAt = 112;
constexpr std::uint32_t Pe32PlusMagic = 0x20B;
constexpr std::size_t SecurityDirectory = 4;
constexpr std::size_t DirectoryEntrySize = 8;

} // namespace

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void putLittleEndian32(unsigned char* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

int findPeFields(const unsigned char* headers, std::size_t size, PeFields& fields) {
    if (size < NewHeaderPointerAt + 4) {
        return 0;
    }
    std::size_t pe = littleEndian32(headers + NewHeaderPointerAt);
    std::size_t optional = pe + OptionalHeaderAt;
    // The magic is not read yet, so the longer PE32+ layout is assumed: 112 + 8 * 5 = 152 bytes of
    // optional header must be there, which covers PE32 too. The mark is read only after these
    // bounds hold.
    std::size_t directoryEnd =
        optional + Pe32PlusDirectoriesAt + DirectoryEntrySize * (SecurityDirectory + 1);
    if (pe == 0 || pe > PeHeaderRoom || directoryEnd > size ||
        littleEndian32(headers + pe) != PeMark) {
        return 0;
    }
    std::uint32_t magic = headers[optional] | headers[optional + 1] << 8;
    std::size_t directories =
        optional + (magic == Pe32PlusMagic ? Pe32PlusDirectoriesAt : Pe32DirectoriesAt);
    fields.ChecksumAt = optional + ChecksumInOptional;
    fields.SecurityDirectoryAt = directories + DirectoryEntrySize * SecurityDirectory;
    return 1;
}

void PeChecksum::add(std::uint64_t at, const unsigned char* bytes, std::size_t size) {
    // sums[0] the bytes at even offsets, sums[1] those at odd ones.
    std::uint64_t sums[2] = {0, 0};
    std::size_t i = 0;
    // A part that starts at an odd offset opens with the high half of a word; taking it alone puts
    // the pairs below back on even offsets.
    if ((at & 1) != 0 && size > 0) {
        sums[1] += bytes[i++];
    }
    for (; i + 1 < size; i += 2) {
        sums[0] += bytes[i];
        sums[1] += bytes[i + 1];
    }
    if (i < size) {
        sums[0] += bytes[i];
    }
    // The field's own bytes count as zero: what was added of them is taken back.
    for (std::uint64_t place = ChecksumAt; place < ChecksumAt + 4; ++place) {
        if (place >= at && place < at + size) {
            sums[place & 1] -= bytes[place - at];
        }
    }
    Low += sums[0];
    High += sums[1];
}

std::uint32_t PeChecksum::value(std::uint64_t fileSize) const {
    // An even byte 0x34 and an odd byte 0x12 give 0x34 + 0x1200 = 0x1234. Folding repeats because
    // a fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    std::uint64_t sum = Low + (High << 8);
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + fileSize);
}
