#include "test_support.h"

#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

using Texts = std::vector<std::string>;

const std::string GameFolder = "C:\\Games\\\xD2\xE0\xF0\xE2\xE5\xED\xFB";

class PatchDriverTest : public PlatformTest {
  public:
    void SetUp() override {
        PlatformTest::SetUp();
        Package = Scratch + "package.exe";
        Staged = Scratch + "unpack.dll";
        Bytes package(ArchiveOffset + 5000, 0);
        std::copy(LibrarySignature.begin(), LibrarySignature.end(),
                  package.begin() + ProgramImageSize);
        writeFile(Package, package);
        fake().CommandLine = "\"" + Package + "\" --ignored";
        installFakeLibrary(Staged);
        fake()
            .Registry["HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvens"]
                     ["InstallLocation"]
            .Bytes = GameFolder + '\0';
        FakeEntry entry;
        entry.PackSize = 10;
        fakeArchive().Entries = {entry, entry};
    }
    std::string Package;
    std::string Staged;
};

TEST_F(PatchDriverTest, ACompleteRunDeletesTheLibraryThenWritesTheShortcutAndReports) {
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_EQ(boxTexts(), (Texts{"Patch Tarvens?", "Patching Complete!"}));
    EXPECT_EQ(fake().Boxes[1].Flags, 0x10040u);
    EXPECT_FALSE(fileExists(Staged));
    EXPECT_EQ(fake().FreeLibraryCount, 1);
    EXPECT_LT(indexOf("InitCommonControls"), indexOf("DialogBoxParamA 101"));
    EXPECT_LT(indexOf("EndDialog 1"), indexOf("DeleteFileA " + Staged));
    EXPECT_LT(indexOf("DeleteFileA " + Staged), indexOf("CoInitialize"));
    EXPECT_LT(indexOf("Save"), indexOf("MessageBoxA Patching Complete!"));
    EXPECT_EQ(fakeArchive().OpenedName, Package);
}

TEST_F(PatchDriverTest, EveryOutcomeHasItsMessagesCleanUpAndExitStatus) {
    struct Case {
        const char* Name;
        std::function<void(PatchDriverTest&)> Arrange;
        int ExitStatus;
        Texts Boxes;
        bool StagedDeleted;
        int Released;
    };
    const Case cases[] = {
        {"staging failed: package not found under the first word",
         [](PatchDriverTest& t) {
             t.fake().CommandLine = t.Package.substr(0, t.Package.size() - 4);
         },
         1,
         {"'UnPack.dll' Not Found!"},
         false,
         0},
        {"staging failed: the staged file cannot be written",
         [](PatchDriverTest& t) { t.fake().FailWriteOpenOf = t.Staged; },
         1,
         {"'UnPack.dll' Not Found!"},
         false,
         0},
        {"library not loadable",
         [](PatchDriverTest& t) { t.fake().LoadableLibraries.clear(); },
         1,
         {"'UnPack.dll' Not Found!"},
         true,
         0},
        {"the user answers No",
         [](PatchDriverTest& t) { t.fake().BoxAnswers = {7}; },
         0,
         {"Patch Tarvens?"},
         true,
         1},
        {"the dialog ends with 0",
         [](PatchDriverTest&) { fakeArchive().Entries[1].ProcessResult = 12; },
         1,
         {"Patch Tarvens?", "Archive Damadged!"},
         true,
         1},
        {"the dialog cannot be created",
         [](PatchDriverTest& t) { t.fake().DialogCannotBeCreated = true; },
         1,
         {"Patch Tarvens?"},
         true,
         1},
        {"the shortcut cannot be written",
         [](PatchDriverTest& t) { t.fake().CoInitializeResult = 1; },
         0,
         {"Patch Tarvens?", "Patching Complete!"},
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        c.Arrange(*this);
        EXPECT_EQ(runPatch(nullptr), c.ExitStatus);
        EXPECT_EQ(boxTexts(), c.Boxes);
        EXPECT_EQ(fake().countCalls("DeleteFileA " + Staged), c.StagedDeleted ? 1 : 0);
        EXPECT_EQ(fake().FreeLibraryCount, c.Released);
        if (c.Released && c.StagedDeleted) {
            EXPECT_LT(indexOf("FreeLibrary"), indexOf("DeleteFileA " + Staged));
        }
        if (c.ExitStatus == 1) {
            EXPECT_EQ(fake().countCalls("CoInitialize"), 0);
        }
    }
}

TEST_F(PatchDriverTest, TheLanguageIsChosenBeforeTheFirstMessage) {
    for (bool stagingFails : {false, true}) {
        SCOPED_TRACE(stagingFails ? "staging failed" : "library not loadable");
        TearDown();
        SetUp();
        fake().OemCodePage = 866;
        fake().LoadableLibraries.clear();
        if (stagingFails) {
            fake().FailWriteOpenOf = Staged;
        }
        EXPECT_EQ(runPatch(nullptr), 1);
        ASSERT_EQ(fake().Boxes.size(), 1u);
        EXPECT_EQ(fake().Boxes[0].Text, "'UnPack.dll' \xCD\xE5 \xCD\xE0\xE9\xE4\xE5\xED!");
        EXPECT_EQ(fake().Boxes[0].Caption,
                  "\xC8\xF1\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF \xE4\xEB\xFF "
                  "\xD2\xE0\xF0\xE2\xE5\xED\xEE\xE2 1.02");
        EXPECT_EQ(fake().Boxes[0].Flags, 0x10010u);
    }
}

TEST_F(PatchDriverTest, TheQuestionHasYesAndNoAndAnyAnswerButNoGoesOn) {
    fake().BoxAnswers = {2};
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_EQ(fake().Boxes[0].Flags, 0x10024u);
    EXPECT_EQ(fakeArchive().Processed, 2);
}

} // namespace
