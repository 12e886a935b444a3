// The unattended run (/S) and the game folder /D= names, through the driver: no box, no
// dialog, no picker, no key asked for, and each end told by its own exit status alone.
#include "driver_support.h"

#include <filesystem>
#include <functional>

#include "platform/platform.h"

namespace {

const std::string Usage = "Usage: [/S] [/D=folder]  /S: no questions and no boxes, the exit "
                          "status tells the end. /D=: the game folder, last on the line.";

class PatchDriverUnattendedTest : public PatchDriverTest {
  public:
    // The package started with these switches behind its quoted name.
    void startWith(const std::u16string& switches) {
        fake().CommandLineWide = u"\"" + utf16(Package) + u"\" " + switches;
    }
    // A folder of the scratch folder: its host path, and its wide name as the program
    // gets it.
    std::pair<std::string, std::u16string> scratchFolder(const std::string& relative) {
        std::string host = Scratch + relative;
        std::filesystem::create_directories(host);
        return {host, Game.Wide.substr(0, Game.Wide.rfind(u'\\') + 1) + utf16(relative)};
    }
    // Nothing that needs someone at the screen was asked for.
    void expectNoWindow() {
        EXPECT_EQ(boxTexts(), Texts{});
        EXPECT_EQ(countCallsStarting("DialogBoxParamA"), 0);
        EXPECT_EQ(fake().InitCommonControlsCount, 0);
        EXPECT_EQ(countCallsStarting("SHBrowseForFolderA"), 0);
        EXPECT_EQ(countCallsStarting("GetAsyncKeyState"), 0);
        EXPECT_EQ(countCallsStarting("EndDialog"), 0);
    }
    std::string lastLogLine() {
        return fake().RunLog.empty() ? "" : fake().RunLog.back();
    }
};

// Every end /S can reach, in both languages: its exit status from the data, its cause in the
// log, the game folder as it was after every failure, and no window.
TEST_F(PatchDriverUnattendedTest, EachEndHasItsOwnExitStatusAndNoWindow) {
    struct Case {
        const char* Name;
        std::function<void(PatchDriverUnattendedTest&)> Arrange;
        RunEnd End;
        int ExitStatus;
        // Words a line of the run's log holds.
        const char* Logged;
    };
    const Case cases[] = {
        {"completed", [](PatchDriverUnattendedTest&) {}, RunEnd::Completed, 0,
         "game folder from the uninstall entry: "},
        {"the library not loadable",
         [](PatchDriverUnattendedTest& t) { t.fake().LoadableLibraries.clear(); },
         RunEnd::LibraryNotFound, 4, "cause: the staged library "},
        {"no uninstall entry, and no one to pick a folder",
         [](PatchDriverUnattendedTest& t) { t.fake().Registry.clear(); },
         RunEnd::InstallationNotFound, 5, "cause: no one is at the screen (/S) to pick"},
        {"another edition, Shift held all the while",
         [](PatchDriverUnattendedTest& t) {
             std::filesystem::create_directory(t.Scratch + "Tarvens");
             t.fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes =
                 t.Scratch + "Tarvens" + '\0';
             t.fake().AsyncShiftState = static_cast<short>(0x8000);
         },
         RunEnd::AnotherEdition, 6, " is not the Russian edition's folder"},
        {"the archive cannot be opened",
         [](PatchDriverUnattendedTest&) { fakeArchive().OpenGivesHandle = false; }, RunEnd::Damaged,
         7, "cause: the library gave no handle for the archive"},
        {"an entry's data damaged",
         [](PatchDriverUnattendedTest&) { fakeArchive().Entries[1].ProcessResult = 12; },
         RunEnd::Damaged, 7, "end: archive damaged"},
        {"an entry that cannot be written",
         [](PatchDriverUnattendedTest&) { fakeArchive().Entries[1].ProcessResult = 16; },
         RunEnd::WriteFailed, 8, "end: cannot write"},
        {"no thread for the worker",
         [](PatchDriverUnattendedTest& t) { t.fake().CreateThreadFails = true; },
         RunEnd::DialogFailed, 1, "cause: the extraction worker's thread cannot be started"},
    };
    for (unsigned page : {437u, 866u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (page == 866 ? ", Russian" : ", English"));
            TearDown();
            SetUp();
            patchWithFiles();
            fake().OemCodePage = page;
            c.Arrange(*this);
            startWith(u"/S");
            Tree before = snapshot(Game.Host);
            EXPECT_EQ(runPatch(nullptr), c.ExitStatus);
            EXPECT_EQ(reportOf(c.End).UnattendedExitStatus, c.ExitStatus);
            expectNoWindow();
            EXPECT_NE(logIndexOf(c.Logged), -1) << c.Logged << "\n"
                                                << ::testing::PrintToString(fake().RunLog);
            EXPECT_NE(logIndexOf("unattended (/S)"), -1);
            EXPECT_EQ(lastLogLine().substr(lastLogLine().find("end: ")),
                      std::string("end: ") + reportOf(c.End).Words + ", exit status " +
                          std::to_string(c.ExitStatus) + "\r\n");
            EXPECT_EQ(fake().StandardError, "");
            expectNothingStagedLeft();
            EXPECT_EQ(State.Package, nullptr);
            if (c.End == RunEnd::Completed) {
                EXPECT_EQ(snapshot(Game.Host), (Tree{{"game.exe", "new"},
                                                     {"keep.txt", "mine"},
                                                     {"Data", FolderMark},
                                                     {"Data/new.dat", "added"}}));
            } else {
                EXPECT_EQ(snapshot(Game.Host), before);
            }
            // Only a completed run goes on to the shortcut.
            EXPECT_EQ(logIndexOf("shortcut") != -1, c.End == RunEnd::Completed);
        }
    }
}

