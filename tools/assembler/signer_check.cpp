/*
 * Checks a PKCS#7 code signature with OpenSSL and gathers the findings in a SignerCheck.
 * checkSigner loads the CA if one is given, parses the DER, insists on Authenticode's content type
 * and verifies the signature over the content's body. It then describes the single signer and
 * checks the carried certificates, the signer's key usage and, with a CA, its chain. A check that
 * fails adds a line to Problems and the result is still 1; 0 means the certificate store could not
 * be set up.
 */
#include "assembler/signer_check.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// SPC_INDIRECT_DATA_OBJID: the content type of every Authenticode signature.
const char* const IndirectDataType = "1.3.6.1.4.1.311.2.1.4";

// Makes the OpenSSL free function part of the deleter's type, so the owners below need no function
// pointer at run time. unique_ptr does not call it for null.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* object) const {
        Free(object);
    }
};
using OwnedPkcs7 = std::unique_ptr<PKCS7, Freer<PKCS7, PKCS7_free>>;
using OwnedBio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using OwnedStore = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using OwnedStoreContext =
    std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;

// The library's own words for its last failure, and the queue cleared.
std::string openSslReason() {
    // The oldest queued error is taken and the rest dropped, so that they do not turn up as the
    // reason for a later failure. Code 0 means that the queue was empty.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "no reason given";
}

// Gives the first common name as UTF-8. A name without one, or one that cannot be converted, is
// given as OpenSSL's one-line form, cut to fit the 256-byte buffer.
std::string nameOf(const X509_NAME* name) {
    int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    const ASN1_STRING* value =
        at >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)) : nullptr;
    unsigned char* utf8 = nullptr;
    int length = value != nullptr ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
    if (length >= 0) {
        std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        // OpenSSL allocated the converted text, so it is released with OpenSSL's own function once
        // copied.
        OPENSSL_free(utf8);
        return text;
    }
    char line[256] = {};
    X509_NAME_oneline(name, line, sizeof line);
    return line;
}

std::string wholeName(const X509_NAME* name) {
    OwnedBio out(BIO_new(BIO_s_mem()));
    // Dropping ASN1_STRFLGS_ESC_MSB leaves letters outside ASCII as UTF-8 instead of backslash
    // escapes.
    if (!out ||
        X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return "";
    }
    char* text = nullptr;
    // text points into the BIO's own memory, so it is copied before out is released.
    long length = BIO_get_mem_data(out.get(), &text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

// Writes two lower-case hex digits for each byte, 0xA7 as "a7", so a SHA-256 gives 64 characters:
// the form verifyPackage brings a wanted fingerprint to before comparing. Empty when the digest
// fails.
std::string fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(certificate, EVP_sha256(), digest, &length)) {
        ERR_clear_error();
        return "";
    }
    static const char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 15];
    }
    return text;
}

// The signed content as PKCS#7 digests it: the SpcIndirectDataContent's body,
// without its own SEQUENCE tag and length.
int signedContent(PKCS7* p7, const unsigned char*& body, long& length) {
    // checkSigner calls this only after matching the content type. OpenSSL has no structure of its
    // own for that type and keeps the content as d.other, still encoded with its tag and length.
    const ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
    const unsigned char* p = content->data;
    int tag = 0;
    int cls = 0;
    int flags = ASN1_get_object(&p, &length, &tag, &cls, content->length);
    // 0x80 is ASN1_get_object's error bit. p now stands behind the tag and length, so a 100-byte
    // content with a 2-byte header may hold at most 98 bytes of body.
    if ((flags & 0x80) || tag != V_ASN1_SEQUENCE ||
        length > content->length - (p - content->data)) {
        return 0;
    }
    body = p;
    return 1;
}

// A certificate carried beside the signer's, with its issuer among them too, must
// be that issuer's: a byte changed in it shows even without a CA to check against.
void checkCarriedCertificates(STACK_OF(X509) * certificates, SignerCheck& check) {
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        for (int j = 0; j < sk_X509_num(certificates); ++j) {
            X509* issuer = sk_X509_value(certificates, j);
            // X509_check_issued compares names and key identifiers but not the signature, hence
            // the X509_verify after it. Each certificate also meets itself here, so a self-signed
            // one is checked against its own key.
            if (X509_check_issued(issuer, certificate) == X509_V_OK &&
                X509_verify(certificate, X509_get0_pubkey(issuer)) != 1) {
                ERR_clear_error();
                check.Problems.push_back("the certificate of " +
                                         nameOf(X509_get_subject_name(certificate)) +
                                         " in the signature does not verify against its "
                                         "issuer's key: it was changed");
            }
        }
    }
}

