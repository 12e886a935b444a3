/*
 * Compares the Authenticode digest a signed package carries with one computed from the file
 * itself. The PE headers give the certificate table's offset and size; the table is read whole,
 * its framing is checked, its PKCS#7 is parsed, and the digest taken from it is held against a
 * fresh hash of the file. Findings gather in one CodeSignature, whose table fields must be set
 * before the placement checks use them. What is wrong with the file's content goes into Problem or
 * PlacementProblems with a return of 1, while 0 is kept for reading or hashing that failed.
 */
#include "assembler/code_signature.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <memory>

#include "assembler/file_io.h"
#include "assembler/pe_headers.h"

namespace {

constexpr std::size_t WinCertificateHeader = 8;
constexpr std::uint32_t WinCertificateRevision = 0x0200;
constexpr std::uint32_t WinCertificatePkcs7 = 0x0002;
// The table and each entry in it are padded to this.
constexpr std::uint64_t TableAlignment = 8;

// A short read counts as a failure, so on success the whole buffer is filled.
int readAt(std::FILE* file, std::uint64_t at, unsigned char* bytes, std::size_t size) {
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 &&
           std::fread(bytes, 1, size, file) == size;
}

struct Pkcs7Free {
    void operator()(PKCS7* p7) const {
        PKCS7_free(p7);
    }
};

// The digest inside SpcIndirectDataContent: SEQUENCE { SEQUENCE { type, value },
// DigestInfo SEQUENCE { AlgorithmIdentifier SEQUENCE { OID, params }, OCTET STRING } }.
int signedDigest(const unsigned char* der, long length, int& nid, std::string& algorithm,
                 std::vector<unsigned char>& digest) {
    const unsigned char* p = der;
    long size = 0;
    int tag = 0;
    int cls = 0;
    const unsigned char* end = der + length;
    // Reads one tag and length, leaving p at the first byte of the content and size at the
    // content's length. It steps into an element; to step over one, the caller adds size to p. Bit
    // 0x80 is how ASN1_get_object reports an error. The end is captured by reference, so moving it
    // later tightens this check too.
    auto enter = [&](int wanted) {
        int flags = ASN1_get_object(&p, &size, &tag, &cls, end - p);
        return !(flags & 0x80) && tag == wanted && size <= end - p;
    };
    if (!enter(V_ASN1_SEQUENCE) || !enter(V_ASN1_SEQUENCE)) {
        return 0;
    }
    p += size; // the data's type and value
    if (!enter(V_ASN1_SEQUENCE)) {
        return 0;
    }
    // Taken now because the next enter overwrites size.
    const unsigned char* digestInfoEnd = p + size;
    if (!enter(V_ASN1_SEQUENCE)) {
        return 0;
    }
    const unsigned char* algorithmEnd = p + size;
    // This moves p past the OID only. Parameters, if there are any, stay unread, and setting p to
    // algorithmEnd below jumps over them.
    ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, algorithmEnd - p);
    if (oid == nullptr) {
        return 0;
    }
    nid = OBJ_obj2nid(oid);
    char dotted[64] = {};
    // The last argument asks for the dotted number even when OpenSSL has a name for the OID.
    OBJ_obj2txt(dotted, sizeof dotted, oid, 1);
    ASN1_OBJECT_free(oid);
    algorithm = nid == NID_sha256 ? "sha256" : nid == NID_sha1 ? "sha1" : dotted;
    p = algorithmEnd;
    // From here the digest must fit inside DigestInfo, not just inside the whole content.
    end = digestInfoEnd;
    if (!enter(V_ASN1_OCTET_STRING)) {
        return 0;
    }
    digest.assign(p, p + size);
    return 1;
}

