#include "core/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char* digest) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < Sha256DigestSize; ++i) {
        out += Digits[digest[i] >> 4];
        out += Digits[digest[i] & 0xF];
    }
    return out;
}

std::string digestOf(const std::string& text) {
    unsigned char digest[Sha256DigestSize] = {};
    sha256Of(text.data(), text.size(), digest);
    return hex(digest);
}

// FIPS 180-4's examples, and lengths on each side of the padding's block edge.
TEST(Sha256, MatchesTheStandardsVectors) {
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digestOf(std::string(55, 'a')),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(digestOf(std::string(56, 'a')),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(digestOf(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::vector<unsigned char> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    unsigned char whole[Sha256DigestSize] = {};
    sha256Of(bytes.data(), bytes.size(), whole);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Sha256 sum;
        startSha256(sum);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            updateSha256(sum, bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        unsigned char digest[Sha256DigestSize] = {};
        finishSha256(sum, digest);
        EXPECT_EQ(hex(digest), hex(whole)) << "pieces of " << piece;
    }
}

} // namespace
