#include "assembler/code_signature.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <memory>
#include <vector>

namespace {

// Where the PE headers keep what the Authenticode digest leaves out.
constexpr std::uint32_t NewHeaderPointerAt = 0x3C;
constexpr std::uint32_t OptionalHeaderAt = 24;  // after "PE\0\0" and the file header
constexpr std::uint32_t ChecksumAt = 64;        // in the optional header
constexpr std::uint32_t Pe32DirectoriesAt = 96; // PE32; PE32+ has them at 112
constexpr std::uint32_t Pe32PlusDirectoriesAt = 112;
constexpr std::uint32_t SecurityDirectory = 4;
constexpr std::size_t WinCertificateHeader = 8;
constexpr std::size_t HeaderRoom = 4096;

std::uint32_t word(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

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
    const unsigned char* digestInfoEnd = p + size;
    if (!enter(V_ASN1_SEQUENCE)) {
        return 0;
    }
    const unsigned char* algorithmEnd = p + size;
    ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, algorithmEnd - p);
    if (oid == nullptr) {
        return 0;
    }
    nid = OBJ_obj2nid(oid);
    char dotted[64] = {};
    OBJ_obj2txt(dotted, sizeof dotted, oid, 1);
    ASN1_OBJECT_free(oid);
    algorithm = nid == NID_sha256 ? "sha256" : nid == NID_sha1 ? "sha1" : dotted;
    p = algorithmEnd;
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
    digest.resize(length);
    return 1;
}

} // namespace

int readCodeSignature(std::FILE* file, std::uint64_t fileSize, CodeSignature& signature) {
    signature = CodeSignature{};
    std::vector<unsigned char> headers(HeaderRoom, 0);
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(HeaderRoom, fileSize));
    if (!readAt(file, 0, headers.data(), room)) {
        return 0;
    }
    std::uint32_t pe = room >= NewHeaderPointerAt + 4 ? word(headers, NewHeaderPointerAt) : 0;
    std::uint32_t optional = pe + OptionalHeaderAt;
    if (pe == 0 || optional + Pe32PlusDirectoriesAt + 8 * (SecurityDirectory + 1) > room ||
        word(headers, pe) != 0x00004550) {
        signature.Problem = "no PE headers";
        return 1;
    }
    std::uint32_t magic = headers[optional] | headers[optional + 1] << 8;
    std::uint32_t directories =
        optional + (magic == 0x20B ? Pe32PlusDirectoriesAt : Pe32DirectoriesAt);
    std::uint64_t directoryAt = directories + 8 * SecurityDirectory;
    signature.TableOffset = word(headers, directoryAt);
    signature.TableSize = word(headers, directoryAt + 4);
    if (signature.TableSize == 0) {
        return 1;
    }
    signature.Present = 1;
    if (signature.TableOffset + signature.TableSize > fileSize ||
        signature.TableSize <= WinCertificateHeader) {
        signature.Problem = "the certificate table lies outside the file";
        return 1;
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(signature.TableSize));
    if (!readAt(file, signature.TableOffset, table.data(), table.size())) {
        return 0;
    }
    std::size_t certificateLength = word(table, 0);
    if (certificateLength <= WinCertificateHeader || certificateLength > table.size()) {
        signature.Problem = "the certificate table's entry is malformed";
        return 1;
    }
    const unsigned char* der = table.data() + WinCertificateHeader;
    std::unique_ptr<PKCS7, Pkcs7Free> p7(
        d2i_PKCS7(nullptr, &der, static_cast<long>(certificateLength - WinCertificateHeader)));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign->contents == nullptr ||
        p7->d.sign->contents->d.other == nullptr ||
        p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
        signature.Problem = "the certificate table holds no Authenticode signature";
        return 1;
    }
    const ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
    int nid = NID_undef;
    std::vector<unsigned char> carried;
    if (!signedDigest(content->data, content->length, nid, signature.DigestAlgorithm, carried)) {
        signature.Problem = "the signature's digest cannot be read";
        return 1;
    }
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (md == nullptr) {
        signature.Problem = "the signature's digest algorithm is not known here";
        return 1;
    }
    std::vector<unsigned char> computed;
    if (!fileDigest(file, md, optional + ChecksumAt, directoryAt, signature.TableOffset,
                    computed)) {
        return 0;
    }
    signature.DigestMatches = computed == carried;
    return 1;
}
