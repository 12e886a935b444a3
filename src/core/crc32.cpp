/*
 * Computes a reflected CRC-32 by table lookup: buildCrc32Tables must fill the tables before
 * updateCrc32 reads them, eight bytes a step and the last seven or fewer singly.
 */
#include "core/crc32.h"

namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xEDB88320;

// Built byte by byte, so neither the host's byte order nor the data's alignment matters.
std::uint32_t littleEndianWord(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

void buildCrc32Tables(Crc32Tables& tables) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 1 ? (crc >> 1) ^ ReflectedPolynomial : crc >> 1;
        }
        tables.Entries[0][byte] = crc;
    }
    // Table k gives the effect of a byte followed by k zero bytes, so that eight
    // lookups, one per byte of a block, replace eight rounds of the byte loop.
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        // Each table extends the one before it and looks up any entry of table 0, which must
        // therefore be complete first.
        for (int k = 1; k < 8; ++k) {
            std::uint32_t previous = tables.Entries[k - 1][byte];
            tables.Entries[k][byte] = (previous >> 8) ^ tables.Entries[0][previous & 0xFF];
        }
    }
}

std::uint32_t updateCrc32(const Crc32Tables& tables, std::uint32_t crc, const unsigned char* data,
                          std::size_t size) {
    const auto& t = tables.Entries;
    // Inverted here and again on return, so a returned sum can be passed back in to continue; 0
    // starts the register at 0xFFFFFFFF.
    crc = ~crc;
    while (size >= 8) {
        std::uint32_t low = littleEndianWord(data) ^ crc;
        std::uint32_t high = littleEndianWord(data + 4);
        // The block's first byte has seven more behind it and so uses table 7; the last uses table
        // 0.
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
              t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
    }
    return ~crc;
}
