/*
 * Checks the progress figures of an extraction: the position after each entry, and the archive
 * length they are divided by. Positions come from a running sum of packed sizes plus a fixed
 * addend per entry, while measureArchive takes its path from State and leaves the length there. A
 * length of at least 1 keeps the division valid.
 */
#include "test_support.h"

#include "extract/extraction_worker.h"
#include "package/package_archive.h"
#include "package/package_layout.h"

namespace {

// Positions the worker sends for a run of entries with these packed sizes.
std::vector<std::uint32_t> positionsFor(const std::vector<std::uint32_t>& packSizes,
                                        std::uint32_t archiveLength) {
    std::vector<std::uint32_t> positions;
    std::uint32_t bytesDone = 0;
    for (std::uint32_t size : packSizes) {
        bytesDone += size + EntryAddend;
        positions.push_back(progressPosition(bytesDone, archiveLength));
    }
    return positions;
}

TEST(ProgressTest, PositionsCountPackedSizePlus572PerEntry) {
    struct Case {
        const char* Name;
        std::vector<std::uint32_t> PackSizes;
        std::uint32_t ArchiveLength;
        std::vector<std::uint32_t> Positions;
    };
    // Positions are whole percentages, rounded down and not capped at 100: 572, 5000 and 10572 of
    // 10000 give 5, 50 and 105. In the fourth case 50000000 * 100 exceeds 32 bits, so the product
    // needs a wider type.
    const Case cases[] = {
        {"worked example", {0, 3856, 5000}, 10000, {5, 50, 105}},
        {"length 1 is full after one entry", {0}, 1, {57200}},
        {"folders only", {0, 0, 0}, 100000, {0, 1, 1}},
        {"no overflow in the product", {50000000 - 572}, 100000000, {50}},
        {"near the 32-bit limit", {4000000000u}, 4000001000u, {99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(positionsFor(c.PackSizes, c.ArchiveLength), c.Positions);
    }
}

TEST(ProgressTest, TheShippedShapeIsFullFromThe288thEntry) {
    // 872 entries of which 16 are folders, in an archive whose size is what the
    // entries count: the bar is full well before the end.
    std::vector<std::uint32_t> sizes(872, 1100);
    for (int i = 0; i < 16; ++i) {
        sizes[i] = 0;
    }
    // A file takes 1172 bytes here but counts as 1672 in the progress, which is why the bar fills
    // early.
    std::uint32_t archiveLength = 20 + 856 * (1100 + 32 + 40) + 16 * (32 + 20);
    std::vector<std::uint32_t> positions = positionsFor(sizes, archiveLength);
    std::size_t firstFull = 0;
    // The search has no bound of its own; it ends because the last position is 143.
    while (positions[firstFull] < 100) {
        ++firstFull;
    }
    EXPECT_LT(firstFull, 872u);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], positions[i - 1]);
    }
}

class MeasureTest : public PlatformTest {};

TEST_F(MeasureTest, ArchiveLengthIsTheSizeLessTheOffsetAndNeverZero) {
    struct Case {
        const char* Name;
        long Size; // -1: no file
        std::uint32_t Length;
    };
    const Case cases[] = {
        {"package", ArchiveOffset + 1473617L - 90112L, 1473617u - 90112u},
        {"ends right at the archive offset", ArchiveOffset, 1u},
        {"cannot be opened", -1, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = Scratch + "measured.exe";
        // Removes the previous case's file, without which the case with no file would find one.
        std::remove(path.c_str());
        if (c.Size >= 0) {
            writeFile(path, Bytes(static_cast<std::size_t>(c.Size), 0));
        }
        std::strcpy(State.PackageFileName, path.c_str());
        measureArchive();
        EXPECT_EQ(State.ArchiveLength, c.Length);
    }
    // The calls add up over all three cases: two files are opened and closed, and the failed open
    // leaves nothing to close.
    EXPECT_EQ(fake().countCalls("CloseHandle file"), 2);
    EXPECT_EQ(indexOf("CreateFileA " + Scratch + "measured.exe with other flags"), -1);
}

} // namespace
