/*
 * Checks the arithmetic behind the progress bar, then drives whole extraction runs against a fake
 * archive library and a double of the platform. A run test arranges the game folder, the fake
 * entries and the double's faults, calls runDialogEnd(), and compares the end it returns with the
 * folder's contents and the log of calls. State, Transaction, fake() and fakeArchive() are shared
 * by the arranging code and the run, so tests that loop over whole runs reset the double and
 * prepare again before each case. Order is proved by comparing positions in the call log. The
 * sealed tests also start the archive check before the dialog.
 */
#include "sealed_package.h"
#include "targets_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/case_fold.h"
#include "core/run_end.h"
#include "extract/folder_guard.h"
#include "extract/folder_lock.h"
#include "package/archive_check.h"
#include "package/package_archive.h"

namespace {

using Positions = std::vector<std::uint32_t>;

// Positions the worker sends for a run of entries with these packed sizes.
Positions positionsFor(const std::vector<std::uint32_t>& packSizes, std::uint32_t archiveLength) {
    // The total runs on from entry to entry, and each position is computed from the whole sum, so
    // rounding never builds up. The sum is 32 bits wide: packed sizes plus 572 an entry have to
    // stay below 4 GiB here.
    Positions positions;
    std::uint32_t bytesDone = 0;
    for (std::uint32_t size : packSizes) {
        bytesDone += size + EntryAddend;
        positions.push_back(progressPosition(bytesDone, archiveLength));
    }
    return positions;
}

TEST(ProgressTest, PositionsCountPackedSizePlus572PerEntry) {
    struct Case {
        const char* Name;
        std::vector<std::uint32_t> PackSizes;
        std::uint32_t ArchiveLength;
        Positions Expected;
    };
    // Worked example: 572 of 10000 is 5; adding 3856 + 572 makes 5000, which is 50; adding 5000 +
    // 572 makes 10572, which is 105, so a position is not capped at 100. Positions round down:
    // three folders in 100000 bytes count 572, 1144 and 1716, giving 0, 1 and 1. In the overflow
    // case 50000000 * 100 no longer fits 32 bits.
    const Case cases[] = {
        {"worked example", {0, 3856, 5000}, 10000, {5, 50, 105}},
        {"length 1 is full after one entry", {0}, 1, {57200}},
        {"folders only", {0, 0, 0}, 100000, {0, 1, 1}},
        {"no overflow in the product", {50000000 - 572}, 100000000, {50}},
        {"near the 32-bit limit", {4000000000u}, 4000001000u, {99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(positionsFor(c.PackSizes, c.ArchiveLength), c.Expected);
    }
}

TEST(ProgressTest, TheShippedShapeIsFullFromThe612thEntry) {
    // 872 entries of which 16 are folders, in an archive whose size is what the
    // entries count: each entry's 572 outweighs its header's bytes, so the bar is
    // full at the 612th entry, well before the end, and never goes back.
    std::vector<std::uint32_t> sizes(872, 1100);
    for (int i = 0; i < 16; ++i) {
        sizes[i] = 0;
    }
    // The length comes to 1,004,084. The 16 folders count 16 * 572 = 9,152 and each file 1,672.
    // After 595 files the sum is 1,003,992, still position 99; the 596th file passes the length,
    // and 16 + 596 = 612.
    std::uint32_t archiveLength = 20 + 856 * (1100 + 32 + 40) + 16 * (32 + 20);
    Positions positions = positionsFor(sizes, archiveLength);
    std::size_t firstFull = 0;
    while (firstFull < positions.size() && positions[firstFull] < 100) {
        ++firstFull;
    }
    // The index counts from 0, so 611 is the 612th entry. Had no position reached 100, the loop
    // would have stopped at 872.
    EXPECT_EQ(firstFull, 611u);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], positions[i - 1]);
    }
}

