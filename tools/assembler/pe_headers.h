// Where a PE image keeps the two header fields a package's last steps change:
// the CheckSum, which the joined file is summed into, and the security
// directory entry, which names a code signature's certificate table.
#pragma once

#include <cstddef>
#include <cstdint>

struct PeFields {
    std::size_t ChecksumAt;
    // The security directory entry: the table's file offset, then its size.
    std::size_t SecurityDirectoryAt;
};

// How much of the file's start holds every header findPeFields reads.
constexpr std::size_t PeHeaderRoom = 4096;

// From the file's first bytes (up to PeHeaderRoom of them); 0 when they hold no
// PE headers.
int findPeFields(const unsigned char* headers, std::size_t size, PeFields& fields);

std::uint32_t littleEndian32(const unsigned char* bytes);
void putLittleEndian32(unsigned char* bytes, std::uint32_t value);

// The CheckSum as the loader computes it: the file's 16-bit words summed with
// their carries folded back, the field itself taken as zero, plus the length.
std::uint32_t peChecksum(const unsigned char* file, std::size_t size, std::size_t checksumAt);
