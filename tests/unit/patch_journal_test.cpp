/*
 * Tests the journal that lets a patch run be undone, by the same run or by the next one after a
 * kill or a power cut. A test plants a game folder, lets arrangeTargets list what the archive will
 * touch, and calls setOldFilesAside, which records the run in the registry, writes the journal and
 * moves the replaced files to a backup. From there it either commits and removes the backup, rolls
 * back, or drops the process and calls recover. Journal, record and backup belong together through
 * a shared tag, and recover must change nothing when they disagree. Snapshots of the whole folder
 * before and after are the main measure.
 */
#include "targets_support.h"

#include "core/case_fold.h"
#include "core/sha256.h"
#include "extract/folder_lock.h"
#include "extract/game_folder_paths.h"
#include "extract/journal_format.h"
#include "extract/run_record.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <unistd.h>

namespace {

// Карта.dat, a name the journal must carry as UTF-16.
const std::string MapName = "\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.dat";

// The game as it was before the patch, and the patch's entries.
const Tree OldGame = {
    {"game.exe", "old game"},       {"Data", FolderMark},
    {"Data/" + MapName, "old map"}, {"Data/keep.txt", "the player's own"},
    {"readme.txt", "old readme"},
};

// The archive order fixes the target indexes that the tests below spell out. The new folders Mods
// and Mods\Big take places of their own, which gives game.exe 0, the map 1, added.dat 2, the two
// folders 3 and 4, mod.dat 5 and readme.txt 6. Reordering this list changes backup names such as
// 0/6.
std::vector<FakeEntry> patchEntries() {
    return {namedEntry("game.exe", "new game"), namedEntry("Data\\" + MapName, "new map"),
            namedEntry("Data\\added.dat", "added"), namedEntry("Mods\\Big\\mod.dat", "mod"),
            namedEntry("readme.txt", "new readme")};
}

// The run's own name for a tag, as a host name.
std::string ownedName(std::uint32_t tag, OwnItem item) {
    // Zeroed first, and OwnNameRoom long, the size ownName writes into.
    char16_t name[OwnNameRoom] = {};
    ownName(tag, item, name);
    return hostPath(name);
}

// A stop test that stops at its `at`th call.
int stopCalls;
int stopAt;
int stopAtCall() {
    // With stopAt 2 the first call gives 0 and the second 1; it goes on giving 1 after that, so a
    // stop once asked for is not taken back.
    return ++stopCalls >= stopAt ? 1 : 0;
}

// Adds to the game folder fixture the steps of one transaction, all on the shared Transaction, and
// the paths of the two items the run owns in the game folder.
class PatchJournalTest : public GameFolderTest {
  public:
    // Replaces the whole fake archive and not just its entries, so results and hooks from an
    // earlier case are gone. The game has to be planted before arrangeTargets, which tells
    // replaced files from new ones by what lies there.
    void arrange(const Tree& game, std::vector<FakeEntry> entries) {
        plant(Game.Host, game);
        fakeArchive() = FakeArchive{};
        fakeArchive().Entries = std::move(entries);
        ASSERT_EQ(arrangeTargets(), TransactionOutcome::Done);
    }
    TransactionOutcome setAside(StopTest stop = neverStop) {
        return setOldFilesAside(Transaction, stop);
    }
    // The machine loses its power: the process is gone, and so is every change to the
    // registry that was not yet flushed to the disk.
    void powerCut() {
        // The process goes first, so nothing of it can still flush; then the registry falls back
        // to what was on the disk.
        processKilled();
        fake().loseUnflushedRegistry();
    }
    std::string journalPath() {
        return inGame(JournalFile);
    }
    std::string backupPath() {
        return inGame(BackupFolder);
    }
    // The game folder without the patch's own journal and backup.
    Tree gameFiles() {
        Tree tree = snapshot(Game.Host);
        for (auto it = tree.begin(); it != tree.end();) {
            // A prefix is enough: it takes the backup folder itself and, as paths are relative to
            // the game folder, whatever lies below it.
            bool own =
                it->first.rfind(JournalFile, 0) == 0 || it->first.rfind(BackupFolder, 0) == 0;
            // erase gives the element after the removed one, so the loop must not step again in
            // that case.
            it = own ? tree.erase(it) : std::next(it);
        }
        return tree;
    }
};

// Checks the write-ahead order on which every recovery rests: record, whole journal, flush, record
// again, and only then the first move. If a file moved earlier, a kill in between would leave it
// in the backup with nothing to say where it belongs.
TEST_F(PatchJournalTest, TheJournalIsOnDiskBeforeTheReplacedFilesAreMovedAside) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    EXPECT_EQ(Transaction.Journal.Written, 1);

    std::string journal = readText(journalPath());
    std::size_t head = static_cast<std::size_t>(journalFileSize(Transaction.Journal));
    // The head and its progress room, made in one write: the file never grows after it.
    ASSERT_EQ(journal.size(), head + JournalProgressRoom);
    // The list of write sizes has one element, the whole file. Room for the later notes is thus
    // taken up front, and a full disk cannot stop a note.
    EXPECT_EQ(fake().WriteSizes[journalPath()], (std::vector<std::size_t>{journal.size()}));
    EXPECT_EQ(journal.substr(0, 4), "TPJ2");
    EXPECT_EQ(journal.substr(head - 4, 4), "TPJ.");
    // Then the moves, noted as done in the room: every replaced file below target 7.
    JournalNote note = {};
    ASSERT_EQ(
        decodeProgressRoom(reinterpret_cast<const unsigned char*>(journal.data()) + head, &note),
        1);
    // An upper bound on target indexes and not a count of files: three files moved, at 0, 1 and 6,
    // and the bound past the last is 7.
    EXPECT_EQ(note.Moved, 7u);
    EXPECT_EQ(note.UndoBegun, 0);
    // The undo walks down from the end, so before it begins the mark stands at Count, with nothing
    // put back.
    EXPECT_EQ(note.PutBack, Transaction.Journal.Count);
    EXPECT_EQ(note.Sequence, 1u);
    // The note is written in place, at the head's size plus the slot its sequence number selects,
    // so it does not touch the head whose digest is on record.
    EXPECT_GE(indexOf("WriteFileAt " + journalPath() + " " +
                      std::to_string(head + progressSlotOffset(note.Sequence))),
              0);
    // Names in UTF-16: К is 0x041A.
    EXPECT_NE(journal.find(std::string("\x1A\x04\x30\x04", 4)), std::string::npos);

