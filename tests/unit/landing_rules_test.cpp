#include <algorithm>

#include <fstream>

#include "case_tables.h"
#include "core/landing_rules.h"
#include "extract/patch_targets.h"

namespace {

// The program lands each name of the table where the table says (through
// src/extract's landingName, which spans the two rooms), and gives the reason
// the assembler refuses it with.
TEST(LandingRulesTest, TheSharedTableHoldsForTheProgram) {
    std::vector<Row> rows = table("landing_cases.tsv");
    EXPECT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row[0]);
        std::u16string stored = cell(row[0]);
        char16_t name[EntryNameRoom];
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
        char16_t landed[EntryNameRoom];
        Landing landing = landEntry(stored.data(), stored.size(), landed, EntryNameRoom);
        EXPECT_EQ(landingFaultKey(landing.Fault), row[2]);
        EXPECT_EQ(changesOnLanding(landing.Fault), row[1] == "refused");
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

// Every name of resources/device_names.txt, in any case, with an extension and in a folder,
// is a device; with one more letter it is a name like any other.
TEST(LandingRulesTest, EveryListedDeviceNameIsRefusedInAnyCaseAndWithAnyExtension) {
    std::ifstream in(std::string(TARVENS_RESOURCES) + "/device_names.txt");
    ASSERT_TRUE(in.good());
    int names = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        ++names;
        std::u16string device = utf16(line);
        std::u16string lower = device;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; });
        for (const std::u16string& stored :
             {device, lower + u".txt", u"Data\\" + device + u" .cfg.bak", lower + u"\\x"}) {
            SCOPED_TRACE(line);
            char16_t landed[EntryNameRoom];
            EXPECT_EQ(landEntry(stored.data(), stored.size(), landed, EntryNameRoom).Fault,
                      LandingFault::DeviceName);
        }
        std::u16string longer = device + u"x";
        char16_t landed[EntryNameRoom];
        EXPECT_EQ(landEntry(longer.data(), longer.size(), landed, EntryNameRoom).Fault,
                  LandingFault::None);
    }
    EXPECT_GT(names, 0);
}

} // namespace
