#include <cctype>
#include <cstdio>
#include <memory>

#include "assembler/code_signature.h"
#include "assembler/commands.h"
#include "assembler/file_io.h"
#include "assembler/package_scan.h"
#include "assembler/pe_headers.h"
#include "assembler/progress.h"
#include "assembler/signer_check.h"

namespace {

// Packages can be large: the file is read this much at a time.
constexpr std::size_t ChunkSize = FileChunkSize;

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

// What the seal's place holds. A record whose mark is a few bytes off is a seal that was
// damaged, not a package that never had one: read as unsealed, it would run unchecked. A
// mark whole but for an earlier version is a seal this assembler no longer reads.
enum class SealRead { Sealed, Unsealed, Damaged, EarlierFormat };

// Bytes of the mark that may differ for the record still to be taken for a damaged seal;
// zero fill and the program's own bytes differ in far more of them.
constexpr int DamagedMarkBytes = 3;

SealRead readSeal(const unsigned char* record) {
    PackageSeal seal = {};
    if (decodeSeal(record, seal)) {
        return SealRead::Sealed;
    }
    // The mark as the assembler writes it: every record begins with it.
    unsigned char marked[SealSize] = {};
    encodeSeal(PackageSeal{}, marked);
    constexpr int MarkLength = 8;
    constexpr int VersionAt = MarkLength - 1;
    int differing = 0;
    for (int i = 0; i < MarkLength; ++i) {
        differing += record[i] != marked[i];
    }
    if (differing == 1 && record[VersionAt] != 0 && record[VersionAt] < marked[VersionAt]) {
        return SealRead::EarlierFormat;
    }
    return differing <= DamagedMarkBytes ? SealRead::Damaged : SealRead::Unsealed;
}

// The CheckSum over the file read a chunk at a time.
int fileChecksum(std::FILE* file, std::uint64_t fileSize, std::size_t checksumAt,
                 std::uint32_t& checksum) {
    if (fseeko(file, 0, SEEK_SET) != 0) {
        return 0;
    }
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[ChunkSize]);
    PeChecksum sum(checksumAt);
    Progress progress("summing the CheckSum", fileSize);
    for (std::uint64_t at = 0; at < fileSize;) {
        std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, fileSize - at));
        if (std::fread(chunk.get(), 1, size, file) != size) {
            return 0;
        }
        sum.add(at, chunk.get(), size);
        at += size;
        progress.advance(size);
    }
    checksum = sum.value(fileSize);
    return 1;
}

// Whether the PE header's CheckSum is the file's; a package is summed whole when joined and
// again when signed, so any other change since shows here.
int checkChecksum(std::FILE* file, std::uint64_t fileSize, std::vector<std::string>& problems) {
    unsigned char headers[PeHeaderRoom] = {};
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(PeHeaderRoom, fileSize));
    PeFields pe = {};
    if (!readAt(file, 0, headers, room) || !findPeFields(headers, room, pe) ||
        pe.ChecksumAt + 4 > room) {
        std::printf("pe_checksum=none\n");
        problems.push_back("no PE headers, so no CheckSum");
        return 1;
    }
    std::uint32_t stored = littleEndian32(headers + pe.ChecksumAt);
    std::uint32_t computed = 0;
    if (!fileChecksum(file, fileSize, pe.ChecksumAt, computed)) {
        return 0;
    }
    std::printf("pe_checksum=%s\n", stored == computed ? "ok" : "bad");
    if (stored != computed) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "the PE header's CheckSum is %08x, the file sums to %08x: it was changed "
                      "after it was joined or signed",
                      stored, computed);
        problems.push_back(line);
    }
    return 1;
}

int scanFile(std::FILE* file, std::uint64_t fileSize, PackageFacts& facts, SealRead& seal) {
    unsigned char record[SealSize];
    int haveRecord = fileSize >= ProgramImageSize && readAt(file, SealOffset, record, SealSize);
    seal = haveRecord ? readSeal(record) : SealRead::Unsealed;
    PackageScan scan(fileSize, haveRecord ? record : nullptr);
    if (fseeko(file, 0, SEEK_SET) != 0) {
        return 0;
    }
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[ChunkSize]);
    std::uint64_t wanted = scan.bytesWanted();
    Progress progress("reading the package against its seal", wanted);
    for (std::uint64_t at = 0; at < wanted;) {
        std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, wanted - at));
        if (std::fread(chunk.get(), 1, size, file) != size) {
            return 0;
        }
        scan.feed(chunk.get(), size);
        at += size;
        progress.advance(size);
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

void printFacts(const PackageFacts& facts, SealRead seal) {
    auto line = [](const char* key, unsigned long long value) {
        std::printf("%s=%llu\n", key, value);
    };
    line("file_size", facts.FileSize);
    line("program_region", ProgramImageSize);
    line("library_region", LibraryImageSize);
    line("archive_offset", ArchiveOffset);
    line("archive_length", facts.ArchiveLength);
    std::printf("sealed=%s\n", seal == SealRead::Sealed          ? "yes"
                               : seal == SealRead::Damaged       ? "damaged"
                               : seal == SealRead::EarlierFormat ? "earlier-format"
                                                                 : "no");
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
    std::printf("program_digest=%s\n", checked(facts.Sealed, facts.ProgramDigestMatches));
    line("appended_bytes", facts.AppendedBytes);
}

