/*
 * Runs the patch dialog against a fake archive library and a fake platform, and checks how each
 * run ends, what the progress bar is sent and in which order things are closed. A test arranges
 * entries, failures or a press of Cancel, runs the dialog to its end and then reads the platform's
 * call log. The worker and Cancel compete to claim the end: the first one decides the result, and
 * closing happens once.
 */
#include "patch_run_support.h"

namespace {

using Texts = std::vector<std::string>;

class PatchDialogTest : public PatchRunTest {};

TEST_F(PatchDialogTest, ACompleteRunDecodesEveryEntryForTheProgramToWriteAndEndsCompleted) {
    entries({0, 3856, 5000});
    EXPECT_EQ(runDialog(), static_cast<std::intptr_t>(RunEnd::Completed));

    FakeArchive& archive = fakeArchive();
    EXPECT_STREQ(archive.OpenedName.c_str(), State.PackageFileName);
    EXPECT_EQ(archive.OpenMode, 1u);
    EXPECT_EQ(archive.CommentBufferSize, 16384u);
    EXPECT_TRUE(archive.CommentBufferGiven);
    // The library only decodes: the program writes each file itself.
    EXPECT_EQ(archive.Destinations, Texts(3, ""));
    EXPECT_EQ(fake().countCalls("RARProcessFile 1"), 3);
    // The high word holds the upper limit 100 and the low word the lower limit 0.
    EXPECT_EQ(fake().ProgressRange, 100 << 16);
    EXPECT_EQ(fake().WindowTitle, "Tarvens Patch v.1.02");
    EXPECT_EQ(fake().CancelButtonText, messageText(MessageId::Cancel));
    // Each entry counts its packed size plus 572 bytes against a length of 10000: 572 gives 5,
    // 5000 gives 50 and 10572 gives 105. The closing 100 is sent on completion.
    EXPECT_EQ(fake().Positions, (std::vector<std::uint32_t>{5, 50, 105, 100}));
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
    EXPECT_LT(indexOf("PostMessageA PBM_SETPOS 100"), indexOf("RARCloseArchive"));
    EXPECT_LT(indexOf("PBM_SETPOS 100"), indexOf("EndDialog 1"));
    // The archive has to be closed first, because the function that closes it belongs to the
    // library being freed.
    EXPECT_LT(indexOf("RARCloseArchive"), indexOf("FreeLibrary"));
    EXPECT_LT(indexOf("FreeLibrary"), indexOf("CloseHandle thread"));
    EXPECT_LT(indexOf("CloseHandle thread"), indexOf("EndDialog 1"));
    EXPECT_LT(indexOf("SetWindowTextA Tarvens Patch v.1.02"), indexOf("CreateThread suspended"));
}

TEST_F(PatchDialogTest, EveryFailingWayOutEndsWithItsEndThenClosesOnce) {
    struct Case {
        // The first letter is more than a label: the title check at the end of the loop looks for
        // 'D'.
        const char* Name;
        std::function<void(PatchDialogTest&)> Arrange;
        RunEnd End;
        // The boxes the dialog itself shows: the edition's warning, a question;
        // every end is told by the driver once the dialog is gone.
        Texts Boxes;
        // These two tell expectClosedOnce() which closing steps to expect: an archive handle
        // exists even after an open error, and a thread handle only if the worker started.
        bool ArchiveOpen;
        bool WorkerStarted;
    };
    const Case cases[] = {
        {"A: no archive handle",
         [](PatchDialogTest&) { fakeArchive().OpenGivesHandle = false; },
         RunEnd::Damaged,
         {},
         false,
         false},
        {"A: a handle with an open error",
         [](PatchDialogTest&) { fakeArchive().OpenResult = 12; },
         RunEnd::Damaged,
         {},
         true,
         false},
        {"B: no game folder",
         [](PatchDialogTest& t) { t.fake().Registry.clear(); },
         RunEnd::InstallationNotFound,
         {},
         true,
         false},
        {"B: a game folder without an exact 8-bit name",
         [](PatchDialogTest& t) {
             std::filesystem::create_directory(t.Scratch + "Caf\xC3\xA9");
             // The name is given in wide form because é has no place in Windows-1251; the folder
             // does exist, so only its name can be the reason for the refusal.
             t.fake().Registry[UninstallKeyPath]["InstallLocation"].Wide =
                 utf16(t.Scratch + "Caf\xC3\xA9") + u'\0';
         },
         RunEnd::InstallationNotFound,
         {},
         true,
         false},
        {"C: edition refused",
         [](PatchDialogTest& t) {
             // The folder is really there, so the run gets past finding it and is stopped by the
             // edition check.
             std::filesystem::create_directory(t.Scratch + "Tarvens");
             t.fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes =
                 t.Scratch + "Tarvens" + '\0';
         },
         RunEnd::AnotherEdition,
         {"Russian Version Only!"},
         true,
         false},
        {"D: no worker thread",
         [](PatchDialogTest& t) { t.fake().CreateThreadFails = true; },
         RunEnd::DialogFailed,
         {},
         true,
         false},
        {"F: an entry fails",
         [](PatchDialogTest& t) {
             t.entries({0, 100, 200});
             fakeArchive().Entries[1].ProcessResult = 12;
         },
         RunEnd::Damaged,
         {},
         true,
         true},
        {"F: a damaged header after two entries",
         [](PatchDialogTest& t) {
             t.entries({0, 100});
             // Both entries succeed here; the error comes when the next header is read, and must
             // not pass for the normal end of the archive.
             fakeArchive().EndResult = 12;
         },
         RunEnd::Damaged,
         {},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        // Arrange comes after prepareRun(), whose settings it overrides, and before the snapshot,
        // so the folders it creates are not taken for leftovers.
        c.Arrange(*this);
        Tree before = snapshot(Scratch);
        EXPECT_EQ(runDialogEnd(), c.End);
        EXPECT_EQ(boxTexts(), c.Boxes);
        expectClosedOnce(c.ArchiveOpen, c.WorkerStarted);
        // Whatever stops the run leaves nothing behind.
        EXPECT_EQ(snapshot(Scratch), before);
        if (!c.Boxes.empty()) {
            // The warning is shown while the dialog is still running, before the library is
            // released.
            EXPECT_LT(indexOf("MessageBoxA " + c.Boxes[0]), indexOf("FreeLibrary"));
        }
        if (!c.WorkerStarted) {
            EXPECT_EQ(fakeArchive().Processed, 0);
        }
        // The title is set just before the worker starts, so only exit D has it.
        bool titled = c.WorkerStarted || c.Name[0] == 'D';
        EXPECT_EQ(fake().countCalls("SetWindowTextA Tarvens Patch v.1.02"), titled ? 1 : 0);
    }
}

TEST_F(PatchDialogTest, AFailingEntryKeepsTheBarAtTheLastExtractedEntry) {
    entries({0, 3856, 5000});
    fakeArchive().Entries[2].ProcessResult = 21;
    EXPECT_EQ(runDialogEnd(), RunEnd::Damaged);
    // No closing 100 follows, since that belongs to a completed run.
    EXPECT_EQ(fake().Positions, (std::vector<std::uint32_t>{5, 50}));
    // Two finished entries give 572 + 3856 + 572 = 5000; the failed third adds nothing.
    EXPECT_EQ(Work.BytesDone, 5000u);
}

TEST_F(PatchDialogTest, OnlyPositionsThatChangeTheBarAreSent) {
    struct Case {
        const char* Name;
        std::uint32_t ArchiveLength;
        std::vector<std::uint32_t> PackSizes;
        std::vector<std::uint32_t> Positions;
    };
    // With a length of 100000 the first entry gives 0, which is not sent, and repeats are skipped
    // as well. With a length of 1 the first entry gives 57200; the larger values after it are not
    // sent, as the bar is already full, but the final 100 still is.
    const Case cases[] = {
        // 0, 1, 1, 2, 2, 3, 4, 4, 5, 5 percent after each folder.
        {"repeated positions", 100000, std::vector<std::uint32_t>(10, 0), {1, 2, 3, 4, 5, 100}},
        {"past full", 1, {0, 0, 0}, {57200, 100}},
        {"the worked example", 10000, {0, 3856, 5000}, {5, 50, 105, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(c.ArchiveLength);
        for (std::uint32_t size : c.PackSizes) {
            FakeEntry entry;
            entry.PackSize = size;
            fakeArchive().Entries.push_back(entry);
        }
        EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
        EXPECT_EQ(fake().Positions, c.Positions);
        EXPECT_EQ(fakeArchive().Processed, static_cast<int>(c.PackSizes.size()));
    }
}

TEST_F(PatchDialogTest, AnEmptyArchiveIsCompleteAtOnce) {
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    // There are no entries to report, so only the position for completion is sent.
    EXPECT_EQ(fake().Positions, (std::vector<std::uint32_t>{100}));
}

TEST_F(PatchDialogTest, CancelDuringAnEntryStopsBeforeTheNextAndEndsCancelled) {
    entries({0, 100, 200, 300});
    // Cancel arrives in the middle of the second entry. That entry is still finished, which makes
    // two processed, and the third is never begun.
    fakeArchive().Entries[1].DuringProcess = [] { pressCancelAndWait(); };
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    EXPECT_EQ(fakeArchive().Processed, 2);
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
    // The worker may still be using the archive, so Cancel waits for it before closing.
    EXPECT_LT(indexOf("WaitForSingleObject"), indexOf("RARCloseArchive"));
}

TEST_F(PatchDialogTest, CancelTwiceClosesOnce) {
    entries({0, 100, 200});
    // The second press finds the end already claimed and must not start another round of closing.
    fakeArchive().Entries[0].DuringProcess = [] {
        pressCancelAndWait();
        pressCancelAndWait();
    };
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    EXPECT_EQ(fakeArchive().Processed, 1);
    expectClosedOnce(true, true);
}

TEST_F(PatchDialogTest, CancelAfterTheWorkerClaimedTheEndHasNoEffect) {
    entries({0, 100});
    fakeArchive().Entries[1].ProcessResult = 12;
    // Cancel comes once the worker's closing steps have begun.
    fakeArchive().OnClose = [] { pressCancelAndWait(); };
    EXPECT_EQ(runDialogEnd(), RunEnd::Damaged);
    EXPECT_TRUE(fake().Boxes.empty());
    // Waiting belongs to the path where Cancel claims the end. A wait here would be for a worker
    // that is itself busy closing.
    EXPECT_EQ(fake().countCalls("WaitForSingleObject"), 0);
    expectClosedOnce(true, true);
}

TEST_F(PatchDialogTest, AFailureAfterCancelClaimedEndsAsCancelled) {
    entries({0, 100, 200});
    fakeArchive().Entries[1].DuringProcess = [] { pressCancelAndWait(); };
    // The entry fails after Cancel has claimed the end, so the worker's error must not replace the
    // result.
    fakeArchive().Entries[1].ProcessResult = 12;
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
}

TEST_F(PatchDialogTest, CancelBeforeAnyWorkerDoesNothing) {
    fakeArchive().OpenGivesHandle = false;
    EXPECT_EQ(runDialogEnd(), RunEnd::Damaged);
    // The dialog has already ended without a worker, so a late Cancel command must not end it
    // again; the count stays at 1.
    patchDialogProcedure(nullptr, platform::WmCommand, platform::IdCancel, 0);
    EXPECT_EQ(fake().EndDialogCount, 1);
}

} // namespace
