#include "targets_support.h"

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

std::vector<FakeEntry> patchEntries() {
    return {namedEntry("game.exe", "new game"), namedEntry("Data\\" + MapName, "new map"),
            namedEntry("Data\\added.dat", "added"), namedEntry("Mods\\Big\\mod.dat", "mod"),
            namedEntry("readme.txt", "new readme")};
}

// A stop test that stops at its `at`th call.
int stopCalls;
int stopAt;
int stopAtCall() {
    return ++stopCalls >= stopAt ? 1 : 0;
}

class PatchJournalTest : public GameFolderTest {
  public:
    void arrange(const Tree& game, std::vector<FakeEntry> entries) {
        plant(Game.Host, game);
        fakeArchive() = FakeArchive{};
        fakeArchive().Entries = std::move(entries);
        ASSERT_EQ(listTargets(neverStop), ListOutcome::Listed);
    }
    // The process ends where it stands: what it held in memory is gone, what it
    // wrote stays on disk, and the next run starts with the same game folder.
    void processKilled() {
        releaseJournal();
        State.BackupToRemove = 0;
        useGameFolder(Game);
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
            bool own =
                it->first.rfind(JournalFile, 0) == 0 || it->first.rfind(BackupFolder, 0) == 0;
            it = own ? tree.erase(it) : std::next(it);
        }
        return tree;
    }
};

TEST_F(PatchJournalTest, TheJournalIsOnDiskBeforeTheReplacedFilesAreMovedAside) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setOldFilesAside(neverStop), SetAsideOutcome::Done);
    EXPECT_EQ(State.Journal.Written, 1);

    std::string journal = readText(journalPath());
    ASSERT_GE(journal.size(), 16u);
    EXPECT_EQ(journal.substr(0, 4), "TPJ1");
    EXPECT_EQ(journal.substr(journal.size() - 4), "TPJ.");
    // Names in UTF-16: К is 0x041A.
    EXPECT_NE(journal.find(std::string("\x1A\x04\x30\x04", 4)), std::string::npos);

    // The tag is the generator's first four bytes; the folder the target's index / 128,
    // the name its index.
    Tree game = snapshot(Game.Host);
    EXPECT_EQ(game.count("game.exe"), 0u);
    EXPECT_EQ(game.count("readme.txt"), 0u);
    EXPECT_EQ(game.count("Data/" + MapName), 0u);
    EXPECT_EQ(game["Data/keep.txt"], "the player's own");
    Tree backup = snapshot(backupPath());
    EXPECT_EQ(backup.size(), 4u);
    EXPECT_EQ(backup["03020100-0"], FolderMark);
    std::vector<std::string> olds;
    for (const auto& [name, content] : backup) {
        if (content != FolderMark) {
            EXPECT_EQ(name.rfind("03020100-0/", 0), 0u) << name;
            olds.push_back(content);
        }
    }
    std::sort(olds.begin(), olds.end());
    EXPECT_EQ(olds, (std::vector<std::string>{"old game", "old map", "old readme"}));

    long flushed = indexOf("FlushFileBuffers");
    EXPECT_GE(flushed, 0);
    EXPECT_LT(flushed,
              indexOf("MoveFileW " + inGame("game.exe") + " " + backupPath() + "/03020100-0/0"));
    EXPECT_LT(indexOf("CreateFileW " + journalPath() + " for writing unshared"), flushed);
}

TEST_F(PatchJournalTest, ARollBackPutsTheGameFolderBackByteForByte) {
    struct Case {
        const char* Name;
        std::function<void(PatchJournalTest&)> Arrange;
        SetAsideOutcome Outcome;
    };
    const Case cases[] = {
        {"everything set aside", [](PatchJournalTest&) {}, SetAsideOutcome::Done},
        {"a file another program holds, found at the move",
         [](PatchJournalTest& t) { t.fake().LockedPaths.insert(t.inGame("Data/" + MapName)); },
         SetAsideOutcome::CannotWrite},
        {"the game's program running: it could be moved, but not written",
         [](PatchJournalTest& t) { t.fake().RunningImages.insert(t.inGame("game.exe")); },
         SetAsideOutcome::CannotWrite},
        {"stopped part-way",
         [](PatchJournalTest&) {
             stopCalls = 0;
             stopAt = 2;
         },
         SetAsideOutcome::Stopped},
        {"the journal cannot be written",
         [](PatchJournalTest& t) { t.fake().LockedPaths.insert(t.journalPath()); },
         SetAsideOutcome::CannotWrite},
        {"no random tag", [](PatchJournalTest& t) { t.fake().RandomFails = true; },
         SetAsideOutcome::CannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        stopCalls = 0;
        stopAt = 1 << 30;
        c.Arrange(*this);
        arrange(OldGame, patchEntries());
        EXPECT_EQ(setOldFilesAside(stopAtCall), c.Outcome);
        if (c.Outcome == SetAsideOutcome::Done) {
            // The run wrote some of its files, one of them over a replaced one.
            writeText(inGame("game.exe"), "new game");
            writeText(inGame("Mods/Big/mod.dat"), "mo");
        }
        EXPECT_EQ(rollBack(), 1);
        EXPECT_EQ(State.Journal.Written, 0);
        EXPECT_EQ(snapshot(Game.Host), OldGame);
    }
}

TEST_F(PatchJournalTest, CommittingRemovesTheJournalAndLeavesTheBackupForLater) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setOldFilesAside(neverStop), SetAsideOutcome::Done);
    for (const FakeEntry& entry : patchEntries()) {
        std::string name = entry.Name;
        std::replace(name.begin(), name.end(), '\\', '/');
        writeText(inGame(name), entry.Content);
    }
    EXPECT_EQ(commitRun(), 1);
    EXPECT_FALSE(pathExists(journalPath()));
    EXPECT_EQ(State.BackupToRemove, 1);
    EXPECT_EQ(snapshot(backupPath()).size(), 4u);
    // Nothing is undone once the journal is gone.
    EXPECT_EQ(rollBack(), 1);
    EXPECT_EQ(readText(inGame("game.exe")), "new game");
    removeBackup();
    EXPECT_FALSE(pathExists(backupPath()));
    EXPECT_EQ(readText(inGame("Data/keep.txt")), "the player's own");
}