    // The tag is the generator's first four bytes, in the journal's and the backup's
    // names; the folder the target's index / 128, the name its index.
    Tree game = snapshot(Game.Host);
    EXPECT_EQ(game.count("game.exe"), 0u);
    EXPECT_EQ(game.count("readme.txt"), 0u);
    EXPECT_EQ(game.count("Data/" + MapName), 0u);
    EXPECT_EQ(game["Data/keep.txt"], "the player's own");
    Tree backup = snapshot(backupPath());
    // The one folder 0 and the three old files in it.
    EXPECT_EQ(backup.size(), 4u);
    EXPECT_EQ(backup["0"], FolderMark);
    std::vector<std::string> olds;
    for (const auto& [name, content] : backup) {
        if (content != FolderMark) {
            EXPECT_EQ(name.rfind("0/", 0), 0u) << name;
            olds.push_back(content);
        }
    }
    // The backup names are indexes, so the contents are compared in an order of their own and not
    // in that of the game's names.
    std::sort(olds.begin(), olds.end());
    EXPECT_EQ(olds, (std::vector<std::string>{"old game", "old map", "old readme"}));

    long flushed = indexOf("FlushFileBuffers");
    EXPECT_GE(flushed, 0);
    EXPECT_LT(flushed, indexOf("RenameItem " + inGame("game.exe") + " " + backupPath() + "/0/0"));
    std::string made = "OpenItemAt " + journalPath() + " new for writing for deleting";
    EXPECT_LT(indexOf(made), flushed);
    // The record names the journal before it exists, and says it is whole once it is.
    EXPECT_LT(indexOf("RegSetValueExW Run"), indexOf(made));
    // One write before the journal is made and one after it is whole; the stage in the record
    // tells the next run on which side of the journal the run ended.
    EXPECT_EQ(fake().countCalls("RegSetValueExW Run"), 2);
    // Each on the disk before the run goes on: the Live one before the first move.
    std::vector<std::string> calls = fake().calls();
    std::vector<std::string> recordCalls;
    for (const std::string& call : calls) {
        if (call.rfind("RegSetValueExW", 0) == 0 || call.rfind("RegFlushKey", 0) == 0) {
            // Keeps only the name of the function, up to the first blank, so that the pattern of
            // set and flush can be compared without the keys.
            recordCalls.push_back(call.substr(0, call.find(' ')));
        }
    }
    // A flush after each write, or a power cut could leave a moved file with the record still in
    // an older state.
    EXPECT_EQ(recordCalls, (std::vector<std::string>{"RegSetValueExW", "RegFlushKey",
                                                     "RegSetValueExW", "RegFlushKey"}));
    long lastFlush = -1;
    for (long i = 0; i < static_cast<long>(calls.size()); ++i) {
        lastFlush = calls[i].rfind("RegFlushKey", 0) == 0 ? i : lastFlush;
    }
    EXPECT_LT(lastFlush, indexOf("RenameItem " + inGame("game.exe") + " " + backupPath() + "/0/0"));
}

// Whatever ended setAside, rollBack must give back the folder as planted. That includes failures
// before the first move, where there is little or nothing to undo and the answer is still Done.
TEST_F(PatchJournalTest, ARollBackPutsTheGameFolderBackByteForByte) {
    struct Case {
        const char* Name;
        std::function<void(PatchJournalTest&)> Arrange;
        TransactionOutcome Outcome;
    };
    const Case cases[] = {
        {"everything set aside", [](PatchJournalTest&) {}, TransactionOutcome::Done},
        {"a file another program holds, found at the move",
         [](PatchJournalTest& t) { t.fake().LockedPaths.insert(t.inGame("Data/" + MapName)); },
         TransactionOutcome::InUse},
        {"the game's program running: it could be moved, but not written",
         [](PatchJournalTest& t) { t.fake().RunningImages.insert(t.inGame("game.exe")); },
         TransactionOutcome::InUse},
        {"stopped part-way",
         [](PatchJournalTest&) {
             // Sets the stop at the second call, after the loop has put in its default, so the run
             // ends with some files moved and others not.
             stopCalls = 0;
             stopAt = 2;
         },
         TransactionOutcome::Stopped},
        {"the journal cannot be written",
         [](PatchJournalTest& t) { t.fake().LockedPaths.insert(t.journalPath()); },
         TransactionOutcome::CannotWrite},
        {"no random tag", [](PatchJournalTest& t) { t.fake().RandomFails = true; },
         TransactionOutcome::CannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        stopCalls = 0;
        // A call number these runs never reach, so by default nothing stops them.
        stopAt = 1 << 30;
        // The faults are set before the game is planted, as they are only names in the double and
        // need no file yet.
        c.Arrange(*this);
        arrange(OldGame, patchEntries());
        EXPECT_EQ(setAside(stopAtCall), c.Outcome);
        if (c.Outcome == TransactionOutcome::Done) {
            // The run wrote some of its files, one of them over a replaced one.
            writeText(inGame("game.exe"), "new game");
            // Half of the entry's content, as a write cut short would leave it: the undo goes by
            // the name in the journal and must remove a new file whatever it holds.
            writeText(inGame("Mods/Big/mod.dat"), "mo");
        }
        EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
        EXPECT_EQ(Transaction.Journal.Written, 0);
        EXPECT_EQ(snapshot(Game.Host), OldGame);
    }
}

// Removing the journal is the point of no return. Before it the old files can come back, and after
// it the backup is only waste that may go at leisure.
TEST_F(PatchJournalTest, CommittingRemovesTheJournalAndLeavesTheBackupForLater) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    for (const FakeEntry& entry : patchEntries()) {
        std::string name = entry.Name;
        // Archive names use backslashes and the host's file system needs slashes.
        std::replace(name.begin(), name.end(), '\\', '/');
        writeText(inGame(name), entry.Content);
    }
    EXPECT_EQ(commitRun(Transaction), TransactionOutcome::Done);
    EXPECT_FALSE(pathExists(journalPath()));
    // The backup's folder handle stays open after the commit, since removeBackup works through it.
    EXPECT_NE(Transaction.BackupRoot, NoFolder);
    EXPECT_EQ(snapshot(backupPath()).size(), 4u);
    // Nothing is undone once the journal is gone.
    EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
    EXPECT_EQ(readText(inGame("game.exe")), "new game");
    removeBackup(Transaction);
    EXPECT_FALSE(pathExists(backupPath()));
    EXPECT_EQ(readText(inGame("Data/keep.txt")), "the player's own");
}