TEST(ProgressTest, PositionsPast4GiBAreExact) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        std::uint64_t Done;
        std::uint64_t Total;
        std::uint32_t Position;
    };
    // The position is a percentage rounded down, so one byte short of 10 GiB is still 99. 4 GiB of
    // a total of 1 would be far beyond 32 bits and is held at 2147483647, the largest signed
    // 32-bit value. With both values at UINT64_MAX, multiplying by 100 first would wrap even in 64
    // bits.
    const Case cases[] = {
        {5 * GiB, 10 * GiB, 50},       {10 * GiB - 1, 10 * GiB, 99}, {10 * GiB, 10 * GiB, 100},
        {4 * GiB, 1, 2147483647u},     {3 * GiB, 1000 * GiB, 0},     {999 * GiB, 1000 * GiB, 99},
        {UINT64_MAX, UINT64_MAX, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Done);
        EXPECT_EQ(progressPosition(c.Done, c.Total), c.Position);
    }
}

TEST(ProgressTest, BytesWithinAnEntryFollowWhatIsWrittenOfIt) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        const char* Name;
        std::uint64_t Weight;
        std::uint64_t Unpacked;
        std::uint64_t Size;
        std::uint64_t Bytes;
    };
    // The result is Weight * Unpacked / Size, rounded down: 1000 * 3999 / 4000 is 999. Unpacked
    // counts for no more than Size, and a Size of 0 gives 0 instead of a division by zero. In the
    // 6 GiB case the plain product of weight and unpacked bytes would not fit 64 bits.
    const Case cases[] = {
        {"nothing yet", 10000, 0, 4000, 0},
        {"a quarter", 10000, 1000, 4000, 2500},
        {"a half", 10000, 2000, 4000, 5000},
        {"all of it", 10000, 4000, 4000, 10000},
        {"more than its size is all of it", 10000, 5000, 4000, 10000},
        {"an empty entry counts nothing inside", 10000, 0, 0, 0},
        {"6 GiB of 12 GiB, weight past 4 GiB", 5 * GiB, 6 * GiB, 12 * GiB, 5 * GiB / 2},
        {"a byte short of the whole", 1000, 3999, 4000, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(bytesWithinEntry(c.Weight, c.Unpacked, c.Size), c.Bytes);
        // An entry's share must not exceed its weight, or the bar would fall back when the entry
        // ends and its weight alone is counted.
        EXPECT_LE(bytesWithinEntry(c.Weight, c.Unpacked, c.Size), c.Weight);
    }
}

TEST(ExtractionFailureTest, WriteErrorsAreTheGameFoldersAndTheRestTheArchives) {
    struct Case {
        int Result;
        RunEnd End;
    };
    // Results 16, 17 and 19 are the library's failures to create, close and write a file, so the
    // cause lies in the game folder. The other results listed end the run as a damaged archive.
    const Case cases[] = {
        {16, RunEnd::WriteFailed}, {17, RunEnd::WriteFailed}, {19, RunEnd::WriteFailed},
        {12, RunEnd::Damaged},     {13, RunEnd::Damaged},     {15, RunEnd::Damaged},
        {21, RunEnd::Damaged},     {24, RunEnd::Damaged},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extractionFailureEnd(c.Result), c.End) << c.Result;
    }
}

class ExtractionWorkerTest : public PatchRunTest {
  public:
    // Returns a reference into the fake's list, so changes reach the run directly. Use it only
    // after the entries are in place, with an index that exists; replacing the list leaves an
    // earlier reference dangling.
    FakeEntry& entry(std::size_t index) {
        return fakeArchive().Entries[index];
    }
};

