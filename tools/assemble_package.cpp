// Joins the program image, the library image and a RAR archive into a package,
// refusing any input that would make a package the program cannot run.
//
//   assemble_package PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe
//   assemble_package --layout       the package layout as key=value lines, for host scripts

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/package_layout.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Kept in one place for three uses: checkInputs wants it at the library's start and nowhere in the
// program, checkPackage looks for its first place in the package, and printLayout gives it to
// scripts.
const Bytes Signature = {0x4D, 0x5A, 0x50, 0x00, 0x02};
// Both marker forms the library recognises: RAR 1.5 to 4.x, and RAR 5.
const Bytes OldRarMarker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
// The six bytes both marker forms share, so a single search finds either one.
const Bytes RarMarkerStart = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
const Bytes Rar5Marker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

struct Refusal {
    std::string Message;
};

// False when the file cannot be opened or a read fails. An empty file reads as success with no
// bytes, and startsWith then turns down an empty library or archive.
bool readFile(const std::string& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Offset of the first match lying wholly before end, or -1. A six-byte needle starting three bytes
// before end is not found. An end past the data is cut to its size.
long findBytes(const Bytes& haystack, const Bytes& needle, std::size_t end) {
    auto last = haystack.begin() + static_cast<long>(std::min(end, haystack.size()));
    auto at = std::search(haystack.begin(), last, needle.begin(), needle.end());
    return at == last ? -1 : static_cast<long>(at - haystack.begin());
}

// The size is compared first, or std::equal would read past the end of a short file.
bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Gives the first problem found, or an empty string when the three inputs can be joined.
std::string checkInputs(const Bytes& program, const Bytes& library, const Bytes& archive) {
    if (program.size() != ProgramImageSize) {
        return "program image is " + std::to_string(program.size()) + " bytes, not " +
               std::to_string(ProgramImageSize);
    }
    // The program comes first in the package, so a signature inside it would be met before the
    // library's own.
    if (findBytes(program, Signature, program.size()) >= 0) {
        return "program image holds the library signature 4D 5A 50 00 02";
    }
    // A smaller library passes, as main fills the gap up to the archive with zeros.
    if (library.size() > LibraryImageSize) {
        return "library is " + std::to_string(library.size()) +
               " bytes, larger than its region of " + std::to_string(LibraryImageSize) +
               " (rebuild the program for this library)";
    }
    if (!startsWith(library, Signature)) {
        return "library does not begin with the signature 4D 5A 50 00 02 "
               "(was its header marked by tools/mark_library_header.py?)";
    }
    if (!startsWith(archive, OldRarMarker) && !startsWith(archive, Rar5Marker)) {
        return "archive does not begin with a RAR marker block";
    }
    // Compares two constants of the layout, so no choice of input files changes its outcome.
    if (ArchiveOffset >= LibrarySearchWindow) {
        return "archive would start beyond the library's 2 MiB search window";
    }
    return "";
}

std::string checkPackage(const Bytes& package) {
    // A missing signature gives -1, which also differs from the expected offset, so one test
    // covers both an early copy and none.
    if (findBytes(package, Signature, package.size()) != static_cast<long>(ProgramImageSize)) {
        return "the first library signature in the package is not at the library image";
    }
    // Ending the search at ArchiveOffset leaves out the archive's own marker. A hit here comes
    // from the program or the library, which checkInputs does not search for markers.
    long marker = findBytes(package, RarMarkerStart, ArchiveOffset);
    if (marker >= 0) {
        return "a RAR marker at offset " + std::to_string(marker) +
               " lies before the archive; the library would open that instead";
    }
    return "";
}

// Host scripts read the layout from here rather than restating it.
int printLayout() {
    std::printf("program_image_size=%u\n", ProgramImageSize);
    std::printf("library_image_size=%u\n", LibraryImageSize);
    std::printf("archive_offset=%u\n", ArchiveOffset);
    std::printf("region_alignment=%u\n", RegionAlignment);
    std::printf("library_search_window=%u\n", LibrarySearchWindow);
    std::printf("library_signature=");
    // Two digits a byte keep the zeros, giving 4d5a500002.
    for (unsigned char byte : Signature) {
        std::printf("%02x", byte);
    }
    std::printf("\n");
    return 0;
}

// Returns the failing exit status, so main can report and leave in one statement. Standard output
// stays free for the layout lines.
int refuse(const std::string& message) {
    std::fprintf(stderr, "assemble_package: %s\n", message.c_str());
    return 1;
}

} // namespace

// Nothing is written until both checkInputs and checkPackage have passed.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--layout") {
        return printLayout();
    }
    if (argc != 5) {
        return refuse("usage: assemble_package PROGRAM.exe LIBRARY.dll ARCHIVE.rar OUTPUT.exe");
    }
    Bytes program, library, archive;
    // The two arrays run in step: names[i] is read into *contents[i].
    const char* names[] = {argv[1], argv[2], argv[3]};
    Bytes* contents[] = {&program, &library, &archive};
    for (int i = 0; i < 3; ++i) {
        if (!readFile(names[i], *contents[i])) {
            return refuse(std::string("cannot read ") + names[i]);
        }
    }
    std::string problem = checkInputs(program, library, archive);
    if (!problem.empty()) {
        return refuse(problem);
    }
    // The order matters: the zeros go in after the library and before the archive, so the archive
    // starts at ArchiveOffset whatever the library's size. A library 100 bytes shorter gets 100
    // more zeros.
    Bytes package = program;
    package.insert(package.end(), library.begin(), library.end());
    package.resize(ArchiveOffset, 0);
    package.insert(package.end(), archive.begin(), archive.end());
    problem = checkPackage(package);
    if (!problem.empty()) {
        return refuse(problem);
    }
    // Written beside the output and renamed, so a failure leaves no package behind.
    std::string output = argv[4];
    std::string partial = output + ".partial";
    {
        // A failed open needs no test of its own, as the stream stays failed through the write and
        // the flush below. The inner block closes the file before it is renamed.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(package.data()),
                  static_cast<std::streamsize>(package.size()));
        // Flushing here brings out a late write error, such as a full disk, which the destructor
        // would swallow.
        if (!out.flush()) {
            std::remove(partial.c_str());
            return refuse("cannot write " + partial);
        }
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        return refuse("cannot write " + output);
    }
    std::printf("%s: %zu bytes (program %u, library region %u, archive at %u)\n", output.c_str(),
                package.size(), ProgramImageSize, LibraryImageSize, ArchiveOffset);
    return 0;
}
