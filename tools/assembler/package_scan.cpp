/*
 * Gathers the facts about a package in one pass over its bytes, and turns them into a list of
 * problems. The constructor settles the archive's extent from the file size and the seal, if there
 * is one. Then feed takes the bytes in order from offset 0, in chunks of whatever size, searching
 * the front for marks and summing the program, library and archive regions separately. Position
 * ties these together: it is the package offset of the next chunk's first byte. Once the bytes
 * wanted are fed, packageProblems judges the facts.
 */
#include "assembler/package_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assembler/file_io.h"
#include "assembler/pe_headers.h"

namespace {

// Zeros in front are kept, so 255 reads 000000ff.
std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

} // namespace

// Without a seal record, or with one that does not decode, the package counts as unsealed and
// everything from ArchiveOffset on is its archive. With a seal the sealed length decides: if it
// says 1,000 and 1,200 bytes follow the offset, 1,000 are present and 200 appended; if only 900
// follow, 900 are present and none appended.
PackageScan::PackageScan(std::uint64_t fileSize, const unsigned char* sealRecord) : Facts() {
    buildCrc32Tables(Tables);
    startSha256(LibrarySum);
    startSha256(ArchiveSum);
    Facts.FileSize = fileSize;
    // Offset 0 is a possible find, so -1 stands for none.
    Facts.FirstSignature = -1;
    Facts.FirstRarMarker = -1;
    Facts.Sealed = sealRecord != nullptr && decodeSeal(sealRecord, Facts.Seal);
    // The sizes are unsigned: a file shorter than ArchiveOffset must give 0 here, not a huge
    // number.
    std::uint64_t afterOffset = fileSize > ArchiveOffset ? fileSize - ArchiveOffset : 0;
    Facts.ArchiveLength = Facts.Sealed ? Facts.Seal.ArchiveLength : afterOffset;
    Facts.ArchiveBytesPresent = std::min(afterOffset, Facts.ArchiveLength);
    Facts.AppendedBytes = afterOffset - Facts.ArchiveBytesPresent;
    ProgramRegion.reserve(ProgramImageSize);
}

// How far a caller has to feed. Bytes appended behind a sealed archive are in none of the sums, so
// reading may stop before them.
std::uint64_t PackageScan::bytesWanted() const {
    // Past the archive offset by a marker's length: a marker that starts in the
    // library region's fill is found too.
    std::uint64_t wanted = std::max<std::uint64_t>(ArchiveOffset + Rar5Marker.size(),
                                                   ArchiveOffset + Facts.ArchiveBytesPresent);
    return std::min(wanted, Facts.FileSize);
}

// Chunks must follow one another without gaps or overlaps, since offsets are only counted, not
// passed in.
void PackageScan::feed(const unsigned char* data, std::size_t size) {
    std::size_t used = 0;
    // The marks and the archive's first bytes lie in front of the archive's body,
    // which is only summed.
    std::uint64_t markedEnd = ArchiveOffset + Rar5Marker.size();
    while (used < size && Position + used < markedEnd) {
        feedByte(Position + used, data[used]);
        ++used;
    }
    // The program region is collected whole before it is hashed, because programRegionDigest has
    // to blank fields whose places it reads from the headers. The size reaches ProgramImageSize in
    // one call only, so the digest is taken once.
    if (Position < ProgramImageSize) {
        std::size_t taken =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, ProgramImageSize - Position));
        ProgramRegion.insert(ProgramRegion.end(), data, data + taken);
        if (ProgramRegion.size() == ProgramImageSize) {
            programRegionDigest(ProgramRegion.data(), Facts.ProgramDigest);
            Facts.ProgramDigestMatches =
                Facts.Sealed &&
                std::memcmp(Facts.ProgramDigest, Facts.Seal.ProgramDigest, Sha256DigestSize) == 0;
        }
    }
    // Position must still be the offset of data[0] here, so it moves on only afterwards.
    sumRegions(data, size);
    Position += size;
    if (Position >= markedEnd || Position == Facts.FileSize) {
        // In a file that ends inside the marker, only the bytes it really has are compared.
        std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(
            sizeof ArchiveStart,
            Facts.FileSize > ArchiveOffset ? Facts.FileSize - ArchiveOffset : 0));
        Facts.MarkerAtArchive = beginsWithRarMarker(ArchiveStart, present);
    }
}

