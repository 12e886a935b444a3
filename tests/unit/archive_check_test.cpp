/*
 * Builds sealed packages, damages or extends some of them, and checks the verdict on the archive,
 * both by a direct call with a stop callback and through the form that runs on its own thread. The
 * fixture writes the package to a scratch file and reads its seal into the shared State, which has
 * to happen before a check is run. Hooks on the platform double watch the offset and thread of
 * reads, and its call counts show whether threads were created and closed.
 */
#include "sealed_package.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "package/archive_check.h"
#include "package/package_archive.h"

namespace {

// Zero lets the check go on; a callback that returns 1 stops it.
int neverStop() {
    return 0;
}

class ArchiveCheckTest : public PlatformTest {
  public:
    // Selects the package without reading its seal, so a test can use it for a package that is not
    // sealed.
    std::string write(const Bytes& file) {
        std::string path = Scratch + "sealed.exe";
        writeFile(path, file);
        EXPECT_EQ(usePackage(path), 1);
        return path;
    }
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    void seal(const SealedPackage& package) {
        write(package.File);
        readPackageSeal();
        ASSERT_EQ(State.Sealed, 1);
    }
};

TEST_F(ArchiveCheckTest, TheArchiveCheckHoldsOnlyForTheSealedBytes) {
    struct Case {
        const char* Name;
        std::size_t ArchiveLength;
        std::function<void(SealedPackage&)> Change;
        int Whole;
    };
    const Case cases[] = {
        {"whole", 3000, [](SealedPackage&) {}, 1},
        {"longer than a read chunk", 3 * 1024 * 1024 + 17, [](SealedPackage&) {}, 1},
        {"data appended after the sealed length, as a signature is", 3000,
         [](SealedPackage& p) { p.File.resize(p.File.size() + 2048, 0x30); }, 1},
        {"one archive byte flipped", 3000,
         [](SealedPackage& p) { p.File[ArchiveOffset + 1234] ^= 0x01; }, 0},
        {"the last sealed byte flipped", 3 * 1024 * 1024 + 17,
         [](SealedPackage& p) { p.File.back() ^= 0x80; }, 0},
        {"cut one byte short", 3000, [](SealedPackage& p) { p.File.pop_back(); }, 0},
        {"a sealed length past the end of the file", 3000,
         [](SealedPackage& p) {
             // The seal is remade so that it is still accepted, as seal() asserts; only the length
             // it claims, one byte more than the file has, can fail the check.
             p.Seal.ArchiveLength += 1;
             p.reseal();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        SealedPackage package(c.ArchiveLength);
        c.Change(package);
        seal(package);
        EXPECT_EQ(checkArchive(neverStop), c.Whole);
    }
}

TEST_F(ArchiveCheckTest, AStopRequestEndsTheCheckBetweenReads) {
    // Four reads of 1 MiB cover the archive; a stop after the first read's test
    // leaves the rest unread.
    SealedPackage package(3 * 1024 * 1024 + 17);
    seal(package);
    // Static, so that the lambda passed to checkArchive can reach them without a capture.
    static std::atomic<int> tests;
    static std::atomic<int> stopAt;
    std::atomic<int> archiveReads{0};
    fake().BeforeRead = [&archiveReads](const std::string&, std::uint64_t offset) {
        // Counts only reads from the archive on, leaving out those of the headers and the seal.
        archiveReads += offset >= ArchiveOffset;
    };
    for (int at : {1, 2, 4}) {
        SCOPED_TRACE(at);
        tests = 0;
        stopAt = at;
        archiveReads = 0;
        EXPECT_EQ(checkArchive([] { return ++tests >= stopAt ? 1 : 0; }), 0);
        // The callback is asked before each read: stopping at the first test allows no reads, at
        // the second one, and at the fourth three, which leaves the last 17 bytes unread.
        EXPECT_EQ(archiveReads.load(), at - 1);
    }
}

TEST_F(ArchiveCheckTest, TheCheckRunsOnAThreadOfItsOwnAndGivesItsVerdict) {
    // Started is what startArchiveCheck returns, and Thread is whether it leaves a handle in
    // State. They differ for an unsealed package, which succeeds with no thread.
    struct Case {
        const char* Name;
        std::function<void(ArchiveCheckTest&, SealedPackage&)> Arrange;
        int Started;
        bool Thread;
        int Verdict;
    };
    const Case cases[] = {
        {"an unsealed package is whole at once",
         [](ArchiveCheckTest& t, SealedPackage& p) {
             p.File[SealOffset] = 0;
             t.write(p.File);
         },
         1, false, ArchiveWhole},
        {"sealed and whole", [](ArchiveCheckTest& t, SealedPackage& p) { t.seal(p); }, 1, true,
         ArchiveWhole},
        {"sealed and damaged",
         [](ArchiveCheckTest& t, SealedPackage& p) {
             p.File[ArchiveOffset + 5] ^= 1;
             t.seal(p);
         },
         1, true, ArchiveDamaged},
        {"no thread to be had counts as damaged",
         [](ArchiveCheckTest& t, SealedPackage& p) {
             t.seal(p);
             t.fake().CreateThreadFails = true;
         },
         0, false, ArchiveDamaged},
        {"No said before the check began",
         [](ArchiveCheckTest& t, SealedPackage& p) {
             t.seal(p);
             // Set before the start, so the case also shows that starting does not clear an
             // earlier stop request.
             State.ArchiveCheckStop.store(1);
         },
         1, true, ArchiveCheckStopped},
        {"Cancel claimed the end",
         [](ArchiveCheckTest& t, SealedPackage& p) {
             t.seal(p);
             State.EndClaim.store(EndClaimedByCancel);
         },
         1, true, ArchiveCheckStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        SealedPackage package(3000);
        c.Arrange(*this, package);
        std::thread::id main = std::this_thread::get_id();
        std::atomic<int> readsOnMain{0};
        fake().BeforeRead = [&](const std::string&, std::uint64_t offset) {
            // Adds one only for an archive read made on the test's own thread, which must not
            // happen even while it awaits the verdict.
            readsOnMain += offset >= ArchiveOffset && std::this_thread::get_id() == main;
        };
        EXPECT_EQ(startArchiveCheck(), c.Started);
        EXPECT_EQ(State.ArchiveCheck != nullptr, c.Thread);
        // A failed attempt is counted too, so the case without a thread expects one call; only the
        // unsealed package expects none.
        EXPECT_EQ(fake().countCalls("CreateThread"), c.Thread || !c.Started ? 1 : 0);
        EXPECT_EQ(awaitArchiveVerdict(), c.Verdict);
        EXPECT_EQ(readsOnMain.load(), 0);
        stopArchiveCheck();
        EXPECT_EQ(State.ArchiveCheck, nullptr);
        EXPECT_EQ(fake().countCalls("CloseHandle thread"), c.Thread ? 1 : 0);
        // The read hook refers to locals of this pass, so no thread may outlive it.
        fake().joinThreads();
    }
}

TEST_F(ArchiveCheckTest, StoppingWaitsForTheCheckToEndAndClosesItsThreadOnce) {
    SealedPackage package(3 * 1024 * 1024 + 17);
    seal(package);
    // The check holds at its first archive read until the stop request comes.
    std::atomic<bool> holding{false};
    holdArchiveReadsUntil([] { return State.ArchiveCheckStop.load() != 0; }, &holding);
    ASSERT_EQ(startArchiveCheck(), 1);
    // Waits until the check is inside a read; otherwise the stop could come before the thread had
    // begun, and the wait for a running check would go untested.
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopArchiveCheck();
    EXPECT_EQ(State.ArchiveVerdict, ArchiveCheckStopped);
    EXPECT_EQ(State.ArchiveCheck, nullptr);
    // The handle is already cleared, so a second stop must not close it again: the count stays at
    // one.
    stopArchiveCheck();
    EXPECT_EQ(fake().countCalls("CloseHandle thread"), 1);
    EXPECT_EQ(fake().countCalls("WaitForSingleObject timed out"), 0);
}

} // namespace