// Ends a run at several depths, drops the process without any undo, and lets recover do the work
// from disk and registry alone. Each depth is tried with the registry kept and with its unflushed
// changes lost.
TEST_F(PatchJournalTest, TheNextRunPutsBackWhatAKilledRunLeft) {
    struct Case {
        const char* Name;
        // The test is asked before a move, so 1 ends the run with no file moved, 2 with one and 3
        // with two.
        int StopAt;      // the stop test's call that ended the earlier run
        bool WroteFiles; // it came to extraction and wrote some files
    };
    const Case cases[] = {
        {"killed right after the journal", 1, false},
        {"killed after moving one file", 2, false},
        {"killed after moving two files", 3, false},
        {"killed while extracting", 1 << 30, true},
    };
    for (const Case& c : cases) {
        for (bool power : {false, true}) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(power ? "the power cut" : "the process killed");
            resetPlatformDouble();
            prepare();
            arrange(OldGame, patchEntries());
            stopCalls = 0;
            stopAt = c.StopAt;
            // The outcome is ignored and rollBack is left out: the stop only marks the place where
            // the process is killed.
            setAside(stopAtCall);
            if (c.WroteFiles) {
                writeText(inGame("game.exe"), "new game");
                // A file that the old game did not have, so recovery has to remove it and not only
                // move old ones back.
                writeText(inGame("Data/added.dat"), "added");
                writeText(inGame("Mods/Big/mod.dat"), "m");
            }
            if (power) {
                powerCut();
            } else {
                processKilled();
            }
            EXPECT_EQ(recover(), TransactionOutcome::Done);
            EXPECT_EQ(snapshot(Game.Host), OldGame);
            // The recovery leaves no journal in memory for the new run to trip on.
            EXPECT_EQ(Transaction.Journal.Count, 0u);
            EXPECT_EQ(Transaction.Journal.Written, 0);
        }
    }
}