// Cuts the chunk to its overlap with each region. A chunk of 300 bytes that starts 100 before
// ArchiveOffset gives its first 100 to the library's sums and the other 200, from data + 100, to
// the archive's.
void PackageScan::sumRegions(const unsigned char* data, std::size_t size) {
    std::uint64_t end = Position + size;
    if (Position < ArchiveOffset) {
        std::uint64_t from = std::max<std::uint64_t>(Position, ProgramImageSize);
        std::uint64_t to = std::min<std::uint64_t>(end, ArchiveOffset);
        // False for a chunk that lies wholly in the program region, which has no part in these
        // sums.
        if (from < to) {
            Facts.LibraryCrc = updateCrc32(Tables, Facts.LibraryCrc, data + (from - Position),
                                           static_cast<std::size_t>(to - from));
            updateSha256(LibrarySum, data + (from - Position), static_cast<std::size_t>(to - from));
        }
        // Finishes the library's digest once: the chunk that reaches ArchiveOffset is the last to
        // start before it.
        if (end >= ArchiveOffset) {
            finishSha256(LibrarySum, Facts.LibraryDigest);
            Facts.LibraryDigestMatches =
                Facts.Sealed &&
                std::memcmp(Facts.LibraryDigest, Facts.Seal.LibraryDigest, Sha256DigestSize) == 0;
        }
    }
    std::uint64_t archiveEnd = ArchiveOffset + Facts.ArchiveBytesPresent;
    if (end > ArchiveOffset && Position < archiveEnd) {
        std::uint64_t from = std::max<std::uint64_t>(Position, ArchiveOffset);
        std::uint64_t to = std::min<std::uint64_t>(end, archiveEnd);
        Facts.ArchiveCrc = updateCrc32(Tables, Facts.ArchiveCrc, data + (from - Position),
                                       static_cast<std::size_t>(to - from));
        updateSha256(ArchiveSum, data + (from - Position), static_cast<std::size_t>(to - from));
    }
    // Chunks of appended bytes also end past the archive, so the flag keeps the digest from being
    // finished twice. A sealed archive that is cut short is never finished; packageProblems
    // reports its length instead.
    if (!ArchiveSummed && Facts.ArchiveBytesPresent == Facts.ArchiveLength && end >= archiveEnd) {
        ArchiveSummed = true;
        finishSha256(ArchiveSum, Facts.ArchiveDigest);
        Facts.ArchiveDigestMatches =
            Facts.Sealed &&
            std::memcmp(Facts.ArchiveDigest, Facts.Seal.ArchiveDigest, Sha256DigestSize) == 0;
    }
}

void PackageScan::feedByte(std::uint64_t at, unsigned char byte) {
    if (at >= ArchiveOffset && at - ArchiveOffset < sizeof ArchiveStart) {
        ArchiveStart[at - ArchiveOffset] = byte;
    }
    const Bytes& signature = librarySignature();
    // The match state lives in the object, so a mark split over two chunks is found.
    SignatureMatched = advanceMarkMatch(signature, SignatureMatched, byte);
    if (SignatureMatched == signature.size() && Facts.FirstSignature < 0) {
        // The offset at is that of the mark's last byte: a mark of 6 bytes that ends at 1,005
        // starts at 1,000. Later finds do not replace the first.
        Facts.FirstSignature = static_cast<std::int64_t>(at + 1 - signature.size());
    }
    MarkerMatched = advanceMarkMatch(RarMarkerStart, MarkerMatched, byte);
    if (MarkerMatched == RarMarkerStart.size() && Facts.FirstRarMarker < 0) {
        Facts.FirstRarMarker = static_cast<std::int64_t>(at + 1 - RarMarkerStart.size());
    }
}

