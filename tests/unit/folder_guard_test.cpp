#include "targets_support.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "extract/folder_guard.h"
#include "extract/run_record.h"

namespace {

using Texts = std::vector<std::string>;
using Rows = std::vector<std::string>;

// What another user's folder holds before the plant points into it.
const Tree Victim = {
    {"precious.txt", "not the game's"}, {"Mods", FolderMark},
    {"Mods/Big", FolderMark},           {"readme.txt", "the victim's readme"},
    {"0badf00d-0", FolderMark},         {"0badf00d-0/0", "the victim's too"},
};

bool everyHeldItemClosedOnce(PlatformDouble& d) {
    for (const auto& [path, open] : d.HeldItems) {
        if (open != 0) {
            return false;
        }
    }
    return d.ItemsClosedTwice == 0;
}

class FolderGuardRunTest : public PatchRunTest {
  public:
    std::string elsewhere() {
        return Scratch + "elsewhere";
    }
    // Replaces the game's item at relative with a link to target.
    void linkInGame(const std::string& relative, const std::string& target) {
        std::filesystem::remove_all(inGame(relative));
        std::filesystem::create_directories(std::filesystem::path(inGame(relative)).parent_path());
        std::filesystem::create_symlink(target, inGame(relative));
    }
};

// A plant found before the first write ends the run with the write failure and
// changes nothing, in the game folder or where the plant points.
TEST_F(FolderGuardRunTest, ALinkOnTheWayEndsTheRunBeforeAnythingChanges) {
    struct Case {
        const char* Name;
        std::function<void(FolderGuardRunTest&)> Arrange;
    };
    const Case cases[] = {
        {"a folder the patch writes into a link elsewhere",
         [](FolderGuardRunTest& t) { t.linkInGame("Data", t.elsewhere()); }},
        {"a folder on the way to a new folder a link elsewhere",
         [](FolderGuardRunTest& t) { t.linkInGame("Mods", t.elsewhere() + "/Mods"); }},
        {"a folder below the game folder that links back into it",
         [](FolderGuardRunTest& t) {
             std::filesystem::create_directories(t.inGame("Other"));
             t.linkInGame("Mods", t.inGame("Other"));
         }},
        {"a file the patch replaces a link to a file elsewhere",
         [](FolderGuardRunTest& t) { t.linkInGame("readme.txt", t.elsewhere() + "/readme.txt"); }},
        {"the backup folder a link elsewhere",
         [](FolderGuardRunTest& t) { t.linkInGame(BackupFolder, t.elsewhere()); }},
        {"a folder whose final path is elsewhere, as Wine reports a link",
         [](FolderGuardRunTest& t) { t.fake().FinalPaths[t.inGame("Data")] = t.elsewhere(); }},
        {"the backup folder's final path elsewhere",
         [](FolderGuardRunTest& t) {
             std::filesystem::create_directories(t.inGame(BackupFolder));
             t.fake().FinalPaths[t.inGame(BackupFolder)] = t.elsewhere();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        patchGame();
        plant(elsewhere(), Victim);
        c.Arrange(*this);
        Tree game = snapshot(Game.Host);
        // The driver tells the end once the dialog is gone; the dialog shows none.
        EXPECT_EQ(runDialogEnd(), RunEnd::WriteFailed);
        EXPECT_TRUE(boxTexts().empty());
        EXPECT_EQ(snapshot(elsewhere()), Victim);
        EXPECT_EQ(snapshot(Game.Host), game);
        EXPECT_EQ(fakeArchive().Processed, 0);
        EXPECT_EQ(indexOf("RARProcessFile 2"), -1);
        EXPECT_EQ(Transaction.Journal.Written, 0);
        // The cause is in the run's log.
        EXPECT_FALSE(causes().empty());
        closeTransaction(Transaction);
        EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
        expectClosedOnce(true, true);
    }
}

// Each folder on the way is held from before the journal to the end of the
// extraction, and every handle is closed once, by the closing steps.
TEST_F(FolderGuardRunTest, TheFoldersOnTheWayAreHeldUntilTheRunEnds) {
    patchGame();
    std::string data = inGame("Data");
    bool heldDuringExtraction = false;
    bool renameRefused = false;
    fakeArchive().Entries[2].DuringProcess = [&] {
        heldDuringExtraction = platformDouble().HeldItems[data] == 1;
        std::u16string from = utf16(data);
        std::u16string to = utf16(Scratch + "swapped");
        renameRefused = platform::MoveFileW(from.c_str(), to.c_str()) == 0;
    };
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    EXPECT_TRUE(fake().Boxes.empty());
    EXPECT_TRUE(heldDuringExtraction);
    EXPECT_TRUE(renameRefused);
    // Held once, and asked once more before the commit whether its name still leads to it.
    EXPECT_EQ(fake().countCalls("OpenItemAt " + data + " folder"), 2);
    EXPECT_EQ(fake().countCalls("CloseHandle item " + data), 2);
    long opened = indexOf("OpenItemAt " + data + " folder");
    long journal = indexOf("OpenItemAt " + inGame(JournalFile) + " new for writing for deleting");
    EXPECT_GE(opened, 0);
    EXPECT_LT(opened, journal);
    // A folder the run makes is held from its making, not before.
    EXPECT_LT(journal, indexOf("OpenItemAt " + inGame("Mods/Big") + " folder new"));
    std::vector<std::string> calls = fake().calls();
    long released = static_cast<long>(
        std::find(calls.rbegin(), calls.rend(), "CloseHandle item " + data).base() - calls.begin() -
        1);
    // Let go only once the run is committed.
    EXPECT_LT(indexOf("RemoveOpenedItem " + inGame(JournalFile)), released);
    removeBackup();
    closeTransaction(Transaction);
    EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
    EXPECT_EQ(snapshot(Game.Host), NewGame);
}

class FolderGuardTest : public GameFolderTest {
  public:
    std::string elsewhere() {
        return Scratch + "elsewhere";
    }
    TransactionOutcome listed(std::vector<FakeEntry> entries) {
        fakeArchive() = FakeArchive{};
        fakeArchive().Entries = std::move(entries);
        return arrangeTargets();
    }
};

TEST_F(FolderGuardTest, OnlyFoldersWhereTheirNamesSayAreHeld) {
    struct Case {
        const char* Name;
        std::function<void(FolderGuardTest&)> Arrange;
        int Held;
    };
    const Case cases[] = {
        {"real folders: the game folder and A and A/B, each once", [](FolderGuardTest&) {}, 1},
        {"B a link elsewhere",
         [](FolderGuardTest& t) {
             std::filesystem::remove_all(t.inGame("A/B"));
             std::filesystem::create_directory_symlink(t.elsewhere(), t.inGame("A/B"));
         },
         0},
        {"A's final path names another folder of the game",
         [](FolderGuardTest& t) {
             std::filesystem::create_directories(t.inGame("C"));
             t.fake().FinalPaths[t.inGame("A")] = t.inGame("C");
         },
         0},
        {"A at its own path on another volume (a junction to another drive)",
         [](FolderGuardTest& t) { t.fake().Volumes[t.inGame("A")] = 2; }, 0},
        {"a final path in another case is the same folder",
         [](FolderGuardTest& t) {
             std::string upper = t.Game.Host.substr(0, t.Game.Host.size() - TitleHost.size()) +
                                 "\xD0\xA2\xD0\x90\xD0\xA0\xD0\x92\xD0\x95\xD0\x9D\xD0\xAB/A";
             t.fake().FinalPaths[t.inGame("A")] = upper;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        plant(Game.Host, {{"A/B/old.txt", "old"}, {"A/one.txt", "1"}});
        plant(elsewhere(), Victim);
        c.Arrange(*this);
        // In the order an archiver walks the folders.
        TransactionOutcome outcome =
            listed({namedEntry("A\\one.txt", "2"), namedEntry("A\\B\\old.txt", "new"),
                    namedEntry("A\\B\\two.txt", "2"), namedEntry("A\\B\\C\\new.txt", "n"),
                    namedEntry("A\\B\\C\\D\\deep.txt", "d")});
        EXPECT_EQ(outcome, c.Held ? TransactionOutcome::Done : TransactionOutcome::Link);
        if (c.Held) {
            EXPECT_EQ(fake().countCalls("OpenItemAt " + inGame("A") + " folder"), 1);
            EXPECT_EQ(fake().countCalls("OpenItemAt " + inGame("A/B") + " folder"), 1);
            // Nothing below a folder that is not there yet is asked.
            EXPECT_EQ(fake().countCalls("OpenItemAt " + inGame("A/B/C") + " folder"), 0);
            EXPECT_EQ(fake().countCalls("ListItemsAt " + inGame("A/B/C")), 0);
            EXPECT_EQ(fake().HeldItems[inGame("A")], 1);
            EXPECT_EQ(fake().HeldItems[inGame("A/B")], 1);
            // Each held folder is listed once, and what it lists says what each target is:
            // no file is opened to know it is there.
            EXPECT_EQ(fake().countCalls("ListItemsAt " + inGame("A")), 1);
            EXPECT_EQ(fake().countCalls("ListItemsAt " + inGame("A/B")), 1);
            EXPECT_EQ(countCallsStarting("OpenItemAt " + inGame("A/B/old.txt")), 0);
            EXPECT_EQ(journalRows(), (Rows{"replaced A/one.txt", "replaced A/B/old.txt",
                                           "new A/B/two.txt", "folder A/B/C", "new A/B/C/new.txt",
                                           "folder A/B/C/D", "new A/B/C/D/deep.txt"}));
        } else {
            EXPECT_FALSE(causes().empty());
        }
        closeTransaction(Transaction);
        closeTransaction(Transaction);
        EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
        EXPECT_EQ(snapshot(elsewhere()), Victim);
    }
}

// Wine deletes and moves what a link names, not the link: a removal never looks
// into, or deletes through, anything that is not where its name says.
TEST_F(FolderGuardTest, RemovalsNeverGoThroughALink) {
    struct Case {
        const char* Name;
        std::function<void(FolderGuardTest&)> Arrange;
        Tree Left;
    };
    const Case cases[] = {
        {"the backup itself a link",
         [](FolderGuardTest& t) {
             std::filesystem::create_directory_symlink(t.elsewhere(), t.inGame(BackupFolder));
         },
         {{BackupFolder, FolderMark}}},
        {"a folder link inside the backup",
         [](FolderGuardTest& t) {
             plant(t.inGame(BackupFolder), {{"1-0/0", "an old file"}});
             std::filesystem::create_directory_symlink(t.elsewhere(),
                                                       t.inGame(BackupFolder + "/1-1"));
         },
         {{BackupFolder, FolderMark}, {BackupFolder + "/1-1", FolderMark}}},
        {"a file link inside a folder of the backup",
         [](FolderGuardTest& t) {
             plant(t.inGame(BackupFolder), {{"1-0/0", "an old file"}});
             std::filesystem::create_symlink(t.elsewhere() + "/precious.txt",
                                             t.inGame(BackupFolder + "/1-0/1"));
         },
         {{BackupFolder, FolderMark},
          {BackupFolder + "/1-0", FolderMark},
          {BackupFolder + "/1-0/1", "not the game's"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        plant(elsewhere(), Victim);
        c.Arrange(*this);
        // A settled run's backup is the one a later run removes.
        RunRecord record = {};
        record.Stage = RunStage::Settled;
        record.Tag = 0x03020100;
        ASSERT_EQ(writeRunRecord(State.InstallPath.Wide, record), 1);
        EXPECT_EQ(recover(), TransactionOutcome::Done);
        Tree left = snapshot(Game.Host);
        // The link's own entry shows its target's tree; only the names matter here.
        for (auto it = left.begin(); it != left.end();) {
            it = c.Left.count(it->first) == 0 && it->first.find('/') != std::string::npos &&
                         c.Left.count(it->first.substr(0, it->first.rfind('/'))) != 0 &&
                         std::filesystem::is_symlink(
                             inGame(it->first.substr(0, it->first.rfind('/'))))
                     ? left.erase(it)
                     : std::next(it);
        }
        EXPECT_EQ(left, c.Left);
        EXPECT_EQ(snapshot(elsewhere()), Victim);
        closeTransaction(Transaction);
        EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
    }
}

// A new file or folder the run made that became a link since is not the run's
// to remove: the roll-back leaves it, and what it names.
TEST_F(FolderGuardTest, ARollBackLeavesWhatBecameALinkAndWhatItNames) {
    plant(Game.Host, {{"readme.txt", "old readme"}});
    plant(elsewhere(), Victim);
    ASSERT_EQ(listed({namedEntry("Mods\\Big\\mod.dat", "mod"), namedEntry("readme.txt", "new")}),
              TransactionOutcome::Done);
    ASSERT_EQ(setOldFilesAside(Transaction, neverStop), TransactionOutcome::Done);
    // The library made Mods; another user swapped it for a link before the roll-back.
    std::filesystem::create_directory_symlink(elsewhere() + "/Mods", inGame("Mods"));
    writeText(inGame("readme.txt"), "new");
    EXPECT_EQ(rollBack(Transaction), TransactionOutcome::Done);
    EXPECT_EQ(snapshot(elsewhere()), Victim);
    EXPECT_EQ(readText(inGame("readme.txt")), "old readme");
    EXPECT_TRUE(std::filesystem::is_symlink(inGame("Mods")));
    closeTransaction(Transaction);
    EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
}

// A run killed after its moves leaves its journal; before the next run puts the
// old files back, another user swaps a folder for a link. Nothing goes through it,
// and the journal stays.
TEST_F(FolderGuardTest, TheNextRunPutsNothingBackThroughALink) {
    struct Case {
        const char* Name;
        std::string Swapped;  // the game's folder replaced by a link
        bool ToItsOwnContent; // the link names the folder moved away, else elsewhere()
        bool NameThere;       // the folder linked to has a file by the old file's name
    };
    const Case cases[] = {
        {"the folder an old file goes back into, the file's name there", "Data", false, true},
        {"the folder an old file goes back into, no such name there", "Data", false, false},
        {"the backup the old files come back from", BackupFolder, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepare();
        plant(Game.Host, {{"Data/map.dat", "old map"}, {"readme.txt", "old readme"}});
        ASSERT_EQ(listed({namedEntry("Data\\map.dat", "new map"), namedEntry("readme.txt", "new")}),
                  TransactionOutcome::Done);
        ASSERT_EQ(setOldFilesAside(Transaction, neverStop), TransactionOutcome::Done);
        // The process is killed: what it held in memory and its handles are gone.
        processKilled();
        std::string moved = Scratch + "moved-away";
        std::filesystem::rename(inGame(c.Swapped), moved);
        plant(elsewhere(), Victim);
        if (c.NameThere) {
            writeText(elsewhere() + "/map.dat", "the victim's map");
        }
        std::string linked = c.ToItsOwnContent ? moved : elsewhere();
        Tree before = snapshot(linked);
        std::filesystem::create_directory_symlink(linked, inGame(c.Swapped));
        EXPECT_EQ(recover(), TransactionOutcome::NotRestored);
        EXPECT_EQ(snapshot(linked), before);
        EXPECT_TRUE(pathExists(inGame(JournalFile)));
        EXPECT_FALSE(causes().empty());
        // The closing steps release what the checks held.
        closeTransaction(Transaction);
        EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
    }
}

} // namespace

namespace {

// A link on the game folder's own path (the folder itself, or a folder above it) is
// followed only where an administrator or the system owns it, as RedirectionGuard rules.
TEST_F(FolderGuardRunTest, ALinkOnTheGameFoldersPathIsFollowedOnlyWhereAnAdministratorMadeIt) {
    struct Case {
        const char* Name;
        // Which component of <scratch>/Games/Тарвены is the link: "Games" or the title.
        bool ParentIsTheLink;
        platform::ItemOwner Owner;
        // A link that Wine followed whatever was asked: no reparse attribute, another path.
        bool AsWineReportsIt;
        RunEnd End;
    };
    const Case cases[] = {
        {"the game folder a link an administrator made", false, platform::ItemOwner::Administrators,
         false, RunEnd::Completed},
        {"the game folder a link another user made", false, platform::ItemOwner::Other, false,
         RunEnd::WriteFailed},
        {"the folder above it a link an administrator made", true,
         platform::ItemOwner::Administrators, false, RunEnd::Completed},
        {"the folder above it a link another user made", true, platform::ItemOwner::Other, false,
         RunEnd::WriteFailed},
        {"a link Wine followed, its owner not to be asked", false,
         platform::ItemOwner::Administrators, true, RunEnd::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        std::filesystem::remove_all(Scratch + "Games");
        std::filesystem::remove_all(Scratch + "real");
        // The game's real folder is elsewhere; its path leads there through the link.
        std::string real = Scratch + "real";
        std::filesystem::create_directories(real + "/Games/" + TitleHost);
        Game = gameFolderIn(Scratch + "Games/");
        std::string link = c.ParentIsTheLink ? Scratch + "Games" : Game.Host;
        std::string target = c.ParentIsTheLink ? real + "/Games" : real + "/Games/" + TitleHost;
        std::filesystem::create_directories(Scratch + "Games");
        if (!c.ParentIsTheLink) {
            std::filesystem::create_directory_symlink(target, link);
        } else {
            std::filesystem::remove(Scratch + "Games");
            std::filesystem::create_directory_symlink(target, link);
        }
        fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes = Game.Ansi + '\0';
        fake().Owners[link] = c.Owner;
        if (c.AsWineReportsIt) {
            // Opened itself, the link is its target, under the target's path.
            std::filesystem::remove(link);
            std::filesystem::create_directories(link);
            fake().FinalPaths[link] = target;
        }
        fakeArchive().WritesFiles = true;
        fakeArchive().Entries = {namedEntry("Data\\map.dat", "new map")};
        Tree before = snapshot(real);
        EXPECT_EQ(runDialogEnd(), c.End);
        EXPECT_EQ(fake().LinksTrustedOnlyFromAdministrators, true);
        if (c.End == RunEnd::Completed) {
            EXPECT_EQ(readText(real + "/Games/" + TitleHost + "/Data/map.dat"), "new map");
        } else {
            EXPECT_EQ(snapshot(real), before);
            EXPECT_TRUE(causeSays(" is a link"));
            EXPECT_EQ(fakeArchive().Processed, 0);
        }
        closeTransaction(Transaction);
        EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
    }
}

// Another user, outside Wine, can move a folder the run holds and put a link in its
// place; share modes do not bind a Unix rename. What the run writes goes through the
// handles it holds, so never through the link; and the run does not claim a patched
// folder that is not at the game folder's name.
TEST_F(FolderGuardRunTest, AFolderSwappedForALinkDuringTheRunNeverLetsAWriteThrough) {
    struct Case {
        const char* Name;
        // The folder swapped, below the scratch folder, and when: at its making (by the
        // run), or while an entry is decoded.
        std::string Swapped;
        bool AtItsMaking;
        std::size_t DuringEntry;
    };
    const Case cases[] = {
        {"a folder the run makes, the moment it is made", TitleHost + "/Mods", true, 0},
        {"a folder the run makes, after its first file", TitleHost + "/Mods", false, 2},
        {"a folder of the game the run writes into", TitleHost + "/Data", false, 2},
        {"the game folder itself", TitleHost, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        plant(Game.Host, {{"Data/old.dat", "old"}, {"readme.txt", "old readme"}});
        plant(elsewhere(), Victim);
        std::string moved = Scratch + "moved-away";
        std::filesystem::remove_all(moved);
        std::string swapped = Scratch + c.Swapped;
        auto swap = [swapped, moved, this] {
            std::filesystem::rename(swapped, moved);
            std::filesystem::create_directory_symlink(elsewhere(), swapped);
        };
        if (c.AtItsMaking) {
            fake().AfterMaking = [swapped, swap](const std::string& path) {
                if (path == swapped) {
                    swap();
                }
            };
        }
        fakeArchive().WritesFiles = true;
        fakeArchive().Entries = {
            namedEntry("Mods\\one.dat", "1"),   namedEntry("Mods\\two.dat", "2"),
            namedEntry("Mods\\three.dat", "3"), namedEntry("Data\\old.dat", "new"),
            namedEntry("Data\\new.dat", "n"),   namedEntry("readme.txt", "new readme")};
        if (!c.AtItsMaking) {
            fakeArchive().Entries[c.DuringEntry].DuringProcess = swap;
        }
        EXPECT_EQ(runDialogEnd(), RunEnd::WriteFailed);
        EXPECT_EQ(snapshot(elsewhere()), Victim);
        EXPECT_FALSE(causes().empty());
        // Nothing landed in the link's target; what the run wrote after the swap is in the
        // folder it held, wherever that went.
        EXPECT_FALSE(pathExists(elsewhere() + "/three.dat"));
        EXPECT_FALSE(pathExists(elsewhere() + "/new.dat"));
        closeTransaction(Transaction);
        EXPECT_TRUE(everyHeldItemClosedOnce(fake()));
    }
}

} // namespace
