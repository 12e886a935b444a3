#include <cstdio>
#include <memory>

#include "assembler/code_signature.h"
#include "assembler/commands.h"
#include "assembler/file_io.h"
#include "assembler/package_scan.h"
#include "assembler/signer_check.h"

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
    std::printf("library_digest=%s\n", checked(facts.Sealed, facts.LibraryDigestMatches));
    std::printf("archive_digest=%s\n", checked(facts.Sealed, facts.ArchiveDigestMatches));
    line("appended_bytes", facts.AppendedBytes);
}

const char* verdict(int holds) {
    return holds ? "ok" : "bad";
}

// A signature belongs behind the sealed archive, where the program's check does not
// reach, must end the file, and must be the signature of this very file by the key
// it names; with a CA, that key's certificate must chain to it.
int reportSignature(const PackageFacts& facts, const CodeSignature& signature, const char* caPath,
                    std::vector<std::string>& problems) {
    std::printf("signed=%s\n", signature.Present ? "yes" : "no");
    if (!signature.Present) {
        return 1;
    }
    std::printf("certificate_table_offset=%llu\n",
                static_cast<unsigned long long>(signature.TableOffset));
    std::printf("certificate_table_size=%llu\n",
                static_cast<unsigned long long>(signature.TableSize));
    problems.insert(problems.end(), signature.PlacementProblems.begin(),
                    signature.PlacementProblems.end());
    std::uint64_t archiveEnd = ArchiveOffset + facts.ArchiveLength;
    if (facts.Sealed && signature.TableOffset < archiveEnd) {
        problems.push_back("the certificate table at offset " +
                           withThousands(signature.TableOffset) +
                           " overlaps the sealed archive, "
                           "which ends at " +
                           withThousands(archiveEnd));
    }
    if (!signature.Problem.empty()) {
        std::printf("signature_digest=unreadable\n");
        problems.push_back(signature.Problem);
        return 1;
    }
    std::printf("digest_algorithm=%s\n", signature.DigestAlgorithm.c_str());
    std::printf("signature_digest=%s\n", verdict(signature.DigestMatches));
    if (!signature.DigestMatches) {
        problems.push_back("the signature's digest is not this file's: it was changed after "
                           "signing");
    }
    SignerCheck signer;
    std::string problem;
    if (!checkSigner(signature.Pkcs7, caPath, signer, problem)) {
        problems.push_back(problem);
        return 0;
    }
    std::printf("signature=%s\n", verdict(signer.SignatureValid));
    if (!signer.Signer.empty()) {
        std::printf("signer=%s\n", signer.Signer.c_str());
        std::printf("signer_issuer=%s\n", signer.Issuer.c_str());
    }
    std::printf("chain=%s\n", signer.ChainChecked ? verdict(signer.ChainValid) : "unchecked");
    problems.insert(problems.end(), signer.Problems.begin(), signer.Problems.end());
    return 1;
}

} // namespace

int verifyPackage(const char* packagePath, const char* caPath) {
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
    CodeSignature signature;
    if (!readCodeSignature(file.get(), static_cast<std::uint64_t>(end), signature)) {
        return refuse("cannot read " + name);
    }
    std::vector<std::string> problems = packageProblems(facts);
    if (!reportSignature(facts, signature, caPath, problems)) {
        return refuse(problems.back());
    }
    for (const std::string& problem : problems) {
        refuse(name + ": " + problem);
    }
    return problems.empty() ? 0 : 1;
}
