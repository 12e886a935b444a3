#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/case_fold.h"
#include "core/landing_rules.h"
#include "double/platform_double.h"
#include "extract/patch_targets.h"

namespace {

// A table cell as text: {U+XXXX} is that character, {N*c} N times c, {} nothing.
std::u16string cell(const std::string& text) {
    std::u16string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t open = text.find('{', at);
        std::size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            out += utf16(text.substr(at));
            break;
        }
        out += utf16(text.substr(at, open - at));
        std::string escape = text.substr(open + 1, close - open - 1);
        std::size_t star = escape.find('*');
        if (escape.compare(0, 2, "U+") == 0) {
            out += static_cast<char16_t>(std::stoul(escape.substr(2), nullptr, 16));
        } else if (star != std::string::npos) {
            out += std::u16string(std::stoul(escape.substr(0, star)),
                                  static_cast<char16_t>(escape[star + 1]));
        }
        at = close + 1;
    }
    return out;
}

using Row = std::vector<std::string>;

std::vector<Row> table(const std::string& file) {
    std::ifstream in(std::string(TARVENS_FIXTURES) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Row row;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
            row.push_back(line.substr(at, tab - at));
        }
        row.push_back(line.substr(at));
        EXPECT_EQ(row.size(), 3u) << line;
        if (row.size() == 3) {
            rows.push_back(row);
        }
    }
    return rows;
}

std::u16string folded(const std::u16string& name) {
    std::u16string out = name;
    std::transform(out.begin(), out.end(), out.begin(), foldCase);
    return out;
}

// The program lands each name of the table where the table says, and gives the
// reason the assembler refuses it with.
TEST(LandingRulesTest, TheSharedTableHoldsForTheProgram) {
    std::vector<Row> rows = table("landing_cases.tsv");
    EXPECT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row[0]);
        std::u16string stored = cell(row[0]);
        char16_t name[platform::PathBufferSize];
        std::fill(std::begin(name), std::end(name), u'#');
        int length = landingName(stored.c_str(), name);
        if (row[1] == "refused") {
            EXPECT_EQ(length, -1);
        } else {
            std::u16string lands = cell(row[1]);
            ASSERT_EQ(length, static_cast<int>(lands.size()));
            EXPECT_EQ(std::u16string(name, lands.size()), lands);
            EXPECT_EQ(name[length], u'\0');
        }
        char16_t landed[platform::PathBufferSize];
        Landing landing = landEntry(stored.data(), stored.size(), landed, platform::PathBufferSize);
        EXPECT_EQ(landingFaultKey(landing.Fault), row[2]);
        EXPECT_EQ(changesOnLanding(landing.Fault), row[1] == "refused");
    }
}

TEST(LandingRulesTest, NamesAreEqualButForCaseAsTheSharedTableSays) {
    std::vector<Row> rows = table("case_fold_cases.tsv");
    EXPECT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row[0] + " / " + row[1]);
        EXPECT_EQ(folded(cell(row[0])) == folded(cell(row[1])), row[2] == "same");
    }
}

// Against the simple rule for the ranges the game's names come from: a-z, the
// Latin-1 letters but for the division sign, Cyrillic's two blocks of 32 and 16.
TEST(LandingRulesTest, TheFoldUpperCasesLatinAndCyrillicOneUnitAtATime) {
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

TEST(LandingRulesTest, ANameLongerThanItsRoomWritesNothing) {
    std::u16string stored(8, u'n');
    char16_t name[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    Landing landing = landEntry(stored.data(), stored.size(), name, 8);
    EXPECT_EQ(landing.Fault, LandingFault::TooLong);
    EXPECT_EQ(name[0], u'#');
    landing = landEntry(stored.data(), 7, name, 8);
    EXPECT_EQ(landing.Fault, LandingFault::None);
    EXPECT_EQ(std::u16string(name), std::u16string(7, u'n'));
}

} // namespace