TEST_F(PatchJournalTest, TheNextRunPutsBackWhatAKilledRunLeft) {
    struct Case {
        const char* Name;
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
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        arrange(OldGame, patchEntries());
        stopCalls = 0;
        stopAt = c.StopAt;
        setOldFilesAside(stopAtCall);
        if (c.WroteFiles) {
            writeText(inGame("game.exe"), "new game");
            writeText(inGame("Data/added.dat"), "added");
            writeText(inGame("Mods/Big/mod.dat"), "m");
        }
        processKilled();
        EXPECT_EQ(recoverEarlierRun(), 1);
        EXPECT_EQ(snapshot(Game.Host), OldGame);
        // The recovery leaves no journal in memory for the new run to trip on.
        EXPECT_EQ(State.Journal.Count, 0u);
        EXPECT_EQ(State.Journal.Written, 0);
    }
}

TEST_F(PatchJournalTest, AJournalThatIsNotWholeIsRemovedAndNothingElseTouched) {
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Damage;
    };
    const Case cases[] = {
        {"no end mark", [](std::string& j) { j.resize(j.size() - 4); }},
        {"cut inside the end mark", [](std::string& j) { j.resize(j.size() - 1); }},
        {"cut to the header", [](std::string& j) { j.resize(12); }},
        {"empty", [](std::string& j) { j.clear(); }},
        {"another mark", [](std::string& j) { j[3] = '2'; }},
        {"a kind no run writes", [](std::string& j) { j[12] = 9; }},
        {"a name longer than the file", [](std::string& j) { j[14] = 0x7F; }},
        {"more targets than it holds", [](std::string& j) { j[8] = 0x7F; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        // A run that wrote its journal and stopped before its first move; then the
        // player put a file where the patch's new one would have gone.
        arrange(OldGame, patchEntries());
        stopCalls = 0;
        stopAt = 1;
        ASSERT_EQ(setOldFilesAside(stopAtCall), SetAsideOutcome::Stopped);
        processKilled();
        writeText(inGame("Data/added.dat"), "the player's");
        std::string journal = readText(journalPath());
        c.Damage(journal);
        writeText(journalPath(), journal);
        Tree expected = OldGame;
        expected["Data/added.dat"] = "the player's";
        EXPECT_EQ(recoverEarlierRun(), 1);
        EXPECT_EQ(snapshot(Game.Host), expected);
    }
}

TEST_F(PatchJournalTest, ALeftoverBackupWithoutAJournalIsRemoved) {
    Tree game = OldGame;
    game[BackupFolder] = FolderMark;
    game[BackupFolder + "/0badf00d-1"] = "an old file of an earlier run";
    game[BackupFolder + "/0badf00d-2"] = "another";
    plant(Game.Host, game);
    EXPECT_EQ(recoverEarlierRun(), 1);
    EXPECT_EQ(snapshot(Game.Host), OldGame);
}

TEST_F(PatchJournalTest, AJournalThatCannotBeRemovedRefusesTheRunAndStaysForTheNext) {
    arrange(OldGame, patchEntries());
    ASSERT_EQ(setOldFilesAside(neverStop), SetAsideOutcome::Done);
    processKilled();
    fake().LockedPaths.insert(journalPath());
    EXPECT_EQ(recoverEarlierRun(), 0);
    EXPECT_TRUE(pathExists(journalPath()));
    // The folder is back as it was all the same, and the next run finishes the job.
    EXPECT_EQ(gameFiles(), OldGame);
    fake().LockedPaths.clear();
    EXPECT_EQ(recoverEarlierRun(), 1);
    EXPECT_EQ(snapshot(Game.Host), OldGame);
}

TEST_F(PatchJournalTest, RemovingTheBackupLeavesAFileStillInUseForTheNextRun) {
    Tree game = {{BackupFolder, FolderMark},
                 {BackupFolder + "/1-0", "in use"},
                 {BackupFolder + "/1-1", "free"}};
    plant(Game.Host, game);
    fake().LockedPaths.insert(inGame(BackupFolder + "/1-0"));
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host),
              (Tree{{BackupFolder, FolderMark}, {BackupFolder + "/1-0", "in use"}}));
    fake().LockedPaths.clear();
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host), Tree{});
}

} // namespace

namespace {

TEST_F(PatchJournalTest, TheBackupKeepsAtMost128FilesInAFolder) {
    Tree old;
    std::vector<FakeEntry> entries;
    for (int i = 0; i < 300; ++i) {
        old["f" + std::to_string(i)] = "old " + std::to_string(i);
        entries.push_back(namedEntry("f" + std::to_string(i), "new"));
    }
    arrange(old, entries);
    ASSERT_EQ(setOldFilesAside(neverStop), SetAsideOutcome::Done);
    std::map<std::string, int> perFolder;
    for (const auto& [name, content] : snapshot(backupPath())) {
        if (content != FolderMark) {
            ++perFolder[name.substr(0, name.find('/'))];
        }
    }
    EXPECT_EQ(perFolder, (std::map<std::string, int>{
                             {"03020100-0", 128}, {"03020100-1", 128}, {"03020100-2", 44}}));
    EXPECT_EQ(rollBack(), 1);
    EXPECT_EQ(snapshot(Game.Host), old);
}

} // namespace