TEST_F(ExtractionWorkerTest, ASuccessfulRunLeavesThePatchedFilesAndNoJournal) {
    patchGame();
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    EXPECT_TRUE(fake().Boxes.empty());
    Tree game = snapshot(Game.Host);
    EXPECT_EQ(game.count(JournalFile), 0u);
    // The old files wait in the backup until the driver removes it.
    EXPECT_TRUE(backupKept());
    ASSERT_EQ(game.count(BackupFolder), 1u);
    // The backup is removed by hand, in the driver's place, because the comparison with NewGame
    // has no room for the backup folder.
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host), NewGame);
    expectClosedOnce(true, true);
    // Every check comes before the first change: the list pass, the room, the
    // journal, the moves, then the extraction; and before the commit, the folders held.
    long listed = indexOf("RARCloseArchive for listing");
    long room = indexOf("GetDiskSpaceW " + Game.Host);
    long journal = indexOf("OpenItemAt " + inGame(JournalFile) + " new for writing for deleting");
    long moved = indexOf("RenameItem " + inGame("game.exe") + " " + inGame(BackupFolder) + "/0/0");
    // Operation 1 is the library's test mode: it decodes an entry without writing a file, and the
    // run does the writing. A library without reports is driven with operation 2 instead, as a
    // later test shows.
    long extracted = indexOf("RARProcessFile 1");
    long settled = indexOf("RemoveOpenedItem " + inGame(JournalFile));
    EXPECT_LT(listed, room);
    EXPECT_LT(room, journal);
    EXPECT_LT(journal, moved);
    EXPECT_LT(moved, extracted);
    EXPECT_LT(extracted, settled);
    EXPECT_LT(settled, indexOf("EndDialog 1"));
    // The game folder's path walked again, and each held folder asked again, in between.
    EXPECT_EQ(fake().countCalls("OpenItemAt " + inGame("Data") + " folder"), 2);
}

