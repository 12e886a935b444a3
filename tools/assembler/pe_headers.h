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

// The CheckSum as the loader computes it: the file's 16-bit little-endian words
// summed with their carries folded back, the field itself taken as zero, plus the
// length. The sum is one's-complement addition, which does not depend on order, so
// the file may be added a part at a time and in any order: the joined package's
// seal is added after the archive it describes.
class PeChecksum {
  public:
    explicit PeChecksum(std::size_t checksumAt) : ChecksumAt(checksumAt) {}
    // The bytes at file offset `at`; each byte is added once.
    void add(std::uint64_t at, const unsigned char* bytes, std::size_t size);
    std::uint32_t value(std::uint64_t fileSize) const;

  private:
    std::uint64_t ChecksumAt;
    // The bytes that are low halves of their words (even offsets), and the high halves.
    std::uint64_t Low = 0;
    std::uint64_t High = 0;
};
