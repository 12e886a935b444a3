/*
 * Builds one package file from a program image, a library image and a RAR archive. The two images
 * are held in memory and checked first, then the archive is test-extracted, and only then is an
 * output file opened. The images, padded with zeros up to ArchiveOffset, form a head that is
 * written before the archive. Each written byte also goes through a PackageScan, whose facts fill
 * the seal, so the archive is not read again for its sums. The output is committed last; a failure
 * on the way returns early and leaves it uncommitted.
 */
#include <chrono>
#include <cstdio>

#include "assembler/archive_test.h"
#include "assembler/commands.h"
#include "assembler/file_io.h"
#include "assembler/package_scan.h"
#include "assembler/pe_headers.h"
#include "assembler/progress.h"
#include "core/pe_image.h"

namespace {

// Returns the first reason to refuse the inputs, or an empty string. The size check has to stay
// first, since the seal loop below indexes the program up to ProgramImageSize.
std::string checkInputs(const Bytes& program, const Bytes& library,
                        const unsigned char* archiveStart, std::size_t archiveStartSize) {
    if (program.size() != ProgramImageSize) {
        return "program image is " + std::to_string(program.size()) + " bytes, not " +
               std::to_string(ProgramImageSize);
    }
    // The program looks for its library by this signature, so a copy inside the program image
    // would be found before the real one at ProgramImageSize.
    if (findBytes(program, librarySignature(), program.size()) >= 0) {
        return "program image holds the library signature " + librarySignatureText();
    }
    // The seal is written over these bytes, so anything the linker had put there would be lost.
    for (std::size_t at = SealOffset; at < ProgramImageSize; ++at) {
        if (program[at] != 0) {
            return "program image's last " + std::to_string(SealSize) +
                   " bytes, where the seal goes, are not zero (byte " + std::to_string(at) +
                   "); pad the linked image with --pad-program";
        }
    }
    ImageLayout layout;
    // A result of 0 from fileOffsetToRva counts as not mapped: the seal's bytes must belong to a
    // section.
    if (!readImageLayout(program.data(), program.size(), layout) ||
        fileOffsetToRva(layout, SealOffset, SealSize) == 0) {
        return "program image does not map its last " + std::to_string(SealSize) +
               " bytes, where the seal goes, into a section; pad the linked image with "
               "--pad-program";
    }
    // A smaller library passes, because joinPackage fills the rest of its region with zeros.
    if (library.size() > LibraryImageSize) {
        return "library is " + std::to_string(library.size()) +
               " bytes, larger than its region of " + std::to_string(LibraryImageSize) +
               " (rebuild the program for this library)";
    }
    if (!startsWith(library, librarySignature())) {
        return "library does not begin with the signature " + librarySignatureText() +
               " (was its header marked by tools/mark_library_header.py?)";
    }
    // An archive shorter than a marker, an empty one included, is refused here too.
    if (!beginsWithRarMarker(archiveStart, archiveStartSize)) {
        return "archive does not begin with a RAR marker block";
    }
    return "";
}

// Call this only once the whole package has been fed to the scan, as the digests are finished when
// their regions end. The unpacked size comes from the archive's test, which the scan knows nothing
// of.
PackageSeal sealOf(const PackageFacts& facts, std::uint64_t unpackedSize) {
    PackageSeal seal = {};
    seal.LibraryCrc = facts.LibraryCrc;
    seal.ArchiveCrc = facts.ArchiveCrc;
    seal.ArchiveLength = facts.ArchiveLength;
    seal.UnpackedSize = unpackedSize;
    for (std::size_t i = 0; i < Sha256DigestSize; ++i) {
        seal.ProgramDigest[i] = facts.ProgramDigest[i];
        seal.LibraryDigest[i] = facts.LibraryDigest[i];
        seal.ArchiveDigest[i] = facts.ArchiveDigest[i];
    }
    return seal;
}

// A line on the standard error for each step done, with its time: the archive's test reads
// every entry and takes seconds, and the output is the package's layout alone.
class StepClock {
  public:
    // Each time runs from the previous call, or from the clock's construction for the first one.
    void done(const char* step) {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - Started).count();
        std::fprintf(stderr, "assemble_package: %s (%.1f s)\n", step, seconds);
        Started = now;
    }

