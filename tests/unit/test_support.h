// Shared fixture: a fresh platform double and state record per test, and a
// scratch folder of real files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/patch_state.h"
#include "double/library_double.h"
#include "double/platform_double.h"
#include "package/package_layout.h"

using Bytes = std::vector<unsigned char>;

// The first bytes of the library's marked file, as a package carries them: the
// program's own signature, read byte by byte as the program assembles it.
const Bytes LibrarySignature = [] {
    Bytes signature;
    for (int index = 0; index < static_cast<int>(LibrarySignatureLength); ++index) {
        signature.push_back(librarySignatureByte(index));
    }
    return signature;
}();

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool fileExists(const std::string& path) {
    return std::ifstream(path).good();
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlatformTest : public ::testing::Test {
  public:
    void SetUp() override {
        resetPlatformDouble();
        char pattern[] = "/tmp/tarvens-unit-XXXXXX";
        Scratch = std::string(mkdtemp(pattern)) + "/";
        platformDouble().TempPath = Scratch;
    }
    void TearDown() override {
        platformDouble().joinThreads();
        std::string command = "rm -rf '" + Scratch + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    PlatformDouble& fake() {
        return platformDouble();
    }
    std::vector<std::string> boxTexts() {
        std::vector<std::string> texts;
        for (const ShownBox& box : fake().Boxes) {
            texts.push_back(box.Text);
        }
        return texts;
    }
    // Index of `call` in the log, or -1.
    long indexOf(const std::string& call) {
        std::vector<std::string> calls = fake().calls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == call) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    std::string Scratch;
};