// Hashes a copy of the region, which must hold ProgramImageSize bytes, with the parts that change
// after the digest is taken set to zero. Signing a PE file rewrites its CheckSum and its security
// directory entry, and the seal contains this very digest.
void programRegionDigest(const unsigned char* region, unsigned char* digest) {
    std::vector<unsigned char> taken(region, region + ProgramImageSize);
    PeFields pe = {};
    // If no PE fields are found, only the seal's place is blanked and the digest is still given.
    if (findPeFields(taken.data(), PeHeaderRoom, pe)) {
        std::fill_n(taken.begin() + static_cast<long>(pe.ChecksumAt), 4, 0);
        std::fill_n(taken.begin() + static_cast<long>(pe.SecurityDirectoryAt), 8, 0);
    }
    std::fill_n(taken.begin() + SealOffset, SealSize, 0);
    sha256Of(taken.data(), taken.size(), digest);
}

// Layout problems come first and seal problems after them, and writePackage reports just the
// first. AppendedBytes is not judged here.
std::vector<std::string> packageProblems(const PackageFacts& facts) {
    std::vector<std::string> problems;
    // The shorter marker sets the limit, as the smallest thing that could be an archive.
    if (facts.FileSize < ArchiveOffset + OldRarMarker.size()) {
        problems.push_back("the package is " + withThousands(facts.FileSize) +
                           " bytes, too short for an archive at " + withThousands(ArchiveOffset));
    }
    // A first signature below ProgramImageSize is a stray copy in the program; none at all, or one
    // further on, means the library region starts wrongly.
    if (facts.FirstSignature != static_cast<std::int64_t>(ProgramImageSize)) {
        problems.push_back(facts.FirstSignature < 0 || facts.FirstSignature > ProgramImageSize
                               ? "the library region does not begin with the library signature " +
                                     librarySignatureText()
                               : "the first library signature in the package is at offset " +
                                     std::to_string(facts.FirstSignature) +
                                     ", in front of the library region");
    }
    // The six shared bytes are enough to count here, even where no full marker follows.
    if (facts.FirstRarMarker >= 0 && facts.FirstRarMarker < ArchiveOffset) {
        problems.push_back("a RAR marker at offset " + std::to_string(facts.FirstRarMarker) +
                           " lies before the archive; the library would open that instead");
    } else if (facts.FileSize >= ArchiveOffset + OldRarMarker.size() && !facts.MarkerAtArchive) {
        problems.push_back("no RAR marker at the archive offset " + std::to_string(ArchiveOffset));
    }
    // An unsealed package has nothing more to compare with; the scan in writePackage ends here.
    if (!facts.Sealed) {
        return problems;
    }
    if (facts.ArchiveBytesPresent < facts.ArchiveLength) {
        problems.push_back("the sealed archive is " + withThousands(facts.ArchiveLength) +
                           " bytes, the file holds " + withThousands(facts.ArchiveBytesPresent) +
                           " of them");
    }
    if (facts.LibraryCrc != facts.Seal.LibraryCrc) {
        problems.push_back("the library region's CRC-32 is " + hex32(facts.LibraryCrc) +
                           ", the seal says " + hex32(facts.Seal.LibraryCrc));
    }
    // A cut archive is already reported by its length, so its CRC-32, and its SHA-256 below, are
    // not reported as well.
    if (facts.ArchiveBytesPresent == facts.ArchiveLength &&
        facts.ArchiveCrc != facts.Seal.ArchiveCrc) {
        problems.push_back("the archive's CRC-32 is " + hex32(facts.ArchiveCrc) +
                           ", the seal says " + hex32(facts.Seal.ArchiveCrc));
    }
    // The program's digest exists only once the whole region was fed, so a shorter file is left to
    // the length check above.
    if (facts.FileSize >= ProgramImageSize && !facts.ProgramDigestMatches) {
        problems.push_back("the program region's SHA-256 is not the seal's: a byte of the "
                           "program was changed after it was joined");
    }
    if (!facts.LibraryDigestMatches) {
        problems.push_back("the library region's SHA-256 is not the seal's");
    }
    if (facts.ArchiveBytesPresent == facts.ArchiveLength && !facts.ArchiveDigestMatches) {
        problems.push_back("the archive's SHA-256 is not the seal's");
    }
    return problems;
}
