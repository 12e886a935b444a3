/*
 * Checks SHA-256 against known digests and checks its two engines, portable code and the
 * processor's SHA extensions, against each other. A digest is made by startSha256, any number of
 * updateSha256 calls and one finishSha256, or by sha256Of in a single call. Asking for an engine
 * the processor lacks gives the portable one. Tests that are about the extensions therefore ask
 * runs first, or they would compare the portable code with itself.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const Sha256Engine Engines[] = {Sha256Engine::Portable, Sha256Engine::ShaExtensions};

const char* nameOf(Sha256Engine engine) {
    return engine == Sha256Engine::Portable ? "portable" : "SHA extensions";
}

// The extensions' path can be tested only on a processor that has them.
bool runs(Sha256Engine engine) {
    // The extensions count as present only if they are what the library itself picks as fastest;
    // the portable code runs everywhere.
    return engine == Sha256Engine::Portable || fastestSha256Engine() == engine;
}

std::string hex(const unsigned char* digest) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < Sha256DigestSize; ++i) {
        // The high half of the byte goes first, so 0xBA becomes "ba", the order in which published
        // digests are written.
        out += Digits[digest[i] >> 4];
        out += Digits[digest[i] & 0xF];
    }
    return out;
}

std::string digestOn(Sha256Engine engine, const void* data, std::size_t size) {
    Sha256 sum;
    startSha256(sum, engine);
    // startSha256 may fall back without an error. This check makes sure that the digest really
    // comes from the engine asked for, so callers test runs first.
    EXPECT_EQ(sum.Engine, engine);
    updateSha256(sum, data, size);
    unsigned char digest[Sha256DigestSize] = {};
    finishSha256(sum, digest);
    return hex(digest);
}

// FIPS 180-4's examples, and lengths on each side of the padding's block edge, on
// each engine and through the one-buffer call.
TEST(Sha256, MatchesTheStandardsVectors) {
    // Padding adds one marker byte and eight length bytes. So 55 bytes fill one block exactly (55
    // + 9 = 64), while 56 need a second one. A million bytes are 15625 full blocks, which leaves
    // the padding a block of its own.
    struct Case {
        std::string Text;
        const char* Digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
         "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters go into the trace, or a failure would print a million
        // letters.
        SCOPED_TRACE(c.Text.substr(0, 20) + " (" + std::to_string(c.Text.size()) + " bytes)");
        unsigned char digest[Sha256DigestSize] = {};
        sha256Of(c.Text.data(), c.Text.size(), digest);
        EXPECT_EQ(hex(digest), c.Digest);
        for (Sha256Engine engine : Engines) {
            SCOPED_TRACE(nameOf(engine));
            if (runs(engine)) {
                EXPECT_EQ(digestOn(engine, c.Text.data(), c.Text.size()), c.Digest);
            }
        }
    }
}

// The processor's flags as Linux reads them, or none where it cannot be asked.
std::set<std::string> processorFlags() {
    // If the file cannot be opened, the first getline fails and the set stays empty, which the
    // caller takes as "not known" and not as "no extensions".
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(info, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string word; words >> word;) {
                flags.insert(word);
            }
            // The flags line comes again for each processor; the first is enough.
            break;
        }
    }
    return flags;
}

TEST(Sha256, TheExtensionsAreUsedWhereTheProcessorHasThem) {
    std::set<std::string> flags = processorFlags();
    if (!flags.empty()) {
        // All three flags are needed, and the comparison works both ways: the extensions must be
        // chosen where the flags are there and must not be where one is missing.
        bool has = flags.count("sha_ni") && flags.count("sse4_1") && flags.count("ssse3");
        EXPECT_EQ(fastestSha256Engine() == Sha256Engine::ShaExtensions, has);
    }
    Sha256 sum;
    startSha256(sum);
    EXPECT_EQ(sum.Engine, fastestSha256Engine());
    // Asked for where the processor lacks them, the portable code runs.
    startSha256(sum, Sha256Engine::ShaExtensions);
    EXPECT_TRUE(runs(sum.Engine));
    if (!runs(Sha256Engine::ShaExtensions)) {
        // The checks above have already run. Skipping at the end only makes the report say that
        // the extensions were not tried.
        GTEST_SKIP() << "this processor has no SHA extensions: only the portable code ran";
    }
}

// Long random inputs, fed in random pieces, give one digest on both engines: a
// fault in one schedule word or one lane shows on some block.
TEST(Sha256, BothEnginesAgreeOnLongRandomInputsInRandomPieces) {
    if (!runs(Sha256Engine::ShaExtensions)) {
        GTEST_SKIP() << "this processor has no SHA extensions";
    }
    // A fixed seed gives the same bytes and pieces on every run, so a failure can be repeated.
    std::mt19937 random(20261219);
    // The sizes end differently in a 64-byte block: 65536 leaves no rest, 1000003 leaves 3 bytes
    // and 4 MiB + 17 leaves 17.
    for (std::size_t size : {64u * 1024u, 1000003u, 4u * 1024u * 1024u + 17u}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> bytes(size);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(random());
        }
        std::string portable = digestOn(Sha256Engine::Portable, bytes.data(), bytes.size());
        Sha256 sum;
        startSha256(sum, Sha256Engine::ShaExtensions);
        for (std::size_t at = 0; at < size;) {
            // A piece may be 0 bytes long, so an empty update in mid-stream must change nothing;
            // the loop then just draws again. The minimum keeps the last piece inside the buffer.
            std::size_t piece = std::min<std::size_t>(random() % 5000, size - at);
            updateSha256(sum, bytes.data() + at, piece);
            at += piece;
        }
        unsigned char digest[Sha256DigestSize] = {};
        finishSha256(sum, digest);
        EXPECT_EQ(hex(digest), portable);
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::vector<unsigned char> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    unsigned char whole[Sha256DigestSize] = {};
    sha256Of(bytes.data(), bytes.size(), whole);
    // Sizes of 63, 64 and 65 fall just short of a block, on it and just past it, so a partly
    // filled block is carried from one update to the next at shifting places. A size of 200 brings
    // whole blocks together with a rest.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        for (Sha256Engine engine : Engines) {
            Sha256 sum;
            // There is no runs check here: where the extensions are missing, both rounds use the
            // portable code, and the digest must be the same anyway.
            startSha256(sum, engine);
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                // The last piece is usually shorter: with 65, fifteen pieces cover 975 bytes and
                // 25 are left.
                updateSha256(sum, bytes.data() + at, std::min(piece, bytes.size() - at));
            }
            unsigned char digest[Sha256DigestSize] = {};
            finishSha256(sum, digest);
            EXPECT_EQ(hex(digest), hex(whole)) << "pieces of " << piece << ", " << nameOf(engine);
        }
    }
}

} // namespace