// The record holds the digest of the journal's head. Any change to the file must make recover
// refuse, and a refusal must touch neither folder nor registry, so the evidence stays for a later
// run.
TEST_F(PatchJournalTest, AJournalThatIsNotTheOneRecordedIsLeftAloneAndTheRunRefused) {
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Damage;
    };
    const Case cases[] = {
        {"no end mark", [](std::string& j) { j.resize(j.size() - 4); }},
        {"cut inside the end mark", [](std::string& j) { j.resize(j.size() - 1); }},
        {"cut to the header", [](std::string& j) { j.resize(12); }},
        {"empty", [](std::string& j) { j.clear(); }},
        {"another mark", [](std::string& j) { j[3] = '1'; }},
        {"a kind no run writes", [](std::string& j) { j[16] = 9; }},
        {"a name's letter changed", [](std::string& j) { j[19] ^= 1; }},
        {"a progress record that is none",
         [](std::string& j) { j += std::string("TPX\x01\0\0\0\0", 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        // A run that wrote its journal and was killed before its first move; then
        // its journal was changed on disk.
        arrange(OldGame, patchEntries());
        stopCalls = 0;
        stopAt = 1;
        // Stopping at the first call gives a whole journal and a Live record with no file moved,
        // so the damage done next is the only thing wrong.
        ASSERT_EQ(setAside(stopAtCall), TransactionOutcome::Stopped);
        processKilled();
        std::string journal = readText(journalPath());
        c.Damage(journal);
        writeText(journalPath(), journal);
        Tree before = snapshot(Game.Host);
        // A copy and not a reference, to be compared after recover has had its chance to change
        // the original.
        auto registry = fake().Registry;
        EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
        EXPECT_EQ(snapshot(Game.Host), before);
        EXPECT_EQ(fake().Registry, registry);
        EXPECT_EQ(Transaction.Journal.Count, 0u);
    }
}

// A journal planted in the game folder, with a record of the run that names it
// (as a run could have left) or without one.
class HostileJournalTest : public PatchJournalTest {
  public:
    // A file beside the game folder and not in it; ..\victim\x.txt, seen from the game folder,
    // leads exactly here.
    std::string victim() {
        return Scratch + "victim/x.txt";
    }
    // Writes a journal of one target named `name`, tagged `tag`, and a Live record
    // of it whose digest is of the journal, or of something else.
    void plantJournal(const std::u16string& name, TargetKind kind, std::uint32_t tag, bool recorded,
                      bool digestMatches) {
        // Built with the program's own functions, so the journal is well formed in everything but
        // the name it carries, and a refusal can only be due to that name or the record.
        PatchJournal journal = {};
        std::uint32_t offset = 0;
        ASSERT_EQ(appendJournalName(journal, name.data(), name.size(), &offset), 1);
        ASSERT_EQ(
            appendJournalTarget(journal, offset, static_cast<std::uint16_t>(name.size()), kind, 0),
            1);
        journal.Tag = tag;
        std::uint64_t size = 0;
        // The head comes from malloc and is the caller's to free, so it is copied into a string
        // and released at once.
        unsigned char* head = encodeJournalHead(journal, &size);
        ASSERT_NE(head, nullptr);
        std::string bytes(reinterpret_cast<const char*>(head), static_cast<std::size_t>(size));
        std::free(head);
        unsigned char room[JournalProgressRoom] = {};
        // The progress room follows the head directly, as in a journal the run writes itself, so
        // the file has the length that is expected of it.
        encodeProgressRoom(JournalNote{0, 1, 0, 1}, room);
        bytes.append(reinterpret_cast<const char*>(room), sizeof room);
        RunRecord record = {};
        record.Stage = RunStage::Live;
        record.Tag = tag;
        record.HeadSize = size;
        // The digest covers the head alone and not the room, whose notes change during a run. For
        // a mismatch only the first four bytes are hashed, which gives a proper digest of
        // something else.
        sha256Of(bytes.data(), digestMatches ? static_cast<std::size_t>(size) : 4,
                 record.HeadDigest);
        releaseJournal(journal);
        writeText(inGame(ownedName(tag, OwnItem::Journal)), bytes);
        if (kind == TargetKind::ReplacedFile) {
            // The attacker's bytes, where the backup's copy would be.
            writeText(inGame(ownedName(tag, OwnItem::Backup) + "/0/0"), "the attacker's");
        }
        if (recorded) {
            ASSERT_EQ(writeRunRecord(State.InstallPath.Wide, record), 1);
        }
    }
};

// The rows with a matching digest show that the record alone is not enough: each name is checked
// as well, for climbing, a root, a drive, a device or a stream. Without a record the journal is
// not acted on at all, and so the outcome there is Done and not NotRestored.
TEST_F(HostileJournalTest, ANameThatWouldLeaveTheFolderOrNoRecordLeavesEverythingAlone) {
    struct Case {
        const char* Name;
        std::u16string Target;
        TargetKind Kind;
        bool Recorded;
        bool DigestMatches;
        TransactionOutcome Recovered;
    };
    const Case cases[] = {
        {"a name that climbs out, as a new file", u"..\\victim\\x.txt", TargetKind::NewFile, true,
         true, TransactionOutcome::NotRestored},
        {"a name that climbs out, as a replaced file", u"..\\victim\\x.txt",
         TargetKind::ReplacedFile, true, true, TransactionOutcome::NotRestored},
        {"a name that climbs out from below", u"Data\\..\\..\\victim\\x.txt", TargetKind::NewFile,
         true, true, TransactionOutcome::NotRestored},
        {"a rooted name", u"\\victim\\x.txt", TargetKind::NewFile, true, true,
         TransactionOutcome::NotRestored},
        {"a name with a drive", u"C:\\victim\\x.txt", TargetKind::NewFile, true, true,
         TransactionOutcome::NotRestored},
        {"a device name", u"Data\\nul.txt", TargetKind::NewFile, true, true,
         TransactionOutcome::NotRestored},
        {"a stream of a game file", u"readme.txt:x", TargetKind::NewFile, true, true,
         TransactionOutcome::NotRestored},
        {"a digest that is not the journal's", u"readme.txt", TargetKind::NewFile, true, false,
         TransactionOutcome::NotRestored},
        {"no record at all", u"..\\victim\\x.txt", TargetKind::NewFile, false, true,
         TransactionOutcome::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        plant(Game.Host, OldGame);
        // The folder beside the game must exist with its file in it, or an escape would fail for
        // want of a target and the test would prove nothing.
        std::filesystem::create_directories(Scratch + "victim");
        writeText(victim(), "the victim's");
        plantJournal(c.Target, c.Kind, 0x0badf00d, c.Recorded, c.DigestMatches);
        Tree before = snapshot(Game.Host);
        auto registry = fake().Registry;
        EXPECT_EQ(recover(), c.Recovered);
        EXPECT_EQ(readText(victim()), "the victim's");
        EXPECT_EQ(snapshot(Game.Host), before);
        EXPECT_EQ(fake().Registry, registry);
        // The snapshots compare the end state only. The call log also shows a change made and
        // taken back, or one tried that failed.
        for (const std::string& call : fake().calls()) {
            bool changes = call.rfind("DeleteFileW", 0) == 0 || call.rfind("MoveFile", 0) == 0 ||
                           call.rfind("RemoveDirectoryW", 0) == 0 ||
                           call.rfind("RemoveOpenedItem", 0) == 0 ||
                           call.rfind("RenameItem", 0) == 0;
            EXPECT_FALSE(changes) << call;
        }
    }
}

// Journals without a record are only reported. Names are matched in any case, with eight hex
// digits and nothing after the suffix, so the two with a wrong digit or a longer ending are not
// reported.
TEST_F(HostileJournalTest, AJournalNoRecordNamesIsNamedInTheLogAndLeftAlone) {
    plantJournal(u"x.txt", TargetKind::ReplacedFile, 0x0BADF00D, false, true);
    // Another name of the same look in another case, and names that only look like one.
    writeText(inGame("~TARVENS-PATCH-0000ABCD.JOURNAL"), "planted");
    writeText(inGame("~tarvens-patch-0000abcg.journal"), "not hex");
    writeText(inGame("~tarvens-patch-0000abcd.journal.txt"), "another suffix");
    Tree before = snapshot(Game.Host);
    ASSERT_EQ(recover(), TransactionOutcome::Done);
    processKilled();
    fakeArchive().Entries = patchEntries();
    ASSERT_EQ(arrangeTargets(), TransactionOutcome::Done);
    // Compared after both recover and arrangeTargets, since a new run must leave the strange
    // journals where they are as well.
    EXPECT_EQ(snapshot(Game.Host), before);
    std::vector<std::string> named;
    for (const std::string& line : fake().RunLog) {
        std::size_t at = line.find("cause: ");
        if (at != std::string::npos &&
            line.find(" is a journal no run's record names") != std::string::npos) {
            // Takes the file's name after the last backslash; 31 is the length of such a name: 15
            // characters up to the tag, 8 hex digits and 8 for the suffix.
            named.push_back(line.substr(line.rfind('\\') + 1, 31));
        }
    }
    // The order in which a folder is listed is not part of the rule. Sorted by bytes, capitals
    // come before small letters.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"~TARVENS-PATCH-0000ABCD.JOURNAL",
                                               "~tarvens-patch-0badf00d.journal"}));
}

// The record is made to fit the planted journal first, and then only its tag is changed. Size and
// digest still match, so the name that follows from the tag is what recover must go by.
TEST_F(HostileJournalTest, AJournalOfAnotherTagThanTheRecordsIsNotTheRuns) {
    plant(Game.Host, OldGame);
    // A record of a run tagged 1 whose journal never came; a planted one tagged 2.
    plantJournal(u"readme.txt", TargetKind::NewFile, 2, true, true);
    RunRecord record = {};
    ASSERT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Found);
    record.Tag = 1;
    ASSERT_EQ(writeRunRecord(State.InstallPath.Wide, record), 1);
    Tree before = snapshot(Game.Host);
    EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
    EXPECT_EQ(snapshot(Game.Host), before);
    EXPECT_EQ(readText(inGame("readme.txt")), "old readme");
}

