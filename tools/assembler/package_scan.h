// What a package file holds, gathered from its bytes read once in order, and the
// invariants it must meet. The assembler checks a package it has just joined
// with it, and --verify checks a file on disk, a chunk at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assembler/package_marks.h"
#include "core/crc32.h"
#include "core/sha256.h"
#include "package/package_layout.h"

struct PackageFacts {
    std::uint64_t FileSize;
    int Sealed;
    PackageSeal Seal;
    // The sealed length, or from the archive offset to the end when unsealed.
    std::uint64_t ArchiveLength;
    // Bytes after the sealed archive (a code signature, say); 0 when unsealed.
    std::uint64_t AppendedBytes;
    // Where the first signature and the first RAR marker start; -1 for none.
    std::int64_t FirstSignature;
    std::int64_t FirstRarMarker;
    int MarkerAtArchive;
    std::uint32_t LibraryCrc;
    std::uint32_t ArchiveCrc;
    // How much of the sealed archive the file holds.
    std::uint64_t ArchiveBytesPresent;
    // Whether the library region and the sealed archive have the seal's SHA-256
    // digests; 0 for a region the file does not hold whole.
    int LibraryDigestMatches;
    int ArchiveDigestMatches;
};

class PackageScan {
  public:
    // sealRecord: the SealSize bytes at SealOffset, or null when the file is too
    // short to hold them.
    PackageScan(std::uint64_t fileSize, const unsigned char* sealRecord);
    // How far into the file the scan needs to read.
    std::uint64_t bytesWanted() const;
    // The file's next bytes, in order from its start.
    void feed(const unsigned char* data, std::size_t size);
    const PackageFacts& facts() const {
        return Facts;
    }

  private:
    void feedByte(std::uint64_t at, unsigned char byte);

    Crc32Tables Tables;
    Sha256 LibrarySum;
    Sha256 ArchiveSum;
    PackageFacts Facts;
    std::uint64_t Position = 0;
    std::size_t SignatureMatched = 0;
    std::size_t MarkerMatched = 0;
    unsigned char ArchiveStart[8] = {};
};

// What the package breaks, one line each; empty when it holds.
std::vector<std::string> packageProblems(const PackageFacts& facts);
