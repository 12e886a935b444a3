/*
 * Checks the seal record's byte layout by encoding a seal, decoding it again and looking at single
 * bytes. The round trip alone would miss a mistake made alike in encodeSeal() and decodeSeal(), so
 * fixed offsets are tested too. The mark decides whether a record counts as a seal.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/package_seal.h"

namespace {

TEST(SealRecordTest, ARecordRoundTripsAndOnlyTheMarkMakesASeal) {
    PackageSeal seal{};
    seal.LibraryCrc = 0x4D5A5000;
    seal.ArchiveCrc = 0xCBF43926;
    seal.ArchiveLength = 0x1122334455667788ull;
    seal.UnpackedSize = 0xFFFFFFFF00000001ull;
    // The three digests run through separate ranges, 0x01 to 0x20, 0xF0 down to 0xD1 and 0x40 to
    // 0x5F, so swapping two of them would show.
    for (std::size_t i = 0; i < Sha256DigestSize; ++i) {
        seal.LibraryDigest[i] = static_cast<unsigned char>(i + 1);
        seal.ArchiveDigest[i] = static_cast<unsigned char>(0xF0 - i);
        seal.ProgramDigest[i] = static_cast<unsigned char>(0x40 + i);
    }
    unsigned char record[SealSize] = {};
    encodeSeal(seal, record);
    PackageSeal read{};
    ASSERT_EQ(decodeSeal(record, read), 1);
    EXPECT_EQ(read.LibraryCrc, seal.LibraryCrc);
    EXPECT_EQ(read.ArchiveCrc, seal.ArchiveCrc);
    EXPECT_EQ(read.ArchiveLength, seal.ArchiveLength);
    EXPECT_EQ(read.UnpackedSize, seal.UnpackedSize);
    // Offset 16 follows the 8-byte mark and two 4-byte checksums; 0x88 is the lowest byte of
    // ArchiveLength.
    EXPECT_EQ(record[16], 0x88); // little-endian on disk, whatever the host
    EXPECT_TRUE(
        std::equal(seal.LibraryDigest, seal.LibraryDigest + Sha256DigestSize, read.LibraryDigest));
    EXPECT_TRUE(
        std::equal(seal.ArchiveDigest, seal.ArchiveDigest + Sha256DigestSize, read.ArchiveDigest));
    EXPECT_TRUE(
        std::equal(seal.ProgramDigest, seal.ProgramDigest + Sha256DigestSize, read.ProgramDigest));
    // The digests follow the four fields: the library's, the archive's, then the program's,
    // which ends the record.
    EXPECT_EQ(record[32], 1);
    EXPECT_EQ(record[64], 0xF0);
    EXPECT_EQ(record[96], 0x40);
    EXPECT_EQ(record[SealSize - 1], 0x40 + Sha256DigestSize - 1);

    unsigned char zeros[SealSize] = {};
    EXPECT_EQ(decodeSeal(zeros, read), 0);
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned char damaged[SealSize];
        std::copy(record, record + SealSize, damaged);
        // One flipped bit in a fresh copy, so each mark byte is shown to matter by itself.
        damaged[i] ^= 0x01;
        EXPECT_EQ(decodeSeal(damaged, read), 0) << "mark byte " << i;
    }
}

} // namespace
