#include "patch_run_support.h"

#include <chrono>
#include <random>

namespace {

class CancelStressTest : public PatchRunTest {};

// Cancel at a random moment against the worker's own end, over many runs: the
// closing steps run once in every interleaving and nothing is left waiting.
TEST_F(CancelStressTest, OneCloseInEveryInterleaving) {
    // Cancel falls anywhere from before the first entry to after the end: the
    // range is twice the time an undisturbed run takes on this machine and build.
    entries({0, 100, 200, 300});
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runDialog(), 1);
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
        entries({0, 100, 200, 300});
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
        std::intptr_t result = runDialog();
        user.join();
        ASSERT_TRUE(result == 0 || result == 1) << "run " << run;
        ASSERT_EQ(fake().EndDialogCount, 1) << "run " << run;
        ASSERT_EQ(fake().FreeLibraryCount, 1) << "run " << run;
        ASSERT_EQ(fakeArchive().CloseCount, 1) << "run " << run;
        ASSERT_EQ(fake().countCalls("CloseHandle thread"), 1) << "run " << run;
        ASSERT_EQ(fake().countCalls("modal loop stalled"), 0) << "run " << run;
        if (result == 1) {
            ASSERT_EQ(fakeArchive().Processed, 4);
            ++completed;
        } else {
            ASSERT_TRUE(fake().Boxes.empty());
            ++cancelled;
        }
        fake().joinThreads();
    }
    // Both ends occur, or the test did not exercise the race.
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(completed, 0);
}

} // namespace
