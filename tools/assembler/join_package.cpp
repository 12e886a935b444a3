#include <chrono>
#include <cstdio>

#include "assembler/archive_test.h"
#include "assembler/commands.h"
#include "assembler/file_io.h"
#include "assembler/package_scan.h"
#include "assembler/pe_headers.h"
#include "core/pe_image.h"

namespace {

std::string checkInputs(const Bytes& program, const Bytes& library, const Bytes& archive) {
    if (program.size() != ProgramImageSize) {
        return "program image is " + std::to_string(program.size()) + " bytes, not " +
               std::to_string(ProgramImageSize);
    }
    if (findBytes(program, librarySignature(), program.size()) >= 0) {
        return "program image holds the library signature " + librarySignatureText();
    }
    for (std::size_t at = SealOffset; at < ProgramImageSize; ++at) {
        if (program[at] != 0) {
            return "program image's last " + std::to_string(SealSize) +
                   " bytes, where the seal goes, are not zero (byte " + std::to_string(at) +
                   "); pad the linked image with --pad-program";
        }
    }
    ImageLayout layout;
    if (!readImageLayout(program.data(), program.size(), layout) ||
        fileOffsetToRva(layout, SealOffset, SealSize) == 0) {
        return "program image does not map its last " + std::to_string(SealSize) +
               " bytes, where the seal goes, into a section; pad the linked image with "
               "--pad-program";
    }
    if (library.size() > LibraryImageSize) {
        return "library is " + std::to_string(library.size()) +
               " bytes, larger than its region of " + std::to_string(LibraryImageSize) +
               " (rebuild the program for this library)";
    }
    if (!startsWith(library, librarySignature())) {
        return "library does not begin with the signature " + librarySignatureText() +
               " (was its header marked by tools/mark_library_header.py?)";
    }
    if (!beginsWithRarMarker(archive.data(), archive.size())) {
        return "archive does not begin with a RAR marker block";
    }
    return "";
}

PackageSeal sealOf(const Bytes& package, std::size_t archiveLength, std::uint64_t unpackedSize) {
    static Crc32Tables tables;
    buildCrc32Tables(tables);
    PackageSeal seal = {};
    seal.LibraryCrc = updateCrc32(tables, 0, package.data() + ProgramImageSize, LibraryImageSize);
    seal.ArchiveCrc = updateCrc32(tables, 0, package.data() + ArchiveOffset, archiveLength);
    seal.ArchiveLength = archiveLength;
    seal.UnpackedSize = unpackedSize;
    sha256Of(package.data() + ProgramImageSize, LibraryImageSize, seal.LibraryDigest);
    sha256Of(package.data() + ArchiveOffset, archiveLength, seal.ArchiveDigest);
    return seal;
}

// A line on the standard error for each step done, with its time: the archive's test reads
// every entry and takes seconds, and the output is the package's layout alone.
class StepClock {
  public:
    void done(const char* step) {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - Started).count();
        std::fprintf(stderr, "assemble_package: %s (%.1f s)\n", step, seconds);
        Started = now;
    }

  private:
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

} // namespace

int joinPackage(const char* programPath, const char* libraryPath, const char* archivePath,
                const char* outputPath, bool checkNames) {
    StepClock clock;
    Bytes program, library, archive;
    const char* names[] = {programPath, libraryPath, archivePath};
    Bytes* contents[] = {&program, &library, &archive};
    for (int i = 0; i < 3; ++i) {
        if (!readWholeFile(names[i], *contents[i])) {
            return refuse(std::string("cannot read ") + names[i]);
        }
    }
    std::string problem = checkInputs(program, library, archive);
    if (!problem.empty()) {
        return refuse(problem);
    }
    clock.done("program, library and archive read and checked");
    std::uint64_t unpackedSize = 0;
    if (!testArchive(archivePath, unpackedSize, problem, checkNames)) {
        return refuse(problem);
    }
    clock.done("every entry listed and test-extracted with the library");
    Bytes package = program;
    package.insert(package.end(), library.begin(), library.end());
    package.resize(ArchiveOffset, 0);
    package.insert(package.end(), archive.begin(), archive.end());
    PackageSeal seal = sealOf(package, archive.size(), unpackedSize);
    encodeSeal(seal, package.data() + SealOffset);
    // Summed last, over every byte the file will hold, seal included.
    PeFields pe = {};
    if (!findPeFields(package.data(), PeHeaderRoom, pe)) {
        return refuse("program image has no PE headers");
    }
    putLittleEndian32(package.data() + pe.ChecksumAt,
                      peChecksum(package.data(), package.size(), pe.ChecksumAt));

    // The finished package passes the same checks as --verify.
    PackageScan scan(package.size(), package.data() + SealOffset);
    scan.feed(package.data(), package.size());
    std::vector<std::string> problems = packageProblems(scan.facts());
    if (!problems.empty()) {
        return refuse(problems.front());
    }
    clock.done("joined, sealed and checked");
    if (!writeWholeFile(outputPath, package, problem)) {
        return refuse(problem);
    }
    clock.done("written");
    std::printf("%s: %zu bytes (program %u, library region %u, archive at %u), sealed: archive "
                "%zu bytes, %llu unpacked\n",
                outputPath, package.size(), ProgramImageSize, LibraryImageSize, ArchiveOffset,
                archive.size(), static_cast<unsigned long long>(unpackedSize));
    return 0;
}
