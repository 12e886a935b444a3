#include <algorithm>

#include "case_tables.h"
#include "core/case_fold.h"

namespace {

std::u16string folded(const std::u16string& name) {
    std::u16string out = name;
    std::transform(out.begin(), out.end(), out.begin(), foldCase);
    return out;
}

TEST(CaseFoldTest, NamesAreEqualButForCaseAsTheSharedTableSays) {
    std::vector<Row> rows = table("case_fold_cases.tsv");
    EXPECT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row[0] + " / " + row[1]);
        EXPECT_EQ(folded(cell(row[0])) == folded(cell(row[1])), row[2] == "same");
    }
}

// Against the simple rule for the ranges the game's names come from: a-z, the
// Latin-1 letters but for the division sign, Cyrillic's two blocks of 32 and 16.
TEST(CaseFoldTest, TheFoldUpperCasesLatinAndCyrillicOneUnitAtATime) {
    for (char16_t c = 0; c < 0x0460; ++c) {
        char16_t expected = c;
        if ((c >= u'a' && c <= u'z') || (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) ||
            (c >= 0x0430 && c <= 0x044F)) {
            expected = static_cast<char16_t>(c - 0x20);
        } else if (c >= 0x0450 && c <= 0x045F) {
            expected = static_cast<char16_t>(c - 0x50);
        } else if (c == 0x00B5 || c == 0x00FF || (c >= 0x0100 && c < 0x0430)) {
            continue;
        }
        EXPECT_EQ(foldCase(c), expected) << std::hex << static_cast<int>(c);
    }
    // Upper case, and what has no upper case of one unit, stays.
    for (char16_t c : {u'A', u'Z', u'\u00C0', u'\u0410', u'\u00DF', u'\u212A', u'\uFB00', u'\u0390',
                       u'\uFFFF', static_cast<char16_t>(0xD800)}) {
        EXPECT_EQ(foldCase(c), c) << std::hex << static_cast<int>(c);
    }
}

} // namespace