int loadCa(const char* caPath, X509_STORE* store, std::string& problem) {
    if (!X509_STORE_load_file(store, caPath)) {
        problem = std::string("cannot read the CA certificate ") + caPath + ": " + openSslReason();
        return 0;
    }
    return 1;
}

void checkChain(X509* signer, STACK_OF(X509) * carried, X509_STORE* store, SignerCheck& check) {
    // Set before anything can fail: if the setup below fails, the chain is reported as bad, not as
    // unchecked.
    check.ChainChecked = 1;
    OwnedStoreContext context(X509_STORE_CTX_new());
    // Code signing has no purpose of its own in this OpenSSL: the chain is
    // checked for any purpose, and the signer's key usage below.
    if (!context || !X509_STORE_CTX_init(context.get(), store, signer, carried) ||
        !X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY)) {
        check.Problems.push_back("the chain could not be checked: " + openSslReason());
        return;
    }
    check.ChainValid = X509_verify_cert(context.get()) == 1;
    if (!check.ChainValid) {
        int error = X509_STORE_CTX_get_error(context.get());
        ERR_clear_error();
        check.Problems.push_back("the signer's certificate does not chain to the given CA: " +
                                 std::string(X509_verify_cert_error_string(error)));
    }
}

} // namespace

int checkSigner(const std::vector<unsigned char>& pkcs7, const char* caPath, SignerCheck& check,
                std::string& problem) {
    check = SignerCheck{};
    OwnedStore store(X509_STORE_new());
    if (!store || (caPath != nullptr && !loadCa(caPath, store.get(), problem))) {
        return 0;
    }
    const unsigned char* der = pkcs7.data();
    // d2i_PKCS7 moves the pointer it is given, hence the separate der. Bytes that do not parse
    // leave p7 null and type empty, which the type check below turns into a problem.
    OwnedPkcs7 p7(d2i_PKCS7(nullptr, &der, static_cast<long>(pkcs7.size())));
    char type[64] = {};
    if (p7 && PKCS7_type_is_signed(p7.get()) && p7->d.sign->contents != nullptr) {
        // The final 1 asks for the dotted number even when OpenSSL knows a name for the type, so
        // the text can be compared with IndirectDataType.
        OBJ_obj2txt(type, sizeof type, p7->d.sign->contents->type, 1);
    }
    const unsigned char* body = nullptr;
    long length = 0;
    if (std::string(type) != IndirectDataType || !signedContent(p7.get(), body, length)) {
        check.Problems.push_back("the signed content is not Authenticode's indirect data");
        return 1;
    }
    // The BIO reads body in place, inside p7's memory. content is declared after p7 and so is
    // released before it.
    OwnedBio content(BIO_new_mem_buf(body, static_cast<int>(length)));
    // The signature and the content's digest in the signed attributes; the chain,
    // if asked for, is checked below with code signing's own rules.
    check.SignatureValid = content && PKCS7_verify(p7.get(), nullptr, store.get(), content.get(),
                                                   nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
    // A signature that does not verify does not end the check: the signer is still described, so
    // that the report can name it.
    if (!check.SignatureValid) {
        check.Problems.push_back("the PKCS#7 signature over the signed content does not verify: " +
                                 openSslReason());
    }
    STACK_OF(X509)* carried = p7->d.sign->cert;
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    X509* signer = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    // Only the list is freed: the certificates in it belong to p7, so signer stays usable while p7
    // lives.
    sk_X509_free(signers);
    if (signer == nullptr) {
        ERR_clear_error();
        check.Problems.push_back("the signature does not carry exactly one signer's certificate");
        return 1;
    }
    check.Signer = nameOf(X509_get_subject_name(signer));
    check.Issuer = nameOf(X509_get_issuer_name(signer));
    check.Subject = wholeName(X509_get_subject_name(signer));
    check.Sha256 = fingerprint(signer);
    checkCarriedCertificates(carried, check);
    // The usage is tested only when the certificate has the extended key usage extension; one
    // without it adds no problem here.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN)) {
        check.Problems.push_back("the signer's certificate is not for code signing");
    }
    if (caPath != nullptr) {
        checkChain(signer, carried, store.get(), check);
    }
    return 1;
}