// The file as Authenticode hashes it: all of it before the table, but for the
// checksum and the security directory entry, which signing changes.
int fileDigest(std::FILE* file, const EVP_MD* md, std::uint64_t checksumAt,
               std::uint64_t directoryAt, std::uint64_t tableAt,
               std::vector<unsigned char>& digest) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || !EVP_DigestInit_ex(context.get(), md, nullptr)) {
        return 0;
    }
    // The gaps are the 4 bytes of the checksum and the 8 of the directory entry. With the checksum
    // at 216, the directory entry at 296 and the table at 5000, the hash takes bytes 0 to 215, 220
    // to 295 and 304 to 4999. The spans must stay in file order, since the digest depends on it.
    const std::uint64_t spans[][2] = {
        {0, checksumAt}, {checksumAt + 4, directoryAt}, {directoryAt + 8, tableAt}};
    std::vector<unsigned char> chunk(1 << 20);
    for (const auto& span : spans) {
        if (fseeko(file, static_cast<off_t>(span[0]), SEEK_SET) != 0) {
            return 0;
        }
        for (std::uint64_t at = span[0]; at < span[1];) {
            std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), span[1] - at));
            // The file ending before the table's offset fails here instead of giving the digest of
            // a shorter file.
            if (std::fread(chunk.data(), 1, size, file) != size ||
                !EVP_DigestUpdate(context.get(), chunk.data(), size)) {
                return 0;
            }
            at += size;
        }
    }
    unsigned int length = 0;
    digest.resize(EVP_MAX_MD_SIZE);
    if (!EVP_DigestFinal_ex(context.get(), digest.data(), &length)) {
        return 0;
    }
    // Cut to the real length, because the caller compares whole vectors and leftover room would
    // make equal digests differ.
    digest.resize(length);
    return 1;
}

std::string byteCount(std::uint64_t count) {
    return withThousands(count) + (count == 1 ? " byte" : " bytes");
}

// A value already on the boundary stays: 16 gives 16, while 17 gives (17 + 7) / 8 * 8 = 24.
std::uint64_t roundUp(std::uint64_t value) {
    return (value + TableAlignment - 1) / TableAlignment * TableAlignment;
}

// The table holds one entry, padded, and ends the file: a byte anywhere else
// behind the signed part would be carried along unsigned.
void checkPlacement(std::uint64_t fileSize, std::uint64_t entryLength, std::uint32_t revision,
                    std::uint32_t type, CodeSignature& signature) {
    std::vector<std::string>& problems = signature.PlacementProblems;
    // The caller has already refused a table that reaches past the file, so the subtraction below
    // cannot wrap.
    std::uint64_t tableEnd = signature.TableOffset + signature.TableSize;
    if (tableEnd < fileSize) {
        problems.push_back(byteCount(fileSize - tableEnd) +
                           " after the certificate table, which must be the file's last part");
    }
    // The entry's length may be given with or without its padding: 1,001 fits a table of 1,008,
    // but not one of 1,016.
    if (entryLength != signature.TableSize && roundUp(entryLength) != signature.TableSize) {
        problems.push_back("the certificate table's own size field says " +
                           withThousands(entryLength) + " bytes, the security directory " +
                           withThousands(signature.TableSize));
    }
    if (revision != WinCertificateRevision || type != WinCertificatePkcs7) {
        problems.push_back("the certificate table's entry is not a PKCS#7 signature (revision " +
                           std::to_string(revision) + ", type " + std::to_string(type) + ")");
    }
}

// Behind the signature's DER only the padding to the table's alignment may follow.
void checkTail(const std::vector<unsigned char>& table, std::size_t derEnd,
               CodeSignature& signature) {
    std::size_t tail = table.size() - derEnd;
    int zeros = std::all_of(table.begin() + static_cast<long>(derEnd), table.end(),
                            [](unsigned char byte) { return byte == 0; });
    // Up to seven zero bytes pass. Eight are reported even when all are zero, and so is a single
    // byte that is not.
    if (tail >= TableAlignment || !zeros) {
        signature.PlacementProblems.push_back(byteCount(tail) +
                                              " after the signature inside the certificate table" +
                                              (zeros ? "" : ", not all zero padding"));
    }
}

} // namespace