// Each stage allows a different clean-up: Settled means what is left may be removed, Starting that
// no file was moved yet, and Live that old files may lie in the backup. So a Live record without
// its journal has to stay, with the backup untouched.
TEST_F(PatchJournalTest, TheRecordSaysWhatTheNextRunDoesWithWhatALeftoverRunLeft) {
    struct Case {
        const char* Name;
        RunStage Stage;
        // What lies in the game folder besides the old game when recover starts, and After what of
        // it may still be there.
        Tree Left;
        Tree After;
        TransactionOutcome Recovered;
        bool RecordLeft;
    };
    const std::string journal = JournalFile;
    const std::string backup = BackupFolder;
    const Case cases[] = {
        {"settled: a committed run's backup and journal go",
         RunStage::Settled,
         {{journal, "j"},
          {backup, FolderMark},
          {backup + "/0", FolderMark},
          {backup + "/0/1", "old"}},
         {},
         TransactionOutcome::Done,
         false},
        {"starting: the unfinished journal and the empty backup go",
         RunStage::Starting,
         {{journal, "TPJ2 cut"}, {backup, FolderMark}},
         {},
         TransactionOutcome::Done,
         false},
        {"starting: what another put in the backup folder stays",
         RunStage::Starting,
         {{backup, FolderMark}, {backup + "/planted", "x"}},
         {{backup, FolderMark}, {backup + "/planted", "x"}},
         TransactionOutcome::Done,
         false},
        {"live, with its journal gone: nothing can be undone",
         RunStage::Live,
         {{backup, FolderMark}, {backup + "/0", FolderMark}, {backup + "/0/1", "old"}},
         {{backup, FolderMark}, {backup + "/0", FolderMark}, {backup + "/0/1", "old"}},
         TransactionOutcome::NotRestored,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        Tree game = OldGame;
        game.insert(c.Left.begin(), c.Left.end());
        // Look-alikes of another run's, or of an older program's, are never touched.
        game["~tarvens-patch.journal"] = "TPJ1";
        game["~tarvens-patch-0badf00d.backup"] = FolderMark;
        plant(Game.Host, game);
        RunRecord record = {};
        record.Stage = c.Stage;
        // Has to be the tag in the names JournalFile and BackupFolder, or the record would speak
        // of other items than those planted.
        record.Tag = 0x03020100;
        ASSERT_EQ(writeRunRecord(State.InstallPath.Wide, record), 1);
        EXPECT_EQ(recover(), c.Recovered);
        Tree after = OldGame;
        after.insert(c.After.begin(), c.After.end());
        after["~tarvens-patch.journal"] = "TPJ1";
        after["~tarvens-patch-0badf00d.backup"] = FolderMark;
        EXPECT_EQ(snapshot(Game.Host), after);
        // Only the refused row keeps its record: it is the one thing that makes later runs refuse
        // as well.
        EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record) == RecordReading::Found,
                  c.RecordLeft);
    }
}

// A record belongs to one folder, whose name it holds and is compared with. A spelling in another
// case must find it, while a changed name or a cut value is Unreadable and not None, so recover
// refuses instead of going on as if no run had been.
TEST_F(PatchJournalTest, ARecordOfAnotherFolderOrInAnotherFormIsNotTakenForThisFolders) {
    RunRecord record = {};
    record.Stage = RunStage::Settled;
    record.Tag = 7;
    ASSERT_EQ(writeRunRecord(State.InstallPath.Wide, record), 1);
    ASSERT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Found);
    EXPECT_EQ(record.Tag, 7u);
    // The same folder spelled in another case is the same folder, whatever its letters:
    // <scratch>\ТАРВЕНЫ is <scratch>\Тарвены.
    for (char16_t* letter = State.InstallPath.Wide; *letter != u'\0'; ++letter) {
        *letter = foldCase(*letter);
    }
    // Makes sure the fold really changed the spelling, or the next line would only repeat the one
    // before.
    ASSERT_NE(std::u16string(State.InstallPath.Wide), Game.Wide);
    EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Found);
    useGameFolder(Game);
    // The user's own key when the run is not elevated: the machine's is not read.
    fake().Elevated = false;
    // The record was written while elevated and lies under the machine's key, so an unelevated run
    // sees no record and not a broken one.
    EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::None);
    fake().Elevated = true;
    for (auto& [key, values] : fake().Registry) {
        if (values.count("Run") != 0) {
            // A reference into the double's registry, so the changes below are what the next read
            // finds.
            std::string& bytes = values["Run"].Bytes;
            bytes.back() ^= 1; // the folder's name, changed by a letter
            EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Unreadable);
            EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
            // The same bit flipped again brings the name back, and the cut below is then the only
            // damage.
            bytes.back() ^= 1;
            // Two bytes are one UTF-16 unit, so the value loses one whole unit off its end.
            bytes.resize(bytes.size() - 2);
            EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Unreadable);
        }
    }
}

// Removing a record also removes the keys above it that it leaves empty, up to the program's own,
// but no key that another folder's record still needs.
TEST_F(PatchJournalTest, ARemovedRecordTakesTheProgramsEmptyKeysWithIt) {
    const std::string programKey = "HKLM\\Software\\Tarvens Patch";
    auto keysBelow = [&](const std::string& key) {
        int count = 0;
        for (const auto& entry : fake().Registry) {
            // Counts the key itself and those below it; the backslash in the prefix keeps out a
            // sibling whose name merely starts the same way. The bool adds 1 or 0.
            count += entry.first == key || entry.first.rfind(key + "\\", 0) == 0;
        }
        return count;
    };
    const char16_t* folder = State.InstallPath.Wide;
    GameFolderForms other = gameFolderIn(Scratch + "other/");
    RunRecord record = {};
    record.Stage = RunStage::Settled;
    ASSERT_EQ(writeRunRecord(folder, record), 1);
    EXPECT_EQ(keysBelow(programKey), 3);
    EXPECT_EQ(removeRunRecord(folder), 1);
    EXPECT_EQ(keysBelow(programKey), 0);
    // Another folder's record keeps the keys it lies in.
    ASSERT_EQ(writeRunRecord(other.Wide.c_str(), record), 1);
    ASSERT_EQ(writeRunRecord(folder, record), 1);
    EXPECT_EQ(removeRunRecord(folder), 1);
    // The three keys left are those the other folder's record lies in.
    EXPECT_EQ(keysBelow(programKey), 3);
    EXPECT_EQ(readRunRecord(folder, &record), RecordReading::None);
}

