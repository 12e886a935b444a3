// CRC-32 as zlib computes it (the IEEE polynomial, reflected), eight bytes at a
// time: the assembler's, for the seal's two CRC fields, which --verify reports to
// say which region a damage is in. The program computes none; it checks the
// seal's SHA-256 digests.
#pragma once

#include <cstddef>
#include <cstdint>

struct Crc32Tables {
    std::uint32_t Entries[8][256];
};

void buildCrc32Tables(Crc32Tables& tables);
// Continues crc over size bytes; 0 starts a new sum, and a sum continued over
// the pieces of a buffer equals the sum over the whole, as with zlib's crc32().
std::uint32_t updateCrc32(const Crc32Tables& tables, std::uint32_t crc, const unsigned char* data,
                          std::size_t size);
