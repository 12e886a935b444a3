#include "patch_run_support.h"

#include <chrono>
#include <random>

#include "extract/patch_journal.h"

namespace {

class CancelStressTest : public PatchRunTest {};

// Cancel at a random moment against the worker's own end, over many seeded runs:
// the closing steps run once in each, nothing is left waiting, and the game
// folder is either patched whole or exactly as it was.
TEST_F(CancelStressTest, OneCloseInEachSeededInterleavingAndAllOrNothingOnDisk) {
    // Cancel falls anywhere from before the first entry to after the end: the
    // range is twice the time an undisturbed run takes on this machine and build.
    patchGame();
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runDialogEnd(), RunEnd::Completed);
    fake().joinThreads();
    long runMicroseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
    std::uniform_int_distribution<long> delays(0, 2 * runMicroseconds + 1);
    std::mt19937 random(20261218);
    int cancelled = 0;
    int completed = 0;
    for (int run = 0; run < 300; ++run) {
        resetPlatformDouble();
        prepareRun(4000);
        patchGame();
        // One entry reports its blocks, so Cancel can also fall inside it.
        fakeArchive().Entries[1].Blocks = 7;
        long delayMicroseconds = delays(random);
        int presses = 1 + static_cast<int>(random() % 3);
        std::thread user([delayMicroseconds, presses] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            for (int i = 0; i < presses; ++i) {
                PlatformDouble& d = platformDouble();
                std::lock_guard<std::mutex> lock(d.Mutex);
                if (!d.DialogEnded) {
                    d.UserActions.push_back(
                        [] { sendToDialog(platform::WmCommand, platform::IdCancel, 0); });
                    d.Changed.notify_all();
                }
            }
        });
        RunEnd end = runDialogEnd();
        user.join();
        fake().joinThreads();
        ASSERT_TRUE(end == RunEnd::Cancelled || end == RunEnd::Completed) << "run " << run;
        ASSERT_EQ(fake().EndDialogCount, 1) << "run " << run;
        ASSERT_EQ(fake().FreeLibraryCount, 1) << "run " << run;
        ASSERT_EQ(fakeArchive().CloseCount, 1) << "run " << run;
        ASSERT_EQ(fakeArchive().ListCloseCount, fakeArchive().ListOpenCount) << "run " << run;
        ASSERT_EQ(fake().countCalls("CloseHandle thread"), 1) << "run " << run;
        ASSERT_EQ(fake().countCalls("modal loop stalled"), 0) << "run " << run;
        ASSERT_TRUE(fake().Boxes.empty()) << "run " << run;
        if (end == RunEnd::Completed) {
            ASSERT_EQ(fakeArchive().Processed, 6);
            removeBackup();
            ASSERT_EQ(snapshot(Game.Host), NewGame) << "run " << run;
            ++completed;
        } else {
            ASSERT_EQ(snapshot(Game.Host), OldGame) << "run " << run;
            ++cancelled;
        }
    }
    // Both ends occur, or the test did not exercise the race.
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(completed, 0);
}

} // namespace
