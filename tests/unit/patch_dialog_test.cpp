#include "patch_run_support.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/run_log.h"
#include "core/run_marks.h"

namespace {

using Texts = std::vector<std::string>;

class PatchDialogTest : public PatchRunTest {
  public:
    // The dialog's timer ticks between each two steps the worker counts, and at no
    // other time: the bar shows each position the worker reaches.
    void tickEveryStep() {
        fake().TimerTicksByItself = false;
        fakeArchive().BetweenSteps = tickAndWait;
    }
};

TEST_F(PatchDialogTest, ACompleteRunDecodesEveryEntryForTheProgramToWriteAndEndsCompleted) {
    entries({0, 3856, 5000});
    tickEveryStep();
    EXPECT_EQ(runDialog(), static_cast<std::intptr_t>(RunEnd::Completed));

    FakeArchive& archive = fakeArchive();
    EXPECT_STREQ(archive.OpenedName.c_str(), State.PackageFileName);
    EXPECT_EQ(archive.OpenMode, 1u);
    EXPECT_EQ(archive.CommentBufferSize, 16384u);
    EXPECT_TRUE(archive.CommentBufferGiven);
    // The library only decodes: the program writes each file itself.
    EXPECT_EQ(archive.Destinations, Texts(3, ""));
    EXPECT_EQ(fake().countCalls("RARProcessFile 1"), 3);
    EXPECT_EQ(fake().ProgressRange, 100 << 16);
    EXPECT_EQ(fake().WindowTitle, "Tarvens Patch v.1.02");
    EXPECT_EQ(fake().CancelButtonText, messageText(MessageId::Cancel));
    // 5, 50 and 105 after each entry: a count past the end is a full bar.
    EXPECT_EQ(fake().Positions, (std::vector<std::uint32_t>{5, 50, 100}));
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
    // The bar's timer runs from the worker's start to the end the worker posts.
    EXPECT_LT(indexOf("ResumeThread"), indexOf("SetTimer 1 30"));
    EXPECT_LT(indexOf("RARCloseArchive"), indexOf("KillTimer 1"));
    EXPECT_LT(indexOf("KillTimer 1"), indexOf("EndDialog 1"));
    EXPECT_LT(indexOf("PBM_SETPOS 100"), indexOf("EndDialog 1"));
    EXPECT_LT(indexOf("RARCloseArchive"), indexOf("FreeLibrary"));
    EXPECT_LT(indexOf("FreeLibrary"), indexOf("CloseHandle thread"));
    EXPECT_LT(indexOf("CloseHandle thread"), indexOf("EndDialog 1"));
    EXPECT_LT(indexOf("SetWindowTextA Tarvens Patch v.1.02"), indexOf("CreateThread suspended"));
}

TEST_F(PatchDialogTest, EveryFailingWayOutEndsWithItsEndThenClosesOnce) {
    struct Case {
        const char* Name;
        std::function<void(PatchDialogTest&)> Arrange;
        RunEnd End;
        // The boxes the dialog itself shows: the edition's warning, a question;
        // every end is told by the driver once the dialog is gone.
        Texts Boxes;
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
             t.fake().Registry[UninstallKeyPath]["InstallLocation"].Wide =
                 utf16(t.Scratch + "Caf\xC3\xA9") + u'\0';
         },
         RunEnd::InstallationNotFound,
         {},
         true,
         false},
        {"C: edition refused",
         [](PatchDialogTest& t) {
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
        c.Arrange(*this);
        Tree before = snapshot(Scratch);
        EXPECT_EQ(runDialogEnd(), c.End);
        EXPECT_EQ(boxTexts(), c.Boxes);
        expectClosedOnce(c.ArchiveOpen, c.WorkerStarted);
        // Whatever stops the run leaves nothing behind.
        EXPECT_EQ(snapshot(Scratch), before);
        if (!c.Boxes.empty()) {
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
    tickEveryStep();
    fakeArchive().Entries[2].ProcessResult = 21;
    EXPECT_EQ(runDialogEnd(), RunEnd::Damaged);
    EXPECT_EQ(fake().Positions, (std::vector<std::uint32_t>{5, 50}));
    EXPECT_EQ(Work.BytesDone, 5000u);
}

TEST_F(PatchDialogTest, OnlyPositionsThatChangeTheBarAreSent) {
    struct Case {
        const char* Name;
        std::uint32_t ArchiveLength;
        std::vector<std::uint32_t> PackSizes;
        std::vector<std::uint32_t> Positions;
    };
    const Case cases[] = {
        // 0, 1, 1, 2, 2, 3, 4, 4, 5, 5 percent after each folder.
        {"repeated positions", 100000, std::vector<std::uint32_t>(10, 0), {1, 2, 3, 4, 5, 100}},
        // 57,200 % after the first entry: full, and never sent again.
        {"past full", 1, {0, 0, 0}, {100}},
        {"the worked example", 10000, {0, 3856, 5000}, {5, 50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(c.ArchiveLength);
        tickEveryStep();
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

// The bar is pulled from the worker's count on the dialog's timer: each tick shows
// where the worker is at that moment, so the bar is never more than a tick behind
// and never replays positions it missed; the end, which comes after every position,
// shows the last one, full on success.
TEST_F(PatchDialogTest, EachTickShowsWhereTheWorkerIsAndTheEndShowsTheLast) {
    struct Case {
        const char* Name;
        // The steps (from 1: before each header read) at which the timer ticks; after
        // step k + 1, k entries of 10 % each are counted.
        std::set<int> TicksAt;
        bool LastFails;
        bool NoTimer;
        std::vector<std::uint32_t> Positions;
    };
    const Case cases[] = {
        {"a tick after every entry", {2, 3, 4, 5, 6}, false, false, {10, 20, 30, 40, 50, 100}},
        {"ticks after the second and the fourth entry", {3, 5}, false, false, {20, 40, 100}},
        {"a tick before the first entry moves nothing", {1}, false, false, {100}},
        {"no tick at all", {}, false, false, {100}},
        {"the last entry fails after a tick at the second", {3}, true, false, {20, 40}},
        {"no timer to be had", {2, 3}, false, true, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        // 428 bytes and the 572 each entry counts: a tenth of the archive each.
        entries({428, 428, 428, 428, 428});
        fakeArchive().Entries[4].ProcessResult = c.LastFails ? 21 : 0;
        fake().TimerTicksByItself = false;
        fake().SetTimerFails = c.NoTimer;
        int step = 0;
        std::vector<std::string> behind;
        fakeArchive().BetweenSteps = [&] {
            if (c.TicksAt.count(++step) == 0) {
                return;
            }
            tickAndWait();
            std::uint32_t worker = std::min(State.BarPosition.load(), FinalPosition);
            std::lock_guard<std::mutex> lock(fake().Mutex);
            std::uint32_t shown = fake().Positions.empty() ? 0 : fake().Positions.back();
            if (shown != worker && !c.NoTimer) {
                behind.push_back(std::to_string(shown) + " at " + std::to_string(worker));
            }
        };
        EXPECT_EQ(runDialogEnd(), c.LastFails ? RunEnd::Damaged : RunEnd::Completed);
        EXPECT_EQ(behind, std::vector<std::string>{});
        EXPECT_EQ(fake().Positions, c.Positions);
        EXPECT_LT(indexOf("PBM_SETPOS " + std::to_string(c.Positions.back())),
                  endedWith(c.LastFails ? RunEnd::Damaged : RunEnd::Completed));
        expectClosedOnce(true, true);
    }
}

// With the timer ticking by itself beside a worker that takes its time, the bar only
// goes up, never past full, and is full before the dialog ends.
TEST_F(PatchDialogTest, UnderARunningTimerTheBarOnlyRisesAndEndsFull) {
    for (int i = 0; i < 300; ++i) {
        FakeEntry entry;
        entry.PackSize = 30;
        entry.UnpSize = 4000;
        entry.Blocks = 4;
        fakeArchive().Entries.push_back(entry);
    }
    fakeArchive().BetweenSteps = [] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    const std::vector<std::uint32_t>& shown = fake().Positions;
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(fake().TimerTicks, 1);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
    EXPECT_EQ(shown.back(), FinalPosition);
    EXPECT_LT(indexOf("PBM_SETPOS 100"), endedWith(RunEnd::Completed));
    expectClosedOnce(true, true);
}

// On a busy machine the dialog's thread must get the processor when the player
// presses Cancel: the worker runs below normal priority from its first step, and gives
// up its turn after each step it counts, an entry or a block of one.
TEST_F(PatchDialogTest, TheWorkerRunsBelowNormalPriorityAndYieldsAfterEachStep) {
    entries({0, 100, 200});
    fakeArchive().Entries[2].UnpSize = 4000;
    fakeArchive().Entries[2].Blocks = 4;
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    EXPECT_EQ(fake().ThreadPriorities, std::vector<int>{platform::ThreadPriorityBelowNormal});
    EXPECT_LT(indexOf("CreateThread suspended"), indexOf("SetThreadPriority -1"));
    EXPECT_LT(indexOf("SetThreadPriority -1"), indexOf("ResumeThread"));
    EXPECT_EQ(fake().Yields, 3 + 4);
}

// The run's log marks when Cancel was handled and whether it won, when the last entry
// was written, when the worker stopped and when the undo ended: what support and the
// end-to-end tests judge a run's end by.
TEST_F(PatchDialogTest, TheLogMarksCancelTheLastEntryTheStopAndTheUndo) {
    // The press whose claim won is the run's cause of its end, and logged as one.
    const std::string cancelWon = std::string("cause: ") + MarkCancelStops;
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        RunEnd End;
        Texts Marks;
    };
    const Case cases[] = {
        {"a complete run", [] {}, RunEnd::Completed, {MarkLastEntryWritten}},
        {"an entry fails",
         [] { fakeArchive().Entries[1].ProcessResult = 12; },
         RunEnd::Damaged,
         {MarkFolderPutBack}},
        {"Cancel during an entry",
         [] { fakeArchive().Entries[1].DuringProcess = [] { pressCancelAndWait(); }; },
         RunEnd::Cancelled,
         {cancelWon, MarkWorkerStopped, MarkFolderPutBack}},
        {"Cancel twice",
         [] {
             fakeArchive().Entries[1].DuringProcess = [] {
                 pressCancelAndWait();
                 pressCancelAndWait();
             };
         },
         RunEnd::Cancelled,
         {cancelWon, MarkCancelNoEffect, MarkWorkerStopped, MarkFolderPutBack}},
        {"Cancel once the worker holds the end",
         [] {
             fakeArchive().Entries[2].ProcessResult = 12;
             fakeArchive().OnClose = [] { pressCancelAndWait(); };
         },
         RunEnd::Damaged,
         {MarkFolderPutBack, MarkCancelNoEffect}},
        // Pressed while the last entry was written: it stops the run all the same.
        {"Cancel as the last entry ends",
         [] { fakeArchive().Entries[2].DuringProcess = [] { pressCancelAndWait(); }; },
         RunEnd::Cancelled,
         {cancelWon, MarkLastEntryWritten, MarkWorkerStopped, MarkFolderPutBack}},
    };
    const std::set<std::string> marks = {
        cancelWon,         MarkCancelNoEffect, MarkLastEntryWritten,
        MarkWorkerStopped, MarkFolderPutBack,  std::string("cause: ") + MarkFolderNotPutBack};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        entries({0, 100, 200});
        c.Arrange();
        openRunLog();
        EXPECT_EQ(runDialogEnd(), c.End);
        closeRunLog();
        Texts seen;
        for (const std::string& text : runLogTexts()) {
            if (marks.count(text) != 0) {
                seen.push_back(text);
            }
        }
        EXPECT_EQ(seen, c.Marks);
    }
}

TEST_F(PatchDialogTest, AnEmptyArchiveIsCompleteAtOnce) {
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    EXPECT_EQ(fake().Positions, (std::vector<std::uint32_t>{100}));
}

TEST_F(PatchDialogTest, CancelDuringAnEntryStopsBeforeTheNextAndEndsCancelled) {
    entries({0, 100, 200, 300});
    fakeArchive().Entries[1].DuringProcess = [] { pressCancelAndWait(); };
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    EXPECT_EQ(fakeArchive().Processed, 2);
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
    EXPECT_LT(indexOf("WaitForSingleObject"), indexOf("RARCloseArchive"));
}

TEST_F(PatchDialogTest, CancelTwiceClosesOnce) {
    entries({0, 100, 200});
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
    EXPECT_EQ(fake().countCalls("WaitForSingleObject"), 0);
    expectClosedOnce(true, true);
}

TEST_F(PatchDialogTest, AFailureAfterCancelClaimedEndsAsCancelled) {
    entries({0, 100, 200});
    fakeArchive().Entries[1].DuringProcess = [] { pressCancelAndWait(); };
    fakeArchive().Entries[1].ProcessResult = 12;
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
}

TEST_F(PatchDialogTest, CancelBeforeAnyWorkerDoesNothing) {
    fakeArchive().OpenGivesHandle = false;
    EXPECT_EQ(runDialogEnd(), RunEnd::Damaged);
    patchDialogProcedure(nullptr, platform::WmCommand, platform::IdCancel, 0);
    EXPECT_EQ(fake().EndDialogCount, 1);
}

} // namespace
