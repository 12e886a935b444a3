/*
 * Checks updateCrc32 and the tables behind it in two ways: against published check values, and
 * against a slow sum that works bit by bit and uses no tables. The fixture builds the tables anew
 * for each test. The second test also cuts the data in two and feeds the first part's result into
 * the second call, since callers may sum a file piece by piece.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/crc32.h"

namespace {

// One bit at a time, straight from the polynomial: the reference the tables must agree with.
std::uint32_t bitwiseCrc32(const std::vector<unsigned char>& data) {
    // The register starts as all ones and is inverted at the end, so no data at all gives 0, as
    // the first known vector says.
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Bits leave at the low end, so the shift goes right and the polynomial is written
            // bit-reversed.
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    return ~crc;
}

class Crc32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        buildCrc32Tables(Tables);
    }
    std::uint32_t crcOf(const std::string& text) {
        return updateCrc32(Tables, 0, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size());
    }
    Crc32Tables Tables;
};

TEST_F(Crc32Test, KnownVectorsAsZlibGivesThem) {
    struct Case {
        std::string Text;
        std::uint32_t Crc;
    };
    // The zero bytes are built by count, because crcOf goes by text.size() and a literal would end
    // at its first NUL.
    const Case cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(crcOf(c.Text), c.Crc);
    }
}

TEST_F(Crc32Test, EightAtATimeAgreesWithTheBitwiseSumAtEveryLengthAndSplit) {
    // A fixed seed gives the same bytes in each run, so a reported length and split can be
    // reproduced.
    std::mt19937 random(32);
    std::vector<unsigned char> data(300);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(random());
    }
    // Steps of 7 and 3 share no factor with 8, so the lengths and the splits pass through every
    // remainder of a division by eight, and with them each size of tail.
    for (std::size_t length = 0; length <= data.size(); length += 7) {
        std::vector<unsigned char> part(data.begin(), data.begin() + length);
        std::uint32_t whole = updateCrc32(Tables, 0, part.data(), part.size());
        ASSERT_EQ(whole, bitwiseCrc32(part)) << "length " << length;
        for (std::size_t split = 0; split <= length; split += 3) {
            std::uint32_t first = updateCrc32(Tables, 0, part.data(), split);
            ASSERT_EQ(updateCrc32(Tables, first, part.data() + split, length - split), whole)
                << "length " << length << " split " << split;
        }
    }
}

} // namespace