// The lock is named after the game folder, so two runs exclude each other only if each spelling of
// the folder gives the same name.
TEST_F(PatchJournalTest, OneRunAtATimeHoldsTheFolder) {
    const char16_t* folder = State.InstallPath.Wide;
    platform::Handle first = nullptr;
    platform::Handle second = nullptr;
    ASSERT_EQ(takeFolderLock(folder, &first), FolderLocking::Taken);
    EXPECT_EQ(takeFolderLock(folder, &second), FolderLocking::Held);
    // A refused lock gives no handle, so there is nothing to close after Held.
    EXPECT_EQ(second, nullptr);
    // Another folder is another lock.
    GameFolderForms other = gameFolderIn(Scratch + "other/");
    ASSERT_EQ(takeFolderLock(other.Wide.c_str(), &second), FolderLocking::Taken);
    releaseFolderLock(&second);
    EXPECT_EQ(second, nullptr);
    // The same folder in any case of any of its letters is the same lock: the fold is
    // the one every name of the run is compared with, not ASCII's alone.
    std::u16string upper = folder;
    for (char16_t& c : upper) {
        c = foldCase(c);
    }
    EXPECT_EQ(takeFolderLock(upper.c_str(), &second), FolderLocking::Held);
    // A backslash at the end does not make it another folder.
    EXPECT_EQ(takeFolderLock((upper + u"\\").c_str(), &second), FolderLocking::Held);
    platform::CloseHandle(first);
    // Once its only holder's handle is closed the lock can be had again, so a run that ended does
    // not shut out the next.
    EXPECT_EQ(takeFolderLock(upper.c_str(), &second), FolderLocking::Taken);
    releaseFolderLock(&second);
    fake().CreateMutexFails = true;
    // Failed is kept apart from Held: the lock could not be made, which says nothing of another
    // run.
    EXPECT_EQ(takeFolderLock(folder, &second), FolderLocking::Failed);
}

// Breaks the undo at different places, checks that it stops with journal and record in place, that
// a later run refuses as long as the fault lasts, and that the first run after the mending ends
// with the old game.
TEST_F(PatchJournalTest, AnUndoThatCannotFinishStopsAndTheNextRunFinishesIt) {
    struct Case {
        const char* Name;
        std::function<void(PatchJournalTest&)> Fault;
        std::function<void(PatchJournalTest&)> Mend;
        // What the game file that failed holds at the refusal: never nothing.
        const char* MapThen;
    };
    // The map is target 1, and 1 / 128 gives folder 0, so its copy is 0/1.
    const std::string mapCopy = BackupFolder + "/0/1";
    const Case cases[] = {
        {"a copy in the backup deleted by another program",
         [&](PatchJournalTest& t) {
             std::filesystem::rename(t.inGame(mapCopy), t.Scratch + "aside");
         },
         [&](PatchJournalTest& t) {
             std::filesystem::rename(t.Scratch + "aside", t.inGame(mapCopy));
         },
         "new map"},
        {"the backup folder renamed away",
         [](PatchJournalTest& t) { std::filesystem::rename(t.backupPath(), t.Scratch + "aside"); },
         [](PatchJournalTest& t) { std::filesystem::rename(t.Scratch + "aside", t.backupPath()); },
         "new map"},
        {"a move back refused",
         [](PatchJournalTest& t) { t.fake().FailMovesAt.insert(t.inGame("Data/" + MapName)); },
         [](PatchJournalTest& t) { t.fake().FailMovesAt.clear(); }, "new map"},
        {"a new file another program holds",
         [](PatchJournalTest& t) { t.fake().LockedPaths.insert(t.inGame("Mods/Big/mod.dat")); },
         [](PatchJournalTest& t) { t.fake().LockedPaths.clear(); }, "new map"},
        {"the record cannot be settled",
         [](PatchJournalTest& t) {
             // Makes each key now in the registry read-only. The files can all go back, but the
             // record cannot be changed, which is why this row alone expects the old map at the
             // refusal.
             for (const auto& [key, values] : t.fake().Registry) {
                 t.fake().ReadOnlyKeys.insert(key);
             }
         },
         [](PatchJournalTest& t) { t.fake().ReadOnlyKeys.clear(); }, "old map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        arrange(OldGame, patchEntries());
        ASSERT_EQ(setAside(), TransactionOutcome::Done);
        for (const FakeEntry& entry : patchEntries()) {
            std::string name = entry.Name;
            std::replace(name.begin(), name.end(), '\\', '/');
            writeText(inGame(name), entry.Content);
        }
        c.Fault(*this);
        EXPECT_EQ(rollBack(Transaction), TransactionOutcome::NotRestored);
        // The journal must still count as written, or the next rollBack would take the run for one
        // with nothing to undo.
        EXPECT_EQ(Transaction.Journal.Written, 1);
        EXPECT_TRUE(pathExists(journalPath()));
        RunRecord record = {};
        EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Found);
        // The undo goes from the last target down. A held mod.dat at 5 stops it before the map at
        // 1 is reached, and a missing copy leaves the new file in place: a name never ends up
        // empty.
        EXPECT_EQ(readText(inGame("Data/" + MapName)), c.MapThen);
        // Until it is mended, every later run refuses before changing anything.
        processKilled();
        // Taken after the failed undo, which may have put some files back already; the refusing
        // run has to leave just this state.
        Tree refused = snapshot(Game.Host);
        EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
        EXPECT_EQ(snapshot(Game.Host), refused);
        c.Mend(*this);
        // Drops what the refused recover may still hold in memory, so the mended run starts from
        // the disk alone.
        processKilled();
        EXPECT_EQ(recover(), TransactionOutcome::Done);
        EXPECT_EQ(snapshot(Game.Host), OldGame);
        EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::None);
    }
}

// A journal that exists but cannot be opened must not be treated like a missing one: nothing
// changes, and the same record serves when the file is free again.
TEST_F(PatchJournalTest, AJournalAnotherProgramHoldsIsLeftAloneUntilItCanBeTaken) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    writeText(inGame("game.exe"), "new game");
    processKilled();
    fake().LockedPaths.insert(journalPath());
    Tree held = snapshot(Game.Host);
    EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
    EXPECT_EQ(snapshot(Game.Host), held);
    fake().LockedPaths.clear();
    EXPECT_EQ(recover(), TransactionOutcome::Done);
    EXPECT_EQ(snapshot(Game.Host), OldGame);
}

// One rename that replaces leaves no moment without a file at the name. Removing the new file
// first and moving the old one after would lose the name if the run were killed in between.
TEST_F(PatchJournalTest, AMoveBackIsOneStepThatReplacesTheNewFile) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    writeText(inGame("readme.txt"), "new readme");
    EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
    EXPECT_GE(indexOf("RenameItem " + backupPath() + "/0/6 " + inGame("readme.txt") + " replacing"),
              0);
    // No separate removal of the new file may be logged; -1 is the sign of a call that was not
    // made.
    EXPECT_EQ(indexOf("RemoveOpenedItem " + inGame("readme.txt")), -1);
    EXPECT_EQ(snapshot(Game.Host), OldGame);
}

