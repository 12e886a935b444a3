// Whether a code signature was made by the key it names: the PKCS#7 signature
// over the signed content (Authenticode's SpcIndirectDataContent, which holds
// the file's digest), the certificates it carries, and, given a CA, the
// signer's chain to it. Nothing is fetched: no revocation lists, no network.
#pragma once

#include <string>
#include <vector>

struct SignerCheck {
    int SignatureValid;
    // The signing certificate's subject and issuer, by common name when they
    // have one, else as one line.
    std::string Signer;
    std::string Issuer;
    // The signing certificate's whole subject (RFC 2253) and the SHA-256 of its DER, in
    // lower-case hex: what tells one signer from another of the same common name.
    std::string Subject;
    std::string Sha256;
    int ChainChecked;
    int ChainValid;
    // What failed, one line each; empty when everything checked holds.
    std::vector<std::string> Problems;
};

// caPath: PEM certificates to trust, or null to check the signature only. Gives
// 0 with problem set when the CA file cannot be used.
int checkSigner(const std::vector<unsigned char>& pkcs7, const char* caPath, SignerCheck& check,
                std::string& problem);