int readCodeSignature(std::FILE* file, std::uint64_t fileSize, CodeSignature& signature) {
    signature = CodeSignature{};
    std::vector<unsigned char> headers(PeHeaderRoom, 0);
    // A file smaller than the header room is read only as far as it goes, and findPeFields is told
    // that length.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(PeHeaderRoom, fileSize));
    if (!readAt(file, 0, headers.data(), room)) {
        return 0;
    }
    PeFields pe = {};
    if (!findPeFields(headers.data(), room, pe)) {
        signature.Problem = "no PE headers";
        return 1;
    }
    signature.TableOffset = littleEndian32(headers.data() + pe.SecurityDirectoryAt);
    signature.TableSize = littleEndian32(headers.data() + pe.SecurityDirectoryAt + 4);
    // An unsigned file is no problem: Present stays 0 and Problem empty, so callers have to look
    // at Present first.
    if (signature.TableSize == 0) {
        return 1;
    }
    signature.Present = 1;
    // Both values come from 32-bit fields but are held in 64 bits, so the sum cannot overflow. A
    // table of 8 bytes or fewer would be all header.
    if (signature.TableOffset + signature.TableSize > fileSize ||
        signature.TableSize <= WinCertificateHeader) {
        signature.Problem = "the certificate table lies outside the file";
        return 1;
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(signature.TableSize));
    if (!readAt(file, signature.TableOffset, table.data(), table.size())) {
        return 0;
    }
    std::size_t entryLength = littleEndian32(table.data());
    // The entry starts with a 4-byte length, a 2-byte revision and a 2-byte type, low byte first:
    // bytes 00 02 give revision 0x0200. Placement is checked before the length is refused below,
    // so a malformed entry still gets its placement lines.
    checkPlacement(fileSize, entryLength, table[4] | table[5] << 8, table[6] | table[7] << 8,
                   signature);
    if (entryLength <= WinCertificateHeader || entryLength > table.size()) {
        signature.Problem = "the certificate table's entry is malformed";
        return 1;
    }
    const unsigned char* der = table.data() + WinCertificateHeader;
    // Parsing moves der to just past the signature, which is how derEnd is known without trusting
    // the entry's length.
    std::unique_ptr<PKCS7, Pkcs7Free> p7(
        d2i_PKCS7(nullptr, &der, static_cast<long>(entryLength - WinCertificateHeader)));
    // The tests run in this order because d.sign may be read only for the signed type, and
    // value.sequence further down only for a SEQUENCE.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign->contents == nullptr ||
        p7->d.sign->contents->d.other == nullptr ||
        p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
        signature.Problem = "the certificate table holds no Authenticode signature";
        return 1;
    }
    std::size_t derEnd = static_cast<std::size_t>(der - table.data());
    signature.Pkcs7.assign(table.begin() + WinCertificateHeader,
                           table.begin() + static_cast<long>(derEnd));
    checkTail(table, derEnd, signature);
    // OpenSSL keeps a SEQUENCE held in an ASN1_TYPE with its own tag and length, which is why
    // signedDigest begins by entering it. The string belongs to p7 and must not outlive it.
    const ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
    int nid = NID_undef;
    std::vector<unsigned char> carried;
    if (!signedDigest(content->data, content->length, nid, signature.DigestAlgorithm, carried)) {
        signature.Problem = "the signature's digest cannot be read";
        return 1;
    }
    // For an algorithm OpenSSL does not know, DigestAlgorithm is already set, so the caller can
    // still show its number.
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (md == nullptr) {
        signature.Problem = "the signature's digest algorithm is not known here";
        return 1;
    }
    std::vector<unsigned char> computed;
    if (!fileDigest(file, md, pe.ChecksumAt, pe.SecurityDirectoryAt, signature.TableOffset,
                    computed)) {
        return 0;
    }
    // This says only that the file is the one the signature speaks of. Whether the signature
    // itself holds, and who made it, is not judged here.
    signature.DigestMatches = computed == carried;
    return 1;
}