// With no box to read, the files the patch replaced go before the process ends, not on a
// thread the end does not wait for.
TEST_F(PatchDriverUnattendedTest, TheBackupGoesBeforeTheRunEnds) {
    patchWithFiles();
    startWith(u"/s");
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_FALSE(pathExists(inGame(BackupFolder)));
    EXPECT_FALSE(pathExists(inGame(JournalFile)));
}

// /D= names the game folder in place of the uninstall entry and the picker, with the same
// checks as any other; with a player at the screen too.
TEST_F(PatchDriverUnattendedTest, DNamesTheGameFolderInPlaceOfTheEntryAndThePicker) {
    struct Case {
        const char* Name;
        // The switches, with FOLDER for the wide name of the folder the case makes.
        std::u16string Switches;
        // Made in the scratch folder.
        std::string Folder;
        bool Registered;
        int ExitStatus;
        Texts Boxes;
        bool Patched;
        const char* Logged;
    };
    // Мои Игры\Тарвены
    const std::string spaced =
        "\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\x98\xD0\xB3\xD1\x80\xD1\x8B/" + TitleHost;
    const char* const given = "game folder from the command line's /D=: ";
    const char* const missing = "cause: the folder /D= names is not there: ";
    const Case cases[] = {
        {"no uninstall entry", u"/S /D=FOLDER", TitleHost, false, 0, {}, true, given},
        {"blanks and Cyrillic letters, unquoted",
         u"/S /D=FOLDER",
         spaced,
         false,
         0,
         {},
         true,
         given},
        {"blanks and Cyrillic letters, as Windows quotes an argument",
         u"/S \"/D=FOLDER\"",
         spaced,
         false,
         0,
         {},
         true,
         given},
        {"the uninstall entry names another folder",
         u"/S /D=FOLDER",
         spaced,
         true,
         0,
         {},
         true,
         given},
        {"a folder that is not there",
         u"/S /D=FOLDER\\Nowhere",
         TitleHost,
         true,
         5,
         {},
         false,
         missing},
        {"a folder without a root",
         u"/S /D=Games\\" + utf16(TitleHost),
         TitleHost,
         true,
         5,
         {},
         false,
         "cause: the folder /D= names is no full path: "},
        {"another edition's folder",
         u"/S /D=FOLDER",
         "Tarvens",
         true,
         6,
         {},
         false,
         " is not the Russian edition's folder"},
        {"a player at the screen",
         u"/D=FOLDER",
         spaced,
         false,
         0,
         {Question, Complete},
         true,
         given},
        {"a player at the screen, a folder that is not there: no picker",
         u"/D=FOLDER\\Nowhere",
         TitleHost,
         true,
         1,
         {Question, "Tarvens Installation Not Found!"},
         false,
         missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        std::pair<std::string, std::u16string> folder = scratchFolder(c.Folder);
        plant(folder.first, {{"keep.txt", "mine"}});
        patchWithFiles();
        if (!c.Registered) {
            fake().Registry.clear();
        }
        Tree registered = snapshot(Game.Host);
        std::u16string switches = c.Switches;
        std::size_t at = switches.find(u"FOLDER");
        if (at != std::u16string::npos) {
            switches.replace(at, 6, folder.second);
        }
        startWith(switches);
        EXPECT_EQ(runPatch(nullptr), c.ExitStatus);
        EXPECT_EQ(boxTexts(), c.Boxes);
        EXPECT_EQ(countCallsStarting("SHBrowseForFolderA"), 0);
        EXPECT_NE(logIndexOf(c.Logged), -1) << c.Logged << "\n"
                                            << ::testing::PrintToString(fake().RunLog);
        Tree after = snapshot(folder.first);
        EXPECT_EQ(after.count("Data/new.dat") == 1, c.Patched);
        EXPECT_EQ(after.count("keep.txt"), 1u);
        if (folder.first != Game.Host) {
            EXPECT_EQ(snapshot(Game.Host), registered);
        }
        expectNothingStagedLeft();
    }
}

// A line the program cannot read is refused before anything is staged or written: the usage
// in a box for a player, on the standard error stream with /S, exit 2 either way.
TEST_F(PatchDriverUnattendedTest, ABadCommandLineShowsTheUsageAndWritesNothing) {
    struct Case {
        const char* Name;
        std::u16string Switches;
        bool ErrorStream;
        Texts Boxes;
        std::string Written;
        const char* Logged;
    };
    const Case cases[] = {
        {"an unknown switch",
         u"/quiet",
         true,
         {Usage},
         "",
         "cause: the command line holds an argument the program does not take: /quiet"},
        {"an unknown switch with /S",
         u"/S /quiet",
         true,
         {},
         Usage + "\r\n",
         "cause: the command line holds an argument the program does not take: /quiet"},
        {"/S after the unknown switch",
         u"/X /S",
         true,
         {},
         Usage + "\r\n",
         "cause: the command line holds an argument the program does not take: /X"},
        {"/S twice",
         u"/S /S",
         true,
         {},
         Usage + "\r\n",
         "cause: the command line gives a switch twice: /S"},
        {"an empty /D=",
         u"/D=",
         true,
         {Usage},
         "",
         "cause: the command line's /D= names no folder"},
        {"/D= not last",
         u"/D=C:\\Games /S",
         true,
         {Usage},
         "",
         "cause: the command line's /D= is not last"},
        {"with /S and no error stream",
         u"/S /X",
         false,
         {},
         "",
         "no standard error stream to write the usage to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        patchWithFiles();
        Tree before = snapshot(Game.Host);
        fake().HasStandardError = c.ErrorStream;
        startWith(c.Switches);
        EXPECT_EQ(runPatch(nullptr), 2);
        EXPECT_EQ(boxTexts(), c.Boxes);
        if (!c.Boxes.empty()) {
            EXPECT_EQ(fake().Boxes[0].Flags, 0x10010u);
        }
        EXPECT_EQ(fake().StandardError, c.Written);
        EXPECT_NE(logIndexOf(c.Logged), -1) << c.Logged << "\n"
                                            << ::testing::PrintToString(fake().RunLog);
        EXPECT_NE(logIndexOf("end: bad command line, exit status 2"), -1);
        // Nothing staged, loaded or written, and the package not even held.
        EXPECT_EQ(countCallsStarting("CreatePrivateDirectoryW"), 0);
        EXPECT_EQ(countCallsStarting("LoadLibraryExW"), 0);
        EXPECT_EQ(countCallsStarting("CreateFileW"), 0);
        EXPECT_EQ(snapshot(Game.Host), before);
        expectNothingStagedLeft();
    }
}

// The usage is the run's language's, as every text is.
TEST_F(PatchDriverUnattendedTest, TheUsageIsInTheRunsLanguage) {
    fake().OemCodePage = 866;
    startWith(u"/S /X");
    EXPECT_EQ(runPatch(nullptr), 2);
    EXPECT_EQ(fake().StandardError.rfind("\xC7\xE0\xEF\xF3\xF1\xEA: [/S] [/D=", 0), 0u)
        << fake().StandardError;
}

} // namespace