  private:
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

// Writes the package a chunk at a time: program and library region first, the seal's
// place left zero, then the archive, summed and scanned on the way; then the seal, and
// the CheckSum over every byte, seal included. Memory stays a chunk's, whatever the
// archive's size.
int writePackage(Bytes& head, InputFile& archive, std::uint64_t unpackedSize, StagedOutput& output,
                 std::string& problem) {
    // The CheckSum's offset is needed twice, for the running sum and for the last write, so an
    // image without PE headers fails before any output.
    PeFields pe = {};
    if (!findPeFields(head.data(), PeHeaderRoom, pe)) {
        problem = "program image has no PE headers";
        return 0;
    }
    std::uint64_t packageSize = head.size() + archive.size();
    // There is no seal record yet, so the scan takes everything from ArchiveOffset to the end as
    // the archive, and its length goes into the seal.
    PackageScan scan(packageSize, nullptr);
    PeChecksum checksum(pe.ChecksumAt);
    scan.feed(head.data(), head.size());
    checksum.add(0, head.data(), head.size());
    if (!output.append(head.data(), head.size(), problem)) {
        return 0;
    }
    Bytes chunk(FileChunkSize);
    Progress progress("writing the package", archive.size());
    for (std::uint64_t at = 0; at < archive.size();) {
        // The last chunk is cut to what is left: an archive of 2,500,000 bytes goes in chunks of
        // 1,048,576, 1,048,576 and 402,848.
        std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), archive.size() - at));
        if (!archive.readAt(at, chunk.data(), size, problem)) {
            return 0;
        }
        scan.feed(chunk.data(), size);
        // The sum works on offsets in the package, so the archive's own offset is moved up by the
        // head.
        checksum.add(head.size() + at, chunk.data(), size);
        if (!output.append(chunk.data(), size, problem)) {
            return 0;
        }
        at += size;
        progress.advance(size);
    }
    // The finished package passes the layout checks of --verify.
    std::vector<std::string> problems = packageProblems(scan.facts());
    // Only the first problem is passed on. The bytes are already in the partial file by now, but
    // it is never committed.
    if (!problems.empty()) {
        problem = problems.front();
        return 0;
    }
    // The facts were taken while the seal's place was zero. That matches programRegionDigest,
    // which blanks the seal, so the program digest still holds once the seal is in.
    PackageSeal seal = sealOf(scan.facts(), unpackedSize);
    encodeSeal(seal, head.data() + SealOffset);
    // The first pass summed zeros at this place, so adding the seal's bytes now brings the sum to
    // that of the finished file.
    checksum.add(SealOffset, head.data() + SealOffset, SealSize);
    unsigned char sum[4];
    putLittleEndian32(sum, checksum.value(packageSize));
    // Writing the CheckSum after sealing does not upset the seal, because programRegionDigest
    // blanks that field as well.
    return output.overwrite(SealOffset, head.data() + SealOffset, SealSize, problem) &&
           output.overwrite(pe.ChecksumAt, sum, sizeof sum, problem);
}

} // namespace

// Returns 0 on success and the status from refuse otherwise. The cheap checks come before
// testArchive, which reads every entry, so a wrong image is reported without that wait.
int joinPackage(const char* programPath, const char* libraryPath, const char* archivePath,
                const char* outputPath, bool checkNames) {
    StepClock clock;
    Bytes program, library;
    InputFile archive;
    std::string problem;
    if (!readWholeFile(programPath, program, problem) ||
        !readWholeFile(libraryPath, library, problem) || !archive.open(archivePath, problem)) {
        return refuse(problem);
    }
    // Eight bytes hold the longer of the two RAR markers.
    unsigned char start[8] = {};
    std::size_t startSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof start, archive.size()));
    if (!archive.readAt(0, start, startSize, problem)) {
        return refuse(problem);
    }
    problem = checkInputs(program, library, start, startSize);
    if (!problem.empty()) {
        return refuse(problem);
    }
    clock.done("program and library read, the archive's start checked");
    std::uint64_t unpackedSize = 0;
    // Fills in unpackedSize, which goes into the seal and the last line printed; checkNames is
    // handed on to the test.
    if (!testArchive(archivePath, unpackedSize, problem, checkNames)) {
        return refuse(problem);
    }
    clock.done("every entry listed and test-extracted with the library");
    Bytes head = program;
    head.insert(head.end(), library.begin(), library.end());
    // The head now ends exactly at ArchiveOffset, so the archive appended after it lands where the
    // package layout expects it.
    head.resize(ArchiveOffset, 0);
    StagedOutput output(outputPath);
    if (!output.open(problem) || !writePackage(head, archive, unpackedSize, output, problem)) {
        return refuse(problem);
    }
    clock.done("joined, sealed and checked");
    if (!output.commit(problem)) {
        return refuse(problem);
    }
    clock.done("written");
    std::printf("%s: %llu bytes (program %u, library region %u, archive at %u), sealed: archive "
                "%llu bytes, %llu unpacked\n",
                outputPath, static_cast<unsigned long long>(head.size() + archive.size()),
                ProgramImageSize, LibraryImageSize, ArchiveOffset,
                static_cast<unsigned long long>(archive.size()),
                static_cast<unsigned long long>(unpackedSize));
    return 0;
}