TEST_F(ExtractionWorkerTest, EveryRunThatDoesNotSucceedLeavesTheGameFolderAsItWas) {
    struct Case {
        const char* Name;
        std::function<void(ExtractionWorkerTest&)> Arrange;
        RunEnd End;
        int Processed; // entries the extraction came to; -1: some
    };
    // Processed tells how far a run came. A damaged end header gives 0 because the list pass meets
    // it before any extraction. A failing entry is counted: entry 2 gives 3. An entry refused
    // midway is not: Cancel inside entry 1 gives 1, whereas Cancel during entry 3, which is
    // allowed to end, gives 4. Cancel in the last entry still ends as Cancelled after all 6, and
    // everything is undone.
    const Case cases[] = {
        {"an entry that fails midway",
         [](ExtractionWorkerTest& t) {
             t.entry(2).ProcessResult = 12;
             // The text reaches the file before the failure, so the undo has a partly written file
             // to remove as well as old files to put back.
             t.entry(2).WrittenBeforeFailing = "add";
         },
         RunEnd::Damaged, 3},
        {"a new file that cannot be made (16)",
         [](ExtractionWorkerTest& t) { t.entry(4).ProcessResult = 16; }, RunEnd::WriteFailed, 5},
        {"a replaced file whose write fails (19)",
         [](ExtractionWorkerTest& t) {
             t.entry(5).ProcessResult = 19;
             t.entry(5).WrittenBeforeFailing = "new re";
         },
         RunEnd::WriteFailed, 6},
        {"a file that cannot be closed (17)",
         [](ExtractionWorkerTest& t) {
             t.entry(1).ProcessResult = 17;
             t.entry(1).WrittenBeforeFailing = "new map!";
         },
         RunEnd::WriteFailed, 2},
        {"a damaged header after the entries",
         [](ExtractionWorkerTest&) { fakeArchive().EndResult = 12; }, RunEnd::Damaged, 0},
        {"a file another program holds, found at the move",
         [](ExtractionWorkerTest& t) { t.fake().LockedPaths.insert(t.inGame("readme.txt")); },
         RunEnd::WriteFailed, 0},
        {"the journal cannot be written",
         [](ExtractionWorkerTest& t) { t.fake().LockedPaths.insert(t.inGame(JournalFile)); },
         RunEnd::WriteFailed, 0},
        {"another copy of the package holds the folder",
         [](ExtractionWorkerTest& t) {
             // The handle is left open on purpose: the lock must still be held when the worker
             // asks for it. ASSERT_EQ in here leaves only the lambda, not the test.
             platform::Handle other = nullptr;
             ASSERT_EQ(takeFolderLock(t.Game.Wide.c_str(), &other), FolderLocking::Taken);
         },
         RunEnd::WriteFailed, 0},
        {"another copy on the folder spelled in another case",
         [](ExtractionWorkerTest& t) {
             std::u16string upper = t.Game.Wide;
             // Folds the path letter by letter, so that the lock is taken under a different
             // spelling of the same folder. The worker must still find it taken, which requires
             // the lock not to depend on case.
             for (char16_t& c : upper) {
                 c = foldCase(c);
             }
             platform::Handle other = nullptr;
             ASSERT_EQ(takeFolderLock(upper.c_str(), &other), FolderLocking::Taken);
         },
         RunEnd::WriteFailed, 0},
        {"no room on the volume", [](ExtractionWorkerTest& t) { t.fake().FreeBytes = 4096; },
         RunEnd::WriteFailed, 0},
        {"a folder of the game where a file goes",
         [](ExtractionWorkerTest& t) {
             // The file becomes a folder before the snapshot is taken, so the folder itself is
             // part of what the run must leave alone.
             std::filesystem::remove(t.inGame("readme.txt"));
             std::filesystem::create_directory(t.inGame("readme.txt"));
         },
         RunEnd::WriteFailed, 0},
        {"a name that cannot land as stored",
         [](ExtractionWorkerTest& t) { t.entry(2).Name = "Data\\aux.dat"; }, RunEnd::Damaged, 0},
        {"Cancel inside an entry, through the library's report",
         [](ExtractionWorkerTest& t) {
             t.entry(1).Blocks = 4;
             // The hook runs on the worker's side between two blocks and waits until Cancel has
             // been pressed, so the next report is certain to see it.
             t.entry(1).AfterBlock = [](int block) {
                 if (block == 1) {
                     pressCancelAndWait();
                 }
             };
         },
         RunEnd::Cancelled, 1},
        {"Cancel between entries",
         [](ExtractionWorkerTest& t) { t.entry(3).DuringProcess = [] { pressCancelAndWait(); }; },
         RunEnd::Cancelled, 4},
        {"Cancel as the last entry ends",
         [](ExtractionWorkerTest& t) { t.entry(5).DuringProcess = [] { pressCancelAndWait(); }; },
         RunEnd::Cancelled, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one fixture object, so locks, hooks and logged calls of the last case
        // have to go first. Arrange comes after patchGame() because it changes the entries and
        // files made there.
        resetPlatformDouble();
        prepareRun(10000);
        patchGame();
        c.Arrange(*this);
        // Taken after Arrange, since some cases change the folder themselves; the run is measured
        // against what it found.
        Tree before = snapshot(Game.Host);
        EXPECT_EQ(runDialogEnd(), c.End);
        // The worker shows nothing: the driver tells the end once the dialog is gone.
        EXPECT_TRUE(fake().Boxes.empty());
        EXPECT_EQ(snapshot(Game.Host), before);
        EXPECT_EQ(fakeArchive().Processed, c.Processed);
        EXPECT_FALSE(backupKept());
        EXPECT_EQ(Transaction.Journal.Written, 0);
        expectClosedOnce(true, true);
        // The end is told over the folder as it was, and a write failure says why.
        long removed = indexOf("RemoveOpenedItem " + inGame(JournalFile));
        // A run that ended before it made a journal has no such call in the log; indexOf then
        // gives -1, which still counts as before the end.
        EXPECT_LT(removed, endedWith(c.End));
        if (c.End == RunEnd::WriteFailed) {
            EXPECT_FALSE(causes().empty());
        }
    }
}

TEST_F(ExtractionWorkerTest, AnUndoThatCannotFinishSaysSoEvenAfterCancel) {
    patchGame();
    // By entry 3 the new game.exe is already written. Deleting its old copy now leaves the undo,
    // started by Cancel, with nothing to put back.
    entry(3).DuringProcess = [this] {
        // Another program deletes the game's program's old copy from the backup.
        std::filesystem::remove(inGame(BackupFolder + "/0/0"));
        pressCancelAndWait();
    };
    // An undo that fails outranks the Cancel that started it: the user must not be told that the
    // folder is as it was.
    EXPECT_EQ(runDialogEnd(), RunEnd::WriteFailed);
    EXPECT_TRUE(fake().Boxes.empty());
    // The new file stays where the old one cannot come back; the journal stays
    // for the next run, which refuses until the folder can be restored.
    EXPECT_EQ(readText(inGame("game.exe")), "new game");
    EXPECT_TRUE(pathExists(inGame(JournalFile)));
    EXPECT_TRUE(causeSays("is missing from the backup"));
    expectClosedOnce(true, true);
}

TEST_F(ExtractionWorkerTest, AnEntryThatCannotBeWrittenEndsAsAWriteFailure) {
    entries({0, 100, 200});
    fakeArchive().Entries[1].ProcessResult = 16;
    EXPECT_EQ(runDialogEnd(), RunEnd::WriteFailed);
    EXPECT_TRUE(fake().Boxes.empty());
    expectClosedOnce(true, true);
}

TEST_F(ExtractionWorkerTest, CancelInsideAnEntryIsRefusedAtTheLibrarysNextReport) {
    patchGame();
    entry(1).Blocks = 4;
    entry(1).AfterBlock = [](int block) {
        if (block == 1) {
            pressCancelAndWait();
        }
    };
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    // One refusal is enough: the library gives up the entry at the first one and no further report
    // follows.
    EXPECT_EQ(fakeArchive().CallbackRefusals, 1);
    EXPECT_EQ(fake().countCalls("RARSetCallback"), 1);
}

TEST_F(ExtractionWorkerTest, AnEarlierRunsJournalIsRolledBackBeforeTheNewRun) {
    // A journal an earlier run left, naming a file the earlier run wrote.
    patchGame();
    useGameFolder(Game);
    // These are the run's own steps in the order it needs them: hold the folder, list the targets,
    // hold their folders, move the old files aside. Stopping here leaves a journal without a
    // commit.
    ASSERT_EQ(holdGameFolder(Transaction), TransactionOutcome::Done);
    ASSERT_EQ(listTargets(Transaction, testHeaders(), neverStop), TransactionOutcome::Done);
    ASSERT_EQ(holdTargetFolders(Transaction, neverStop), TransactionOutcome::Done);
    ASSERT_EQ(setOldFilesAside(Transaction, neverStop), TransactionOutcome::Done);
    // A new file cut short. The next run must delete it from what the journal says, since nothing
    // in memory remembers it.
    writeText(inGame("Data/added.dat"), "half");
    // The earlier run is killed: its handles and its memory go.
    closeTransaction(Transaction);
    freshTransaction(Transaction);
    // With the install path cleared, the next run has to find the game folder again, as a new
    // process would.
    std::memset(&State.InstallPath, 0, sizeof State.InstallPath);
    // Set back to 0 so that the count checked at the end covers the second run alone.
    fakeArchive().ListOpenCount = 0;

    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host), NewGame);
    EXPECT_EQ(fakeArchive().ListOpenCount, 1);
}

