/*
 * Checks the program's messages against the table in texts.tsv: which language an OEM code page
 * selects, which bytes each text has, and what a message box is given. textsData() loads the
 * table; the tests then set the fake platform's code page or State.LanguageIndex and compare the
 * results with it. The language index lives in the shared State, so chooseLanguage() has to run
 * after fake().OemCodePage is set and before texts are compared.
 */
#include "test_support.h"

#include <cstring>

#include "core/message_catalogue.h"
#include "data_tables.h"

namespace {

class CatalogueTest : public PlatformTest {};

// resources/texts.tsv: its languages (the columns after the first three, in order) and their
// rules, and its texts (the rows after the rules, in order).
struct TextsData {
    std::vector<std::string> Languages;
    DataRow OemCodePages;
    DataRow CodePage;
    std::vector<DataRow> Texts;
};

TextsData textsData() {
    DataTable table = readDataTable("texts.tsv");
    TextsData data;
    data.Languages.assign(table.Header.begin() + 3, table.Header.end());
    for (const DataRow& row : table.Rows) {
        const std::string& key = row.at("key");
        if (key == "oem code pages") {
            data.OemCodePages = row;
        } else if (key == "code page") {
            data.CodePage = row;
        } else if (key != "language") {
            // Table order is kept because the tests use a text's position as its MessageId value.
            // The "language" row is dropped, being neither a rule nor a text.
            data.Texts.push_back(row);
        }
    }
    return data;
}

TEST_F(CatalogueTest, EachLanguageIsChosenByItsOemCodePagesAndTheOtherByEveryOtherPage) {
    TextsData data = textsData();
    // A mismatch has to stop the test, as the loop below indexes Languages up to LanguageCount.
    ASSERT_EQ(static_cast<int>(data.Languages.size()), LanguageCount);
    std::vector<unsigned> named;
    int other = -1;
    for (int language = 0; language < LanguageCount; ++language) {
        const std::string& pages = data.OemCodePages.at(data.Languages[language]);
        if (pages == "other") {
            // This language claims no pages of its own, so it is tested after the loop, when named
            // holds the pages of the others.
            other = language;
            continue;
        }
        for (const std::string& page : blankSeparated(pages)) {
            SCOPED_TRACE(page);
            named.push_back(static_cast<unsigned>(std::stoul(page)));
            fake().OemCodePage = named.back();
            chooseLanguage();
            EXPECT_EQ(State.LanguageIndex, language);
        }
    }
    ASSERT_NE(other, -1);
    // Code pages no language names, Cyrillic ones among them, and none at all.
    for (unsigned page : {437u, 850u, 852u, 855u, 1251u, 20866u, 65001u, 0u}) {
        // A page that the table gives to a language would rightly not choose the fallback, so the
        // data may grow without breaking this list.
        if (std::find(named.begin(), named.end(), page) != named.end()) {
            continue;
        }
        SCOPED_TRACE(page);
        fake().OemCodePage = page;
        chooseLanguage();
        EXPECT_EQ(State.LanguageIndex, other);
    }
}

TEST_F(CatalogueTest, EveryTextIsTheDatasInItsLanguagesCodePage) {
    TextsData data = textsData();
    ASSERT_EQ(static_cast<int>(data.Texts.size()), MessageCount);
    for (int language = 0; language < LanguageCount; ++language) {
        const std::string& column = data.Languages[language];
        // The index is set directly, so a wrong choice in chooseLanguage() cannot disturb this
        // comparison.
        State.LanguageIndex = language;
        for (int message = 0; message < MessageCount; ++message) {
            SCOPED_TRACE(column + " " + data.Texts[message].at("key"));
            EXPECT_EQ(messageText(static_cast<MessageId>(message)),
                      inCodePage(data.Texts[message].at(column), data.CodePage.at(column)));
        }
    }
}

// The bytes are Windows-1251's where Russian is chosen: the ё of "Архив Повреждён!" is 0xB8.
TEST_F(CatalogueTest, RussianTextsAreWindows1251Bytes) {
    fake().OemCodePage = 866;
    chooseLanguage();
    EXPECT_NE(std::strchr(messageText(MessageId::ArchiveDamaged), '\xB8'), nullptr);
    // Sixteen characters at one byte each; in UTF-8 the 14 Cyrillic letters would take two bytes
    // each, 30 bytes in all.
    EXPECT_EQ(std::strlen(messageText(MessageId::ArchiveDamaged)), 16u);
}

TEST_F(CatalogueTest, EachKindOfBoxHasItsFlagsAndTheCaptionOfTheRunsLanguage) {
    struct Case {
        MessageKind Kind;
        unsigned Flags;
    };
    const Case cases[] = {{MessageKind::Error, 0x10010},
                          {MessageKind::Question, 0x10024},
                          {MessageKind::Information, 0x10040},
                          {MessageKind::Warning, 0x10030}};
    fake().OemCodePage = 866;
    chooseLanguage();
    for (const Case& c : cases) {
        // The answer is queued before the box is shown, and showMessage() must hand the same
        // number back.
        fake().BoxAnswers.push_back(7);
        EXPECT_EQ(showMessage(MessageId::PatchComplete, c.Kind), 7);
        const ShownBox& box = fake().Boxes.back();
        EXPECT_EQ(box.Flags, c.Flags);
        EXPECT_EQ(box.Caption, messageText(MessageId::Caption));
        EXPECT_EQ(box.Text, messageText(MessageId::PatchComplete));
    }
    // An owned box would be logged with this suffix; -1 means that no such entry exists.
    EXPECT_EQ(
        indexOf(std::string("MessageBoxA ") + messageText(MessageId::PatchComplete) + " owned"),
        -1);
}

} // namespace
