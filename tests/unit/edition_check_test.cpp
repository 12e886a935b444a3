/*
 * Checks the test that tells the Russian edition by its folder name, and the warning shown when it
 * fails. isRussianEdition gets plain 8-bit paths and needs no platform; confirmEdition reads the
 * path from State, and the double records its boxes and key queries. A passing path goes on
 * silently, while a failing one brings up a box and then depends on the Shift key.
 */
#include "test_support.h"

#include <cstring>

#include "location/edition_check.h"

namespace {

// Тарвены in Windows-1251, and in code page 866.
const std::string Title = "\xD2\xE0\xF0\xE2\xE5\xED\xFB";
// The same name in other bytes. It must not pass, because the title is compared in Windows-1251
// alone.
const std::string TitleInOem = "\x92\xA0\xE0\xA2\xA5\xAD\xEB";

TEST(EditionTest, PassesOnlyWhenABackslashAfterTheFirstByteIsFollowedByTheTitle) {
    struct Case {
        std::string Path;
        int Passes;
    };
    // The title need only begin right after a backslash, so Gold, X or a subfolder may follow it.
    // The backslash may not be the path's first byte: with two in front of the title the second
    // stands at index 1 and passes, while a single one stands at index 0 and fails.
    const Case cases[] = {
        {"C:\\Games\\" + Title, 1},
        {"C:\\Games\\" + Title + "\\", 1},
        {"C:\\" + Title, 1},
        {"C:\\Games\\" + Title + " Gold", 1},
        {"C:\\Games\\" + Title + "X", 1},
        {"D:\\" + Title + "\\English", 1},
        {"\\\\" + Title, 1},
        {"\\" + Title, 0},
        {Title, 0},
        {Title + "\\Data", 0},
        {"C:\\Games\\\xF2\xE0\xF0\xE2\xE5\xED\xFB", 0}, // lower-case first letter
        {"C:\\Games\\" + TitleInOem, 0},
        {"C:\\Games\\Tarvens", 0},
        {"C:\\Games\\" + Title.substr(0, 6), 0},
        {"C:\\Games\\" + Title.substr(0, 1), 0},
        {"C:\\Games\\", 0},
        {"\\", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(isRussianEdition(c.Path.c_str()), c.Passes);
    }
}

TEST(EditionTest, NeverReadsPastTheEndOfAPathThatStopsMidTitle) {
    // Each prefix of "\Тарвены" at the very end of an exactly sized heap block:
    // AddressSanitizer reports any read past its NUL.
    for (std::size_t kept = 0; kept <= Title.size(); ++kept) {
        std::string path = "C:\\" + Title.substr(0, kept);
        // The block holds the path and its NUL with nothing to spare: 3 + 7 + 1 = 11 bytes for the
        // whole title. A std::string may keep spare capacity, where a read too far would go
        // unnoticed.
        char* block = new char[path.size() + 1];
        std::memcpy(block, path.c_str(), path.size() + 1);
        EXPECT_EQ(isRussianEdition(block), kept == Title.size() ? 1 : 0);
        delete[] block;
    }
}

class ConfirmEditionTest : public PlatformTest {};

TEST_F(ConfirmEditionTest, APassingPathGoesOnWithoutABox) {
    std::strcpy(State.InstallPath.Ansi, ("C:\\Games\\" + Title).c_str());
    EXPECT_EQ(confirmEdition(), 1);
    EXPECT_TRUE(fake().Boxes.empty());
}

TEST_F(ConfirmEditionTest, AFailingPathWarnsAndGoesOnOnlyWithShiftDownAfterTheBox) {
    struct Case {
        short ShiftState;
        int Result;
    };
    // High bit: down now. Low bit alone: pressed since the last query, released.
    const Case cases[] = {
        {0, 0}, {1, 0}, {static_cast<short>(0x8000), 1}, {static_cast<short>(0x8001), 1}};
    for (const Case& c : cases) {
        // Each case expects exactly one box and looks up calls by position, so records of the case
        // before must go first. The state the case needs is then set again.
        resetPlatformDouble();
        State.LanguageIndex = 1;
        std::strcpy(State.InstallPath.Ansi, "C:\\Games\\Tarvens");
        // A pressed key shows in the high bit, so 0x8000 and 0x8001 pass while 1, a press already
        // over, does not.
        fake().AsyncShiftState = c.ShiftState;
        EXPECT_EQ(confirmEdition(), c.Result);
        ASSERT_EQ(fake().Boxes.size(), 1u);
        EXPECT_EQ(fake().Boxes[0].Flags, 0x10030u);
        EXPECT_EQ(fake().Boxes[0].Text,
                  "\xD2\xEE\xEB\xFC\xEA\xEE \xC4\xEB\xFF \xD0\xF3\xF1\xF1\xEA\xEE\xE9 "
                  "\xC2\xE5\xF0\xF1\xE8\xE8!");
        // The key must be asked for after the box has closed, so that the user can read the
        // warning before holding Shift.
        EXPECT_LT(indexOf("MessageBoxA " + fake().Boxes[0].Text), indexOf("GetAsyncKeyState 16"));
    }
}

} // namespace