// A read-only file refuses to be opened for writing whether or not it runs, so the mark would hide
// a running program. It is therefore lifted for the look, and both rows must show it put back.
TEST_F(PatchJournalTest, ARunningProgramsImageStopsTheRunWhateverItsMarks) {
    struct Case {
        const char* Name;
        bool Running;
        TransactionOutcome Outcome;
    };
    const Case cases[] = {
        {"read-only and running", true, TransactionOutcome::InUse},
        {"read-only, not running", false, TransactionOutcome::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        arrange(OldGame, patchEntries());
        // Set after the game is planted, since the file has to be written first.
        fake().ReadOnlyPaths.insert(inGame("game.exe"));
        if (c.Running) {
            fake().RunningImages.insert(inGame("game.exe"));
        }
        EXPECT_EQ(setAside(), c.Outcome);
        // The mark is lifted for the look alone, through the one handle the file is
        // opened with, and back before the file moves.
        long lifted = indexOf("SetItemBasics " + inGame("game.exe"));
        long back = indexOf("SetItemBasics " + inGame("game.exe") + " read-only");
        EXPECT_GE(lifted, 0);
        EXPECT_GT(back, lifted);
        long moved = indexOf("RenameItem " + inGame("game.exe") + " " + backupPath() + "/0/0");
        // The move happens in the second row only; in the first the run ends at the look, with the
        // file where it was.
        EXPECT_EQ(moved >= 0, !c.Running);
        if (moved >= 0) {
            EXPECT_GT(moved, back);
        }
        EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
        EXPECT_EQ(snapshot(Game.Host), OldGame);
    }
}

// A file in use keeps its copy, the folders above it and the Settled record; the rest of the
// backup goes. That record is what lets the next run finish the removal instead of trying to undo
// anything.
TEST_F(PatchJournalTest, RemovingTheBackupLeavesAFileStillInUseAndItsRecordForTheNextRun) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    ASSERT_EQ(commitRun(Transaction), TransactionOutcome::Done);
    fake().LockedPaths.insert(backupPath() + "/0/0");
    removeBackup(Transaction);
    EXPECT_EQ(snapshot(backupPath()), (Tree{{"0", FolderMark}, {"0/0", "old game"}}));
    RunRecord record = {};
    ASSERT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::Found);
    EXPECT_EQ(record.Stage, RunStage::Settled);
    fake().LockedPaths.clear();
    processKilled();
    EXPECT_EQ(recover(), TransactionOutcome::Done);
    EXPECT_FALSE(pathExists(backupPath()));
    EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::None);
}

TEST_F(PatchJournalTest, AKilledUndoIsFinishedByTheNextRunFromWhereItStopped) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    for (const FakeEntry& entry : patchEntries()) {
        std::string name = entry.Name;
        std::replace(name.begin(), name.end(), '\\', '/');
        writeText(inGame(name), entry.Content);
    }
    // The undo goes from the last target back: readme.txt is back, the map is not.
    fake().FailMovesAt.insert(inGame("Data/" + MapName));
    EXPECT_EQ(rollBack(Transaction), TransactionOutcome::NotRestored);
    EXPECT_EQ(readText(inGame("readme.txt")), "old readme");
    // The copy was moved and not duplicated, so recovery meets a target whose copy is gone because
    // it was put back. It must tell this from a copy that was lost.
    EXPECT_FALSE(pathExists(backupPath() + "/0/6"));
    fake().FailMovesAt.clear();
    processKilled();
    EXPECT_EQ(recover(), TransactionOutcome::Done);
    EXPECT_EQ(snapshot(Game.Host), OldGame);
}

} // namespace

namespace {

// Folder numbers are the target index divided by 128: f0 to f127 lie in 0, f128 to f255 in 1 and
// the last 44, f256 to f299, in 2.
TEST_F(PatchJournalTest, TheBackupKeepsAtMost128FilesInAFolder) {
    Tree old;
    std::vector<FakeEntry> entries;
    for (int i = 0; i < 300; ++i) {
        old["f" + std::to_string(i)] = "old " + std::to_string(i);
        entries.push_back(namedEntry("f" + std::to_string(i), "new"));
    }
    arrange(old, entries);
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    std::map<std::string, int> perFolder;
    for (const auto& [name, content] : snapshot(backupPath())) {
        if (content != FolderMark) {
            // Counts by the part of the name before the slash, the numbered folder.
            ++perFolder[name.substr(0, name.find('/'))];
        }
    }
    EXPECT_EQ(perFolder, (std::map<std::string, int>{{"0", 128}, {"1", 128}, {"2", 44}}));
    EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
    EXPECT_EQ(snapshot(Game.Host), old);
}

// A game of 300 older copies (three backup folders, so the moves are noted on the way) and
// the patch's 300 new versions, with a new folder and file of its own.
Tree manyOld() {
    // Each file has content of its own, so one put back under a wrong name shows in the
    // comparison.
    Tree old;
    for (int i = 0; i < 300; ++i) {
        old["f" + std::to_string(i)] = "old " + std::to_string(i);
    }
    return old;
}

std::vector<FakeEntry> manyEntries() {
    std::vector<FakeEntry> entries;
    for (int i = 0; i < 300; ++i) {
        entries.push_back(namedEntry("f" + std::to_string(i), "new " + std::to_string(i)));
    }
    // Comes last, so the old files keep the indexes 0 to 299 that match the numbers in their
    // names.
    entries.push_back(namedEntry("Added\\new.dat", "added"));
    return entries;
}

// Writes the first `count` entries' new files as the extraction would.
void extractFirst(PatchJournalTest& t, std::size_t count) {
    std::vector<FakeEntry> entries = manyEntries();
    // A count above the number of entries simply writes them all.
    for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
        std::string name = entries[i].Name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.find('/') != std::string::npos) {
            // Makes the first folder of the name, which is as deep as the names of manyEntries go.
            std::filesystem::create_directories(t.inGame(name.substr(0, name.find('/'))));
        }
        writeText(t.inGame(name), entries[i].Content);
    }
}

