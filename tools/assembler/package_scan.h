// What a package file holds, gathered from its bytes read once in order, and the
// invariants it must meet. The assembler scans the package as it writes it, for the
// digests its seal records, and --verify scans a file on disk, a chunk at a time.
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
    // What the file's bytes sum to: the CRC-32s and the SHA-256 digests of the library
    // region and the archive (over ArchiveLength), and the program region's digest as
    // the seal takes it. A digest of a region the file does not hold whole stays zero.
    std::uint32_t LibraryCrc;
    std::uint32_t ArchiveCrc;
    unsigned char ProgramDigest[Sha256DigestSize];
    unsigned char LibraryDigest[Sha256DigestSize];
    unsigned char ArchiveDigest[Sha256DigestSize];
    // How much of the archive the file holds.
    std::uint64_t ArchiveBytesPresent;
    // Whether the program region, the library region and the sealed archive have the
    // seal's SHA-256 digests; 0 for a region the file does not hold whole.
    int ProgramDigestMatches;
    int LibraryDigestMatches;
    int ArchiveDigestMatches;
};

class PackageScan {
  public:
    // sealRecord: the SealSize bytes at SealOffset, or null when the file is too
    // short to hold them or is being made.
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
    void sumRegions(const unsigned char* data, std::size_t size);

    Crc32Tables Tables;
    Sha256 LibrarySum;
    Sha256 ArchiveSum;
    PackageFacts Facts;
    // The program region as it arrives: its digest leaves out fields found in its headers.
    std::vector<unsigned char> ProgramRegion;
    std::uint64_t Position = 0;
    bool ArchiveSummed = false;
    std::size_t SignatureMatched = 0;
    std::size_t MarkerMatched = 0;
    unsigned char ArchiveStart[8] = {};
};

// The program region's digest as the seal records it: the region with the seal's record,
// the PE CheckSum and the security directory entry taken as zeros, since joining and
// signing write those after the rest.
void programRegionDigest(const unsigned char* region, unsigned char* digest);

// What the package breaks, one line each; empty when it holds.
std::vector<std::string> packageProblems(const PackageFacts& facts);