TEST_F(ExtractionWorkerTest, TheBarMovesInsideAnEntryFromTheLibrarysReports) {
    struct Case {
        const char* Name;
        std::uint64_t ArchiveLength;
        std::vector<FakeEntry> Entries;
        Positions Expected;
    };
    constexpr std::uint64_t GiB = 1ull << 30;
    FakeEntry quartered;
    // The weight, packed size plus 572, is exactly the archive's 10000, so each of the four blocks
    // adds 2500 bytes, or 25. For the huge entry below, the weight is 5 GiB and each of two blocks
    // adds 2.5 GiB of 10.
    quartered.PackSize = 10000 - EntryAddend;
    quartered.UnpSize = 4000;
    quartered.Blocks = 4;
    FakeEntry huge;
    huge.PackSize = 5 * GiB - EntryAddend;
    huge.UnpSize = 6 * GiB;
    huge.Blocks = 2;
    FakeEntry hugeWhole = huge;
    // Without blocks the library reports nothing inside the entry, so the bar can move only when
    // an entry ends: 50, then 100.
    hugeWhole.Blocks = 0;
    FakeEntry tiny;
    // The weight is only 572 of 100000, which rounds down to 0, so a hundred reports send no
    // position. The single 100 comes from the end of the run, not from the bytes counted.
    tiny.PackSize = 0;
    tiny.UnpSize = 100;
    tiny.Blocks = 100;
    // The bar is pulled after each block and each entry.
    const Case cases[] = {
        {"an entry in four blocks", 10000, {quartered}, {25, 50, 75, 100}},
        {"two entries of 5 GiB in 10 GiB", 10 * GiB, {huge, huge}, {25, 50, 75, 100}},
        {"the same, reported once an entry", 10 * GiB, {hugeWhole, hugeWhole}, {50, 100}},
        {"many reports that move nothing move nothing", 100000, {tiny}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(c.ArchiveLength);
        // The timer is driven by hand, one tick after each step, so the list of positions does not
        // depend on how fast the threads run.
        fake().TimerTicksByItself = false;
        fakeArchive().BetweenSteps = tickAndWait;
        fakeArchive().Entries = c.Entries;
        EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
        EXPECT_EQ(fake().Positions, c.Expected);
        // The total has to keep all 64 bits; 10 GiB cut to 32 bits would be 2 GiB.
        EXPECT_EQ(State.ProgressTotal, c.ArchiveLength);
    }
}

TEST_F(ExtractionWorkerTest, ALibraryWithoutReportsOrExtendedHeadersStillPatchesEntryByEntry) {
    resetPlatformDouble();
    // The second argument prepares a library without the callback and the extended header call, so
    // the double is reset first to drop the one prepared before.
    prepareRun(10000, true);
    patchGame();
    fake().TimerTicksByItself = false;
    fakeArchive().BetweenSteps = tickAndWait;
    for (FakeEntry& e : fakeArchive().Entries) {
        e.PackSize = 1000;
        // The blocks are set although this library cannot report them; the positions below show
        // that they have no effect.
        e.Blocks = 4;
    }
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host), NewGame);
    EXPECT_EQ(fake().countCalls("RARSetCallback"), 0);
    EXPECT_EQ(fake().countCalls("RARReadHeaderEx"), 0);
    // Such a library writes the files itself, into the game folder's OEM form.
    EXPECT_EQ(fakeArchive().Destinations, std::vector<std::string>(6, Game.Oem));
    EXPECT_EQ(fake().countCalls("RARProcessFile 2"), 6);
    // 1,572 bytes an entry of 10,000: the bar moves once an entry (pulled after each).
    EXPECT_EQ(fake().Positions, (Positions{15, 31, 47, 62, 78, 94, 100}));
}

