#include <cstdio>
#include <memory>

#include "assembler/commands.h"
#include "assembler/file_io.h"
#include "assembler/package_scan.h"

namespace {

// Packages can be large: the file is read this much at a time.
constexpr std::size_t ChunkSize = 1 << 20;

struct FileCloser {
    void operator()(std::FILE* file) const {
        std::fclose(file);
    }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

int readAt(std::FILE* file, std::uint64_t at, unsigned char* bytes, std::size_t size) {
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 &&
                   std::fread(bytes, 1, size, file) == size
               ? 1
               : 0;
}

int scanFile(std::FILE* file, std::uint64_t fileSize, PackageFacts& facts) {
    unsigned char record[SealSize];
    int haveRecord = fileSize >= ProgramImageSize && readAt(file, SealOffset, record, SealSize);
    PackageScan scan(fileSize, haveRecord ? record : nullptr);
    if (fseeko(file, 0, SEEK_SET) != 0) {
        return 0;
    }
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[ChunkSize]);
    std::uint64_t wanted = scan.bytesWanted();
    for (std::uint64_t at = 0; at < wanted;) {
        std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, wanted - at));
        if (std::fread(chunk.get(), 1, size, file) != size) {
            return 0;
        }
        scan.feed(chunk.get(), size);
        at += size;
    }
    facts = scan.facts();
    return 1;
}

const char* checked(int sealed, int holds) {
    if (!sealed) {
        return "unchecked";
    }
    return holds ? "ok" : "bad";
}

void printFacts(const PackageFacts& facts) {
    auto line = [](const char* key, unsigned long long value) {
        std::printf("%s=%llu\n", key, value);
    };
    line("file_size", facts.FileSize);
    line("program_region", ProgramImageSize);
    line("library_region", LibraryImageSize);
    line("archive_offset", ArchiveOffset);
    line("archive_length", facts.ArchiveLength);
    std::printf("sealed=%s\n", facts.Sealed ? "yes" : "no");
    if (facts.Sealed) {
        line("unpacked_size", facts.Seal.UnpackedSize);
    } else {
        std::printf("unpacked_size=unknown\n");
    }
    std::printf("library_crc=%s\n",
                checked(facts.Sealed, facts.LibraryCrc == facts.Seal.LibraryCrc));
    std::printf("archive_crc=%s\n",
                checked(facts.Sealed, facts.ArchiveBytesPresent == facts.ArchiveLength &&
                                          facts.ArchiveCrc == facts.Seal.ArchiveCrc));
    line("appended_bytes", facts.AppendedBytes);
}

} // namespace

int verifyPackage(const char* packagePath) {
    std::string name = packagePath;
    OpenFile file(std::fopen(packagePath, "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) {
        return refuse("cannot read " + name);
    }
    off_t end = ftello(file.get());
    PackageFacts facts = {};
    if (end < 0 || !scanFile(file.get(), static_cast<std::uint64_t>(end), facts)) {
        return refuse("cannot read " + name);
    }
    printFacts(facts);
    // Reports on what follows the sealed archive (a code signature's certificate
    // table) belong here, each printing its own key=value lines and adding to
    // the problems below.
    std::vector<std::string> problems = packageProblems(facts);
    for (const std::string& problem : problems) {
        refuse(name + ": " + problem);
    }
    return problems.empty() ? 0 : 1;
}