// Fills the disk during the moves, the extraction or just before the undo. In each the undo must
// still finish, and the next run must patch the folder as if the first had never been.
TEST_F(PatchJournalTest, ADiskFilledAtAnyMomentEndsAsItWasAndTheNextRunPatches) {
    struct Case {
        const char* Name;
        // The stop test's call at which the disk fills during the moves (0: not then).
        int FullAtMove;
        // The entries written before the disk fills in the extraction (-1: not then).
        int FullAfterEntries;
        TransactionOutcome SetAside;
    };
    const Case cases[] = {
        {"during the moves", 150, -1, TransactionOutcome::CannotWrite},
        {"mid-extraction", 0, 120, TransactionOutcome::Done},
        {"during the undo, every file written", 0, 301, TransactionOutcome::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        arrange(manyOld(), manyEntries());
        stopCalls = 0;
        // With 0 the disk never fills in the moves, because the count is raised before the
        // comparison and so starts at 1.
        stopAt = c.FullAtMove;
        // Static so that the lambda can reach it without a capture, as a plain function would. It
        // is set anew for each case, since a static's initial value would be given only once.
        static PlatformDouble* filled;
        filled = &fake();
        auto fillAtMove = [] {
            if (++stopCalls == stopAt) {
                filled->DiskFull = true;
            }
            // Never asks for a stop: the run has to fail on the full disk by itself, and so the
            // first row gives CannotWrite and not Stopped.
            return 0;
        };
        EXPECT_EQ(setOldFilesAside(Transaction, fillAtMove), c.SetAside);
        // 0 would count as after no entry, so -1 is the value that leaves this step out. 120 stops
        // within the old names, and 301 writes all the entries, the added file included.
        if (c.FullAfterEntries >= 0) {
            extractFirst(*this, static_cast<std::size_t>(c.FullAfterEntries));
            fake().DiskFull = true;
        }
        // Guards the case itself: if the moves ended before the chosen call, the disk would never
        // have filled.
        ASSERT_TRUE(fake().DiskFull);
        // Putting back needs only renames: nothing it writes takes room.
        EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
        EXPECT_EQ(snapshot(Game.Host), manyOld());
        RunRecord record = {};
        EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::None);

        // Room made again, the next run patches.
        fake().DiskFull = false;
        processKilled();
        ASSERT_EQ(arrangeTargets(), TransactionOutcome::Done);
        ASSERT_EQ(setAside(), TransactionOutcome::Done);
        extractFirst(*this, manyEntries().size());
        ASSERT_EQ(commitRun(Transaction), TransactionOutcome::Done);
        removeBackup(Transaction);
        Tree patched;
        for (int i = 0; i < 300; ++i) {
            patched["f" + std::to_string(i)] = "new " + std::to_string(i);
        }
        patched["Added"] = FolderMark;
        patched["Added/new.dat"] = "added";
        EXPECT_EQ(snapshot(Game.Host), patched);
        EXPECT_EQ(readRunRecord(State.InstallPath.Wide, &record), RecordReading::None);
    }
}

// The undo stops at f150 after f299 down to f151 went back, so f0 to f150 still hold new content
// when the backup vanishes. Recovery must not take a missing copy together with a file at the name
// as proof that the old one is back.
TEST_F(PatchJournalTest, ABackupRemovedAfterTheUndoBeganIsACopyLostNotAFilePutBack) {
    arrange(manyOld(), manyEntries());
    ASSERT_EQ(setAside(), TransactionOutcome::Done);
    extractFirst(*this, manyEntries().size());
    fake().FailMovesAt.insert(inGame("f150"));
    ASSERT_EQ(rollBack(Transaction), TransactionOutcome::NotRestored);
    fake().FailMovesAt.clear();
    processKilled();
    // A cleaner takes the rest of the backup: the new files at the names are no old ones.
    std::filesystem::remove_all(backupPath());
    Tree left = snapshot(Game.Host);
    EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
    EXPECT_EQ(snapshot(Game.Host), left);
    // The journal stays, so a later run can still finish if the copies return.
    EXPECT_TRUE(pathExists(journalPath()));
}

// Notes are written in place, so a power cut can leave one half written. Such a note must not be
// believed; the reader falls back to the one before, and recovery does again what that note does
// not yet show as done.
TEST_F(PatchJournalTest, ANoteTornPartWayIsReadAsTheOneBeforeIt) {
    struct Case {
        const char* Name;
        // The stop test's call that ends the moves (0: they all happen).
        int StopAt;
        // The file whose move back is refused, ending the undo there ("": no undo).
        std::string RefusedAt;
    };
    // The refused file chooses which note is the latest. With f299, the first old file the undo
    // comes to, the undo's first note is still the last one written; with f150 more of them have
    // followed.
    const Case cases[] = {
        {"a note of the moves", 200, ""},
        {"the undo's first note", 0, "f299"},
        {"a note of the undo", 0, "f150"},
    };
    for (const Case& c : cases) {
        // One byte, about the middle, and late in the slot, so that a note is also tried which is
        // nearly whole.
        for (std::size_t written : {1u, 10u, 19u}) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(std::to_string(written) + " bytes of the note written");
            resetPlatformDouble();
            prepare();
            arrange(manyOld(), manyEntries());
            stopCalls = 0;
            // A 0 in the table stands for no stop, but as a stopAt it would end the run at the
            // first call, so it is turned into a number that is not reached.
            stopAt = c.StopAt > 0 ? c.StopAt : 1 << 30;
            setAside(stopAtCall);
            if (!c.RefusedAt.empty()) {
                extractFirst(*this, manyEntries().size());
                fake().FailMovesAt.insert(inGame(c.RefusedAt));
                EXPECT_EQ(rollBack(Transaction), TransactionOutcome::NotRestored);
                fake().FailMovesAt.clear();
            }
            // The latest note's write cut short: its first bytes, then what a sector the
            // write never reached reads back as.
            std::string journal = readText(journalPath());
            // Read before processKilled, which drops the transaction with the head's size and the
            // count of notes used below.
            std::uint64_t head = Transaction.Journal.HeadSize;
            ASSERT_EQ(journal.size(), head + JournalProgressRoom) << "the journal never grows";
            // Notes is the number of the latest note, and progressSlotOffset turns it into its
            // place in the room; the slots of earlier notes are left as they are.
            std::size_t slot =
                static_cast<std::size_t>(head) + progressSlotOffset(Transaction.Journal.Notes);
            // Keeps the first bytes of the slot and zeroes the rest up to the slot's end, so the
            // file's length does not change.
            std::fill(journal.begin() + static_cast<long>(slot + written),
                      journal.begin() + static_cast<long>(slot + JournalSlotSize), '\0');
            processKilled();
            writeText(journalPath(), journal);
            EXPECT_EQ(recover(), TransactionOutcome::Done);
            EXPECT_EQ(snapshot(Game.Host), manyOld());
        }
    }
}

} // namespace