class ExtractionWorkerSealTest : public ExtractionWorkerTest {
  public:
    // The package sealed, its seal read and its check started, as the driver does.
    void seal(const SealedPackage& package) {
        // The order matters: the file must exist before usePackage() opens it, and the seal is
        // read from the package in use. Callers start the archive check only after this.
        writeFile(Package, package.File);
        ASSERT_EQ(usePackage(Package), 1);
        readPackageSeal();
        ASSERT_EQ(State.Sealed, 1);
        fakeArchive().Entries = {namedEntry("a", ""), namedEntry("b", std::string(100, 'b')),
                                 namedEntry("c", std::string(200, 'c'))};
        fakeArchive().WritesFiles = true;
    }
};

TEST_F(ExtractionWorkerSealTest, NothingIsWrittenFromADamagedArchiveOrIntoAVolumeTooSmall) {
    // Two files of a cluster each, an empty one of none, and the journal's cluster.
    constexpr std::uint64_t Needed = 3 * 4096;
    struct Case {
        const char* Name;
        std::function<void(ExtractionWorkerSealTest&, SealedPackage&)> Arrange;
        RunEnd End;
        int Processed;
    };
    const Case cases[] = {
        {"whole, room enough",
         [](ExtractionWorkerSealTest& t, SealedPackage&) { t.fake().FreeBytes = Needed; },
         RunEnd::Completed, 3},
        {"damaged archive",
         [](ExtractionWorkerSealTest&, SealedPackage& p) { p.File[ArchiveOffset + 10] ^= 0x10; },
         RunEnd::Damaged, 0},
        {"one byte too little room",
         [](ExtractionWorkerSealTest& t, SealedPackage&) { t.fake().FreeBytes = Needed - 1; },
         RunEnd::WriteFailed, 0},
        {"a volume that cannot be asked goes on",
         [](ExtractionWorkerSealTest& t, SealedPackage&) {
             // Zero free bytes would refuse the run if the value were used, so completing proves
             // that a failed query is told apart from a full volume.
             t.fake().FreeBytes = 0;
             t.fake().FreeSpaceQueryFails = true;
         },
         RunEnd::Completed, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        SealedPackage package(10000);
        // Arrange changes the package before seal() writes it to disk, so the flipped bit is in
        // the bytes the check reads. The seal itself still reads well, and only the check finds
        // the damage.
        c.Arrange(*this, package);
        seal(package);
        ASSERT_EQ(startArchiveCheck(), 1);
        EXPECT_EQ(runDialogEnd(), c.End);
        EXPECT_TRUE(fake().Boxes.empty());
        EXPECT_EQ(fakeArchive().Processed, c.Processed);
        // The game folder starts out empty, so a refused run must leave no item behind, not even a
        // journal or a backup folder.
        EXPECT_EQ(snapshot(Game.Host).size(), c.End == RunEnd::Completed ? 4u : 0u);
        expectClosedOnce(true, true);
        stopArchiveCheck();
    }
}

TEST_F(ExtractionWorkerSealTest, TheWorkerWaitsForTheCheckBeforeItLooksAtTheGameFolder) {
    SealedPackage package(10000);
    seal(package);
    // Set after seal(), and limited to offsets within the archive. The line is logged after the
    // pause, so a worker that did not wait would get its own calls into the log first.
    fake().BeforeRead = [](const std::string&, std::uint64_t offset) {
        if (offset >= ArchiveOffset) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            platformDouble().log("archive read");
        }
    };
    ASSERT_EQ(startArchiveCheck(), 1);
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    long read = indexOf("archive read");
    // Without this, a hook that never ran would give -1 and pass both comparisons below.
    EXPECT_GE(read, 0);
    EXPECT_LT(read, indexOf("RAROpenArchive for listing"));
    EXPECT_LT(read, indexOf("GetDiskSpaceW " + Game.Host));
    stopArchiveCheck();
}

