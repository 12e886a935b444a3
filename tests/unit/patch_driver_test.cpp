/*
 * Runs the whole patch driver against a platform double and a fake archive library, then judges it
 * by what it leaves behind: boxes shown, logged platform calls, the run's log, the exit status and
 * the game folder. A test arranges the double first, calls runPatch once, and only then reads the
 * results, as order is proved by comparing positions in the one call log. Tables of cases rebuild
 * the fixture for each row, so no row sees another's faults. The later tests cover the backup's
 * removal on its own thread, the check of a sealed package that runs beside the question, and the
 * choice of language.
 */
#include "driver_support.h"
#include "sealed_package.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "extract/run_record.h"
#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

// The successful path from end to end, told as a chain of positions in the call log: the dialog
// ends, the staged library is deleted, its folder is removed, COM is started for the shortcut, the
// shortcut is saved, and then the completion box shows.
TEST_F(PatchDriverTest, ACompleteRunDeletesTheLibraryThenWritesTheShortcutAndReports) {
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_EQ(boxTexts(), (Texts{Question, Complete}));
    // 0x10040 is MB_SETFOREGROUND (0x10000) with MB_ICONINFORMATION (0x40).
    EXPECT_EQ(fake().Boxes[1].Flags, 0x10040u);
    EXPECT_FALSE(fileExists(Staged));
    EXPECT_EQ(fake().FreeLibraryCount, 1);
    EXPECT_LT(indexOf("InitCommonControls"), indexOf("DialogBoxParamA 101"));
    EXPECT_LT(indexOf("EndDialog 1"), indexOf("DeleteFileW " + Staged));
    EXPECT_LT(indexOf("DeleteFileW " + Staged), indexOf("RemoveOpenedItem " + StagingFolder));
    EXPECT_LT(indexOf("RemoveOpenedItem " + StagingFolder), indexOf("CoInitialize"));
    EXPECT_LT(indexOf("Save"), indexOf("MessageBoxA " + Complete));
    EXPECT_EQ(fakeArchive().OpenedName, Package);
    // Compared with 0 because a call that was not made has no position and gives -1.
    EXPECT_GE(indexOf("LoadLibraryExW " + Staged), 0);
    // The package is held once, shared for reading only, to the end; its name is
    // opened again only to see which file it leads to, after each of the library's
    // two opens (the list pass and the extraction).
    EXPECT_EQ(countCallsStarting("CreateFileW " + Package), 3);
    // Of the three opens counted above, exactly one is the lasting hold; the other two must not
    // carry the same sharing text.
    EXPECT_EQ(fake().countCalls("CreateFileW " + Package + " sharing reads"), 1);
    // indexOf gives one position for a call, but a file handle is closed many times in a run, so
    // the log is scanned and each later match overwrites the earlier one to leave the last.
    std::vector<std::string> calls = fake().calls();
    long lastClose = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        lastClose = calls[i] == "CloseHandle file" ? static_cast<long>(i) : lastClose;
    }
    // If the last file handle closed before the box, the package would no longer be held while the
    // player still sees the run going on.
    EXPECT_GT(lastClose, indexOf("MessageBoxA " + Complete));
    expectNothingStagedLeft();
}