const char* verdict(int holds) {
    return holds ? "ok" : "bad";
}

// A signature belongs behind the sealed archive, where the program's check does not
// reach, must end the file, and must be the signature of this very file by the key
// it names; with a CA, that key's certificate must chain to it.
int reportSignature(const PackageFacts& facts, const CodeSignature& signature,
                    const VerifyOptions& options, std::vector<std::string>& problems) {
    std::printf("signed=%s\n", signature.Present ? "yes" : "no");
    if (!signature.Present) {
        // Stripped or never signed, a package passes for any signer's unless it is refused.
        if (options.CaPath != nullptr || options.SignerSha256 != nullptr) {
            problems.push_back(std::string("the package carries no code signature, and ") +
                               (options.CaPath != nullptr ? "--ca" : "--signer-sha256") +
                               " asks for a signed one");
        }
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
    if (!checkSigner(signature.Pkcs7, options.CaPath, signer, problem)) {
        problems.push_back(problem);
        return 0;
    }
    std::printf("signature=%s\n", verdict(signer.SignatureValid));
    if (!signer.Signer.empty()) {
        std::printf("signer=%s\n", signer.Signer.c_str());
        std::printf("signer_issuer=%s\n", signer.Issuer.c_str());
        std::printf("signer_subject=%s\n", signer.Subject.c_str());
        std::printf("signer_sha256=%s\n", signer.Sha256.c_str());
    }
    if (options.SignerSha256 != nullptr && signer.Sha256 != options.SignerSha256) {
        problems.push_back("the signer's certificate has the SHA-256 fingerprint " +
                           (signer.Sha256.empty() ? std::string("(none)") : signer.Sha256) +
                           ", not the " + options.SignerSha256 + " that --signer-sha256 asks for");
    }
    std::printf("chain=%s\n", signer.ChainChecked ? verdict(signer.ChainValid) : "unchecked");
    problems.insert(problems.end(), signer.Problems.begin(), signer.Problems.end());
    return 1;
}

// A fingerprint as people copy it: any case, bytes perhaps parted by colons; empty when it is
// not 32 bytes of hex.
std::string normalFingerprint(const std::string& given) {
    std::string hex;
    for (char c : given) {
        if (c == ':') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return "";
        }
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex.size() == 64 ? hex : "";
}

} // namespace

int verifyPackage(const char* packagePath, const VerifyOptions& given) {
    VerifyOptions options = given;
    std::string wanted;
    if (given.SignerSha256 != nullptr) {
        wanted = normalFingerprint(given.SignerSha256);
        if (wanted.empty()) {
            return refuse(std::string("--signer-sha256 takes a certificate's SHA-256 "
                                      "fingerprint, 64 hex digits (colons allowed), not ") +
                          given.SignerSha256);
        }
        options.SignerSha256 = wanted.c_str();
    }
    std::string name = packagePath;
    OpenFile file(std::fopen(packagePath, "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) {
        return refuse("cannot read " + name);
    }
    off_t end = ftello(file.get());
    PackageFacts facts = {};
    SealRead seal = SealRead::Unsealed;
    if (end < 0 || !scanFile(file.get(), static_cast<std::uint64_t>(end), facts, seal)) {
        return refuse("cannot read " + name);
    }
    printFacts(facts, seal);
    std::vector<std::string> problems;
    if (!checkChecksum(file.get(), static_cast<std::uint64_t>(end), problems)) {
        return refuse("cannot read " + name);
    }
    CodeSignature signature;
    if (!readCodeSignature(file.get(), static_cast<std::uint64_t>(end), signature)) {
        return refuse("cannot read " + name);
    }
    std::vector<std::string> found = packageProblems(facts);
    problems.insert(problems.begin(), found.begin(), found.end());
    if (seal == SealRead::Damaged) {
        problems.push_back("the seal's record at offset " + withThousands(SealOffset) +
                           " carries a damaged mark: the package was sealed and has been changed "
                           "since");
    }
    if (seal == SealRead::EarlierFormat) {
        problems.push_back("the seal at offset " + withThousands(SealOffset) +
                           " is of an earlier format, which does not cover the program region and "
                           "which this assembler does not read: join the package again");
    }
    if (seal == SealRead::Unsealed && !options.AllowUnsealed) {
        // Without a seal nothing vouches for the bytes: with its CheckSum summed again, any
        // change of an unsigned package would pass.
        problems.push_back("the package carries no seal at offset " + withThousands(SealOffset) +
                           ", so nothing vouches for its program, library and archive bytes "
                           "(every package the assembler joins is sealed); --allow-unsealed "
                           "accepts one put together by other means");
    }
    if (!reportSignature(facts, signature, options, problems)) {
        return refuse(problems.back());
    }
    for (const std::string& problem : problems) {
        refuse(name + ": " + problem);
    }
    return problems.empty() ? 0 : 1;
}