TEST_F(ExtractionWorkerSealTest, CancelWhileTheCheckRunsStopsItAndChangesNothing) {
    // Long enough for a second read, before which the check looks for the stop.
    SealedPackage package(3 * 1024 * 1024 + 17);
    seal(package);
    // The check holds at its read until Cancel has claimed the end.
    holdArchiveReadsUntil([] { return State.EndClaim.load() == EndClaimedByCancel; });
    // The hold is in place before the check starts, because its thread may read at once. A check
    // that finished before Cancel would give a verdict other than stopped.
    ASSERT_EQ(startArchiveCheck(), 1);
    fake().UserActions.push_back([] { sendToDialog(platform::WmCommand, platform::IdCancel, 0); });
    EXPECT_EQ(runDialogEnd(), RunEnd::Cancelled);
    EXPECT_TRUE(fake().Boxes.empty());
    EXPECT_EQ(State.ArchiveVerdict, ArchiveCheckStopped);
    // The archive was not even opened for listing: the worker acts on the stop before it reaches
    // the library or the game folder.
    EXPECT_EQ(fakeArchive().ListOpenCount, 0);
    EXPECT_EQ(snapshot(Game.Host), Tree{});
    expectClosedOnce(true, true);
    stopArchiveCheck();
}

} // namespace
