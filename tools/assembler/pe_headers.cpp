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

std::uint32_t peChecksum(const unsigned char* file, std::size_t size, std::size_t checksumAt) {
    auto byteAt = [&](std::size_t at) -> std::uint32_t {
        return at >= size || (at >= checksumAt && at < checksumAt + 4) ? 0 : file[at];
    };
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < size; at += 2) {
        sum += byteAt(at) | byteAt(at + 1) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + size);
}
