#include "test_support.h"

#include <cstring>

#include "core/message_catalogue.h"

namespace {

class CatalogueTest : public PlatformTest {};

TEST_F(CatalogueTest, OnlyCodePage866SelectsRussian) {
    for (unsigned page : {866u, 437u, 850u, 855u, 1251u, 20866u, 0u}) {
        SCOPED_TRACE(page);
        fake().OemCodePage = page;
        chooseLanguage();
        EXPECT_EQ(State.LanguageIndex, page == 866 ? 1 : 0);
    }
}

TEST_F(CatalogueTest, TextsInBothLanguagesAsTheUserSeesThem) {
    struct Case {
        MessageId Id;
        const char* English;
        const char* Russian; // Windows-1251
    };
    const Case cases[] = {
        {MessageId::Caption, "Tarvens Patch v.1.02",
         "\xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF \xE4\xEB\xFF "
         "\xD2\xE0\xF0\xE2\xE5\xED\xEE\xE2 1.02"},
        {MessageId::LibraryNotFound, "'UnPack.dll' Not Found!",
         "'UnPack.dll' \xCD\xE5 \xCD\xE0\xE9\xE4\xE5\xED!"},
        {MessageId::ConfirmPatch, "Patch Tarvens?",
         "\xC2\xED\xE5\xF1\xF2\xE8 \xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF?"},
        {MessageId::PatchComplete, "Patching Complete!",
         "\xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF \xC2\xED\xE5\xF1\xE5\xED\xFB!"},
        {MessageId::ArchiveDamaged, "Archive Damadged!",
         "\xC0\xF0\xF5\xE8\xE2 \xCF\xEE\xE2\xF0\xE5\xE6\xE4\xB8\xED!"},
        {MessageId::SelectLocation, "Select Tarvens Location Path!",
         "\xD3\xEA\xE0\xE6\xE8\xF2\xE5 \xCF\xF3\xF2\xFC \xEA \xD2\xE0\xF0\xE2\xE5\xED\xE0\xEC!"},
        {MessageId::InstallationNotFound, "Tarvens Installation Not Found!",
         "\xD2\xE0\xF0\xE2\xE5\xED\xFB \xCD\xE5 \xCD\xE0\xE9\xE4\xE5\xED\xFB!"},
        {MessageId::WriteFailed, "Cannot Write Tarvens Files! Check Free Space and Close the Game.",
         "\xCD\xE5 \xD3\xE4\xE0\xB8\xF2\xF1\xFF \xC7\xE0\xEF\xE8\xF1\xE0\xF2\xFC "
         "\xD4\xE0\xE9\xEB\xFB "
         "\xD2\xE0\xF0\xE2\xE5\xED\xEE\xE2! \xCF\xF0\xEE\xE2\xE5\xF0\xFC\xF2\xE5 "
         "\xCC\xE5\xF1\xF2\xEE "
         "\xED\xE0 \xC4\xE8\xF1\xEA\xE5 \xE8 \xC7\xE0\xEA\xF0\xEE\xE9\xF2\xE5 \xC8\xE3\xF0\xF3."},
        {MessageId::RussianVersionOnly, "Russian Version Only!",
         "\xD2\xEE\xEB\xFC\xEA\xEE \xC4\xEB\xFF \xD0\xF3\xF1\xF1\xEA\xEE\xE9 "
         "\xC2\xE5\xF0\xF1\xE8\xE8!"},
    };
    for (const Case& c : cases) {
        State.LanguageIndex = 0;
        EXPECT_STREQ(messageText(c.Id), c.English);
        State.LanguageIndex = 1;
        EXPECT_STREQ(messageText(c.Id), c.Russian);
    }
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
        fake().BoxAnswers.push_back(7);
        EXPECT_EQ(showMessage(MessageId::PatchComplete, c.Kind), 7);
        const ShownBox& box = fake().Boxes.back();
        EXPECT_EQ(box.Flags, c.Flags);
        EXPECT_EQ(box.Caption, messageText(MessageId::Caption));
        EXPECT_EQ(box.Text, messageText(MessageId::PatchComplete));
    }
    EXPECT_EQ(
        indexOf(std::string("MessageBoxA ") + messageText(MessageId::PatchComplete) + " owned"),
        -1);
}

} // namespace