// One row per way a run can end, each with the cleaning up it must cause. The last three booleans
// and counts of a row follow how far the run came: nothing made, folder made, file made, library
// loaded.
TEST_F(PatchDriverTest, EveryOutcomeHasItsMessagesCleanUpAndExitStatus) {
    struct Case {
        const char* Name;
        std::function<void(PatchDriverTest&)> Arrange;
        int ExitStatus;
        Texts Boxes;
        // The staged file came to exist, even part-written, so exactly one DeleteFileW of it is
        // expected; with false, none may be tried.
        bool FileMade;
        // Likewise for the staging folder. It can be true with FileMade false, as when the folder
        // is made but the file in it cannot be opened for writing.
        bool FolderMade;
        // How many times FreeLibrary must be called: 1 as soon as a module was loaded, even one
        // that is then refused, and 0 if the load itself failed.
        int Released;
        // Words a line of the run's log holds: for a failure, its cause.
        const char* Logged;
    };
    const Case cases[] = {
        {"staging failed: package not found under the first word",
         [](PatchDriverTest& t) {
             // Drops the path's last four characters, so the command line leads to a name where no
             // file lies.
             t.fake().CommandLine = t.Package.substr(0, t.Package.size() - 4);
         },
         1,
         {NotFound},
         false,
         false,
         0,
         "cause: the package's own file cannot be opened"},
        {"staging failed: the staged file cannot be written",
         [](PatchDriverTest& t) { t.fake().FailWriteOpenOf = t.Staged; },
         1,
         {NotFound},
         false,
         true,
         0,
         "cause: the library cannot be written to "},
        {"staging failed: the staged file written part-way",
         [](PatchDriverTest& t) { t.fake().WriteLimit = 100; },
         1,
         {NotFound},
         true,
         true,
         0,
         "cause: the library could not be written whole to "},
        {"staging failed: no random name",
         [](PatchDriverTest& t) { t.fake().RandomFails = true; },
         1,
         {NotFound},
         false,
         false,
         0,
         "cause: no folder of the run's own can be made in "},
        {"a package without a library image",
         [](PatchDriverTest& t) {
             // A package with image headers for the program but none for a library behind it. The
             // ten bytes past ArchiveOffset keep the file long enough to reach the archive's
             // place.
             Bytes bare(ArchiveOffset + 10, 0);
             writeImageHeaders(bare, 0, ProgramImageSize, false);
             writeFile(t.Package, bare);
             // The started program has to be taken from the same bytes, or the run would end
             // earlier, at the check that the file is the program that was started.
             startProgramFrom(bare);
         },
         1,
         {NotFound},
         false,
         false,
         0,
         "cause: the package holds no library image"},
        {"another package at the package's path since the start",
         [](PatchDriverTest& t) {
             // One bit inside the program is changed and startProgramFrom is left out on purpose:
             // the file now differs from what is running, though its size is the same.
             Bytes other = readFile(t.Package);
             other[0x300] ^= 1;
             writeFile(t.Package, other);
         },
         1,
         {"Archive Damadged!"},
         false,
         false,
         0,
         "cause: the file at the package's name is not the program that was started"},
        {"the file at the package's path cut inside the program",
         [](PatchDriverTest& t) {
             // 1000 bytes end inside the program image, so the comparison with the started program
             // meets a short file and not merely a different byte.
             Bytes cut = readFile(t.Package);
             cut.resize(1000);
             writeFile(t.Package, cut);
         },
         1,
         {"Archive Damadged!"},
         false,
         false,
         0,
         "cause: the file at the package's name is not the program that was started"},
        {"the loaded module is another file's",
         [](PatchDriverTest& t) {
             // The hook runs between the staging and the load, the one moment when the file on
             // disk can differ from what the driver wrote. The module does load, which is why this
             // row expects one release and a deleted file.
             t.fake().BeforeLoad = [](const std::string& path) {
                 Bytes changed = readFile(path);
                 changed[700] ^= 1;
                 writeFile(path, changed);
             };
         },
         1,
         {NotFound},
         true,
         true,
         1,
         "cause: the library loaded is not the one staged"},
        {"library not loadable",
         [](PatchDriverTest& t) { t.fake().LoadableLibraries.clear(); },
         1,
         {NotFound},
         true,
         true,
         0,
         "did not load, or lacks an entry point"},
        {"the user answers No",
         [](PatchDriverTest& t) { t.fake().BoxAnswers = {7}; },
         0,
         {Question},
         true,
         true,
         1,
         "cause: the player answered No"},
        {"an entry's data is damaged",
         [](PatchDriverTest&) { fakeArchive().Entries[1].ProcessResult = 12; },
         1,
         {Question, "Archive Damadged!"},
         true,
         true,
         1,
         WorkersOwn},
        {"an entry cannot be written",
         [](PatchDriverTest&) { fakeArchive().Entries[1].ProcessResult = 16; },
         1,
         {Question, "Cannot Write Tarvens Files! Check Free Space and Close the Game."},
         true,
         true,
         1,
         WorkersOwn},
        {"the archive cannot be opened",
         [](PatchDriverTest&) { fakeArchive().OpenGivesHandle = false; },
         1,
         {Question, "Archive Damadged!"},
         true,
         true,
         1,
         "cause: the library gave no handle for the archive"},
        {"no game folder, the picker cancelled",
         [](PatchDriverTest& t) { t.fake().Registry.clear(); },
         1,
         {Question, "Tarvens Installation Not Found!"},
         true,
         true,
         1,
         "cause: the folder picker was cancelled"},
        {"another edition, Shift not held",
         [](PatchDriverTest& t) {
             // The folder must exist, for a registered path that leads nowhere would end in
             // another message. It has nothing in it that marks the Russian edition.
             std::filesystem::create_directory(t.Scratch + "Tarvens");
             // The value's bytes end in a NUL, as a registry string is stored with its terminator.
             t.fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes =
                 t.Scratch + "Tarvens" + '\0';
         },
         1,
         {Question, "Russian Version Only!"},
         true,
         true,
         1,
         " is not the Russian edition's folder"},
        {"Cancel during an entry",
         [](PatchDriverTest&) {
             // Cancel is pressed from inside the first entry's processing, so the worker is surely
             // busy when the request comes.
             fakeArchive().Entries[0].DuringProcess = [] { pressCancelAndWait(); };
         },
         1,
         {Question},
         true,
         true,
         1,
         "cause: the player cancelled"},
        {"no worker thread",
         [](PatchDriverTest& t) { t.fake().CreateThreadFails = true; },
         1,
         {Question},
         true,
         true,
         1,
         "cause: the extraction worker's thread cannot be started"},
        {"the dialog cannot be created",
         [](PatchDriverTest& t) { t.fake().DialogCannotBeCreated = true; },
         1,
         {Question},
         true,
         true,
         1,
         "cause: the patch dialog could not be made"},
        {"the shortcut cannot be written",
         [](PatchDriverTest& t) { t.fake().CoInitializeResult = 1; },
         0,
         {Question, Complete},
         true,
         true,
         1,
         "no shortcut: COM cannot be had"},
        {"not elevated",
         [](PatchDriverTest& t) { t.fake().Elevated = false; },
         0,
         {Question, Complete},
         true,
         true,
         1,
         "end: completed, exit status 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // GoogleTest has already called SetUp for the test body and will call TearDown after it,
        // so each row first takes the old fixture down and then builds a new one; this order keeps
        // the calls paired.
        TearDown();
        SetUp();
        c.Arrange(*this);
        EXPECT_EQ(runPatch(nullptr), c.ExitStatus);
        EXPECT_EQ(boxTexts(), c.Boxes);
        EXPECT_EQ(fake().countCalls("DeleteFileW " + Staged), c.FileMade ? 1 : 0);
        EXPECT_EQ(fake().countCalls("RemoveOpenedItem " + StagingFolder), c.FolderMade ? 1 : 0);
        EXPECT_EQ(fake().FreeLibraryCount, c.Released);
        if (c.Released && c.FileMade) {
            // Windows will not delete the file of a module that is still loaded, so the release
            // has to come first.
            EXPECT_LT(indexOf("FreeLibrary"), indexOf("DeleteFileW " + Staged));
        }
        if (c.ExitStatus == 1) {
            // COM is started for the shortcut alone, and a failed run must not come to write one.
            EXPECT_EQ(fake().countCalls("CoInitialize"), 0);
        }
        if (c.FolderMade) {
            // An elevated run shuts its folder to all but administrators and the system; without
            // elevation that would lock out the run itself, so the current user gets it. The at()
            // throws if the folder was made without being recorded as private.
            EXPECT_EQ(fake().PrivateFolders.at(StagingFolder),
                      fake().Elevated ? platform::FolderAccess::AdministratorsAndSystem
                                      : platform::FolderAccess::CurrentUser);
        }
        expectNothingStagedLeft();
        // Completed rows end with an empty game folder too, so a forgotten journal or backup would
        // show here.
        EXPECT_EQ(snapshot(Game.Host), Tree{});
        // The package is no longer held.
        EXPECT_EQ(State.Package, nullptr);
        // Every failure the driver or the dialog decides says why; a success has no cause.
        if (c.Logged != WorkersOwn) {
            EXPECT_NE(logIndexOf(c.Logged), -1) << c.Logged << "\n"
                                                << ::testing::PrintToString(fake().RunLog);
            bool caused = logIndexOf(" cause: ") != -1;
            // A cause is expected for exit status 1, and also where the question is the only box:
            // answering No ends with status 0 and still logs why. A run that completes without its
            // shortcut logs that, but not as a cause.
            EXPECT_EQ(caused, c.ExitStatus == 1 || c.Boxes == Texts{Question});
        }
    }
}

// The outcome may be found by the worker, by the dialog as it starts, or by neither, yet the box
// for it has to come from the thread that called runPatch. The dialog hands the outcome over as
// its end value, which is checked through the logged EndDialog call.
TEST_F(PatchDriverTest, EveryEndIsToldOnTheMainThreadOnceTheDialogIsGone) {
    struct Case {
        const char* Name;
        std::function<void(PatchDriverTest&)> Arrange;
        RunEnd End;
        std::string Box;
    };
    const Case cases[] = {
        {"completed", [](PatchDriverTest&) {}, RunEnd::Completed, Complete},
        {"damaged, found by the worker",
         [](PatchDriverTest&) { fakeArchive().Entries[1].ProcessResult = 12; }, RunEnd::Damaged,
         "Archive Damadged!"},
        {"a write failed, found by the worker",
         [](PatchDriverTest&) { fakeArchive().Entries[1].ProcessResult = 19; }, RunEnd::WriteFailed,
         "Cannot Write Tarvens Files! Check Free Space and Close the Game."},
        {"damaged, found as the dialog starts",
         [](PatchDriverTest&) { fakeArchive().OpenResult = 12; }, RunEnd::Damaged,
         "Archive Damadged!"},
        {"no game folder", [](PatchDriverTest& t) { t.fake().Registry.clear(); },
         RunEnd::InstallationNotFound, "Tarvens Installation Not Found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        c.Arrange(*this);
        EXPECT_EQ(runPatch(nullptr), reportOf(c.End).ExitStatus);
        // Asserted and not merely expected, since the next lines index the second box.
        ASSERT_EQ(fake().Boxes.size(), 2u);
        EXPECT_EQ(fake().Boxes[1].Text, c.Box);
        EXPECT_EQ(fake().Boxes[1].Thread, std::this_thread::get_id());
        long box = indexOf("MessageBoxA " + c.Box);
        EXPECT_LT(indexOf("EndDialog " + std::to_string(static_cast<int>(c.End))), box);
        if (c.End != RunEnd::Completed) {
            // A failure is told with the archive closed and the library released.
            EXPECT_LT(indexOf("FreeLibrary"), box);
        }
    }
}

// Once the run is committed the old files are only waste, and removing them should not delay the
// news. So the removal starts between the dialog's end and the box, and the main thread waits for
// it after the answer.
TEST_F(PatchDriverTest, TheBackupGoesOnAThreadWhileTheCompletionBoxShows) {
    patchWithFiles();
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_EQ(snapshot(Game.Host), (Tree{{"game.exe", "new"},
                                         {"keep.txt", "mine"},
                                         {"Data", FolderMark},
                                         {"Data/new.dat", "added"}}));
    long ended = indexOf("EndDialog 1");
    long box = indexOf("MessageBoxA " + Complete);
    std::vector<std::string> calls = fake().calls();
    long thread = -1;
    long waited = -1;
    // The scan starts at the dialog's end to skip the extraction worker's CreateThread, which lies
    // before it; the first one found from there is the clean-up's.
    for (long i = ended; i < static_cast<long>(calls.size()); ++i) {
        if (calls[i] == "CreateThread" && thread < 0) {
            thread = i;
        }
        if (calls[i] == "WaitForSingleObject" && i > box) {
            // Only waits after the box count, and the last one is kept; a wait before it would
            // mean the player was kept waiting.
            waited = i;
        }
    }
    EXPECT_GT(thread, ended);
    EXPECT_LT(thread, box);
    EXPECT_GT(waited, box);
}

TEST_F(PatchDriverTest, WhatTheCleanUpHasNotRemovedWhenTheBoxIsAnsweredGoesBeforeTheRunEnds) {
    patchWithFiles();
    std::string backup = inGame(BackupFolder);
    // The clean-up is held at its first removal until the main thread, the box answered,
    // has come to its end and looks at the clean-up's thread.
    fake().BeforeRemove = [this, backup](const std::string& path) {
        // Removals outside the backup, such as the staged library's, pass at once; holding one of
        // those could stop the main thread before it ever reaches the box.
        if (path.rfind(backup, 0) != 0) {
            return;
        }
        fake().BeforeRemove = nullptr;
        for (;;) {
            std::vector<std::string> calls = fake().calls();
            long box = -1;
            for (long i = 0; i < static_cast<long>(calls.size()); ++i) {
                // A fresh copy of the log is searched on each turn for a wait that comes after the
                // completion box, the sign that the main thread has begun to wait for this one.
                box = calls[i] == "MessageBoxA " + Complete ? i : box;
                if (box >= 0 && i > box && calls[i] == "WaitForSingleObject") {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_FALSE(pathExists(backup));
    EXPECT_FALSE(pathExists(inGame(JournalFile)));
    RunRecord record = {};
    EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::None);
    // The wait has to end because the clean-up finished, not because its time ran out, or the
    // checks above would depend on luck.
    EXPECT_EQ(fake().countCalls("WaitForSingleObject timed out"), 0);
}

// With no thread to be had, the removal is done on the main thread before the box, so the player
// waits a little but nothing is left over.
TEST_F(PatchDriverTest, WithoutAThreadTheBackupGoesBeforeTheCompletionBox) {
    patchWithFiles();
    // Threads run out once the worker is going.
    fakeArchive().Entries[1].DuringProcess = [] { platformDouble().CreateThreadFails = true; };
    bool backupGoneAtTheBox = false;
    std::string backup = inGame(BackupFolder);
    // Looks at the disk at the very moment the box shows; after runPatch returns, the backup would
    // be gone in either order.
    fake().OnBox = [&](const ShownBox& box) {
        if (box.Text == Complete) {
            backupGoneAtTheBox = !pathExists(backup);
        }
    };
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_TRUE(backupGoneAtTheBox);
    EXPECT_FALSE(pathExists(inGame(JournalFile)));
}

TEST_F(PatchDriverTest, AFailedRunLeavesTheGameFolderAsItWas) {
    patchWithFiles();
    // The second entry fails, so the first has already been processed and there is something to
    // undo.
    fakeArchive().Entries[1].ProcessResult = 19;
    Tree before = snapshot(Game.Host);
    EXPECT_EQ(runPatch(nullptr), 1);
    EXPECT_EQ(
        boxTexts(),
        (Texts{Question, "Cannot Write Tarvens Files! Check Free Space and Close the Game."}));
    EXPECT_EQ(snapshot(Game.Host), before);
    expectNothingStagedLeft();
}

// The archive's check runs on its own thread while the question is open. Answering No must end
// that check early instead of letting it read the archive through.
TEST_F(PatchDriverTest, TheCheckOfASealedPackageStartsAtOnceAndNoStopsIt) {
    SealedPackage package(3 * 1024 * 1024 + 17);
    writeFile(Package, package.File);
    // Atomic because it is set on the check's thread and read here; it proves the check was really
    // inside a read when the run stopped it.
    std::atomic<bool> held{false};
    // The check holds at its first archive read until the run stops it.
    holdArchiveReadsUntil([] { return State.ArchiveCheckStop.load() != 0; }, &held);
    fake().BoxAnswers = {7};
    EXPECT_EQ(runPatch(nullptr), 0);
    EXPECT_TRUE(held);
    EXPECT_EQ(State.ArchiveVerdict, ArchiveCheckStopped);
    // A null handle shows the check's thread was waited for and its handle given up, so it no
    // longer reads State after the run.
    EXPECT_EQ(State.ArchiveCheck, nullptr);
    EXPECT_LT(indexOf("CreateThread"), indexOf("CreatePrivateDirectoryW " + StagingFolder));
    EXPECT_EQ(fake().countCalls("WaitForSingleObject timed out"), 0);
    expectNothingStagedLeft();
}

// A damaged library is found while staging, before any question, and a damaged archive only after
// the question. In both the game folder must not have changed.
TEST_F(PatchDriverTest, ASealedPackageIsCheckedBeforeItsFilesAreWritten) {
    struct Case {
        const char* Name;
        std::function<void(SealedPackage&)> Damage;
        int ExitStatus;
        Texts Boxes;
        // Words a line of the run's log holds.
        const char* Logged;
    };
    const Case cases[] = {
        {"whole", [](SealedPackage&) {}, 0, {Question, Complete}, "the archive is the seal's"},
        {"a damaged archive",
         [](SealedPackage& p) { p.File[ArchiveOffset + 7] ^= 1; },
         1,
         {Question, "Archive Damadged!"},
         "cause: the archive's SHA-256 is not the seal's"},
        {"a damaged library",
         [](SealedPackage& p) { p.File[ProgramImageSize + 9] ^= 1; },
         1,
         {NotFound},
         "cause: the library region's SHA-256 is not the seal's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        patchWithFiles();
        Tree before = snapshot(Game.Host);
        SealedPackage package(4000);
        // The damage is done after the package was sealed, so the seal still holds the digests of
        // the whole bytes and the one changed bit makes them differ.
        c.Damage(package);
        writeFile(Package, package.File);
        EXPECT_EQ(runPatch(nullptr), c.ExitStatus);
        EXPECT_EQ(boxTexts(), c.Boxes);
        if (c.ExitStatus != 0) {
            EXPECT_EQ(snapshot(Game.Host), before);
        }
        EXPECT_NE(logIndexOf(c.Logged), -1) << c.Logged;
        EXPECT_EQ(State.ArchiveCheck, nullptr);
        expectNothingStagedLeft();
    }
}

// Both failures come before the question, so theirs is the first box of the run; its text and
// caption show whether the language was already set by then.
TEST_F(PatchDriverTest, TheLanguageIsChosenBeforeTheFirstMessage) {
    for (bool stagingFails : {false, true}) {
        SCOPED_TRACE(stagingFails ? "staging failed" : "library not loadable");
        TearDown();
        SetUp();
        // 866 is the Russian OEM code page, which makes the run pick the texts compared below.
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
        // 0x10010 is MB_SETFOREGROUND with MB_ICONERROR (0x10).
        EXPECT_EQ(fake().Boxes[0].Flags, 0x10010u);
    }
}

TEST_F(PatchDriverTest, TheQuestionHasYesAndNoAndAnyAnswerButNoGoesOn) {
    // 2 is IDCANCEL, what a message box gives when it is closed without a choice between its
    // buttons; only IDNO (7) stops the run.
    fake().BoxAnswers = {2};
    EXPECT_EQ(runPatch(nullptr), 0);
    // 0x10024 is MB_SETFOREGROUND (0x10000), MB_ICONQUESTION (0x20) and MB_YESNO (4) together.
    EXPECT_EQ(fake().Boxes[0].Flags, 0x10024u);
    EXPECT_EQ(fakeArchive().Processed, 2);
}

} // namespace
