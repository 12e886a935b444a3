/*
 * Runs whole patch runs against the platform double and a fake archive, and checks how entries
 * become files: names, times, attributes, block sizes and the folders made on the way. The fake
 * archive hands over an entry's content in pieces, and its hooks let a test change the disk or
 * press Cancel in the middle of a run. Tests that fail a run compare the game folder with its
 * state before, since a run either completes or is undone. Where a table drives several runs, the
 * double is reset and the run prepared again before each.
 */
#include "patch_run_support.h"

#include <functional>

#include "extract/entry_writer.h"
#include "extract/patch_journal.h"

namespace {

using Sizes = std::vector<std::size_t>;

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::uint32_t ArchiveAttribute = 0x20;
constexpr std::uint32_t ReadOnly = 0x01;
constexpr std::uint32_t Hidden = 0x02;
constexpr unsigned HostWindows = 2;
constexpr int BadData = 12;

class EntryWriterTest : public PatchRunTest {
  public:
    FakeEntry& entry(std::size_t index) {
        return fakeArchive().Entries[index];
    }
    std::uint32_t attributesOf(const std::string& relative) {
        return fake().Attributes[inGame(relative)];
    }
};

TEST_F(EntryWriterTest, EachFileIsMadeNewUnderItsLandingNameWithTheHeadersTimeAndAttributes) {
    patchGame();
    // Times as FILETIME counts; the header's creation and access times are not
    // set, as the library left them.
    for (std::size_t i = 0; i < fakeArchive().Entries.size(); ++i) {
        // A FILETIME unit is 100 nanoseconds, so the entries lie one second apart and a time given
        // to the wrong file shows.
        entry(i).Mtime = 0x01D9000000000000ull + i * 10000000ull;
        entry(i).Ctime = 0x01C0000000000000ull;
        entry(i).Atime = 0x01C1000000000000ull;
    }
    // Attributes are taken from the header just for entries marked as made on Windows. The others
    // keep their mark, and their files are expected to get the archive attribute alone.
    entry(1).HostOS = HostWindows;
    entry(1).FileAttr = ArchiveAttribute | Hidden;
    entry(5).HostOS = HostWindows;
    entry(5).FileAttr = ArchiveAttribute | ReadOnly;
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host), NewGame);

    struct Case {
        const char* Name;
        std::size_t Entry;
        std::string Path;
        std::uint32_t Attributes;
    };
    const Case cases[] = {
        {"a Unix archive's file gets the archive attribute alone", 0, "game.exe", ArchiveAttribute},
        {"a wide name, hidden as its Windows header says", 1, "Data/" + MapName,
         ArchiveAttribute | Hidden},
        {"a new file in a folder that was there", 2, "Data/added.dat", ArchiveAttribute},
        {"a new file in folders the run made", 4, "Mods/Big/mod.dat", ArchiveAttribute},
        {"read-only, as its Windows header says", 5, "readme.txt", ArchiveAttribute | ReadOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = inGame(c.Path);
        EXPECT_GE(indexOf("OpenItemAt " + path + " new for writing"), 0);
        // The first two places, creation and access, stay 0 although the header's Ctime and Atime
        // were filled in above; the modification time alone is passed on.
        EXPECT_EQ(fake().Times[path], (std::vector<std::uint64_t>{0, 0, entry(c.Entry).Mtime}));
        EXPECT_EQ(attributesOf(c.Path), c.Attributes);
    }
    // Read-only comes after the last write, with the time, in one request; made with it,
    // the file could not be written on every system.
    long created = indexOf("OpenItemAt " + inGame("readme.txt") + " new for writing");
    long readOnly = indexOf("SetItemBasics " + inGame("readme.txt") + " read-only");
    // A call that was not recorded has no index of 0 or more, so this also fails if the read-only
    // request is missing.
    EXPECT_GT(readOnly, created);
    EXPECT_EQ(fake().countCalls("SetItemBasics " + inGame("game.exe") + " read-only"), 0);
    // One request carries both time and attributes; a second one would mean they are set apart.
    EXPECT_EQ(fake().countCalls("SetItemBasics " + inGame("game.exe")), 1);
    // The folders the run makes, outer first, before the file they hold; the one
    // that was there is left alone.
    long outer = indexOf("OpenItemAt " + inGame("Mods") + " folder new");
    long inner = indexOf("OpenItemAt " + inGame("Mods/Big") + " folder new");
    EXPECT_GE(outer, 0);
    EXPECT_LT(outer, inner);
    EXPECT_LT(inner, indexOf("OpenItemAt " + inGame("Mods/Big/mod.dat") + " new for writing"));
    EXPECT_EQ(countCallsStarting("OpenItemAt " + inGame("Data") + " folder new"), 0);
    // The library only decodes.
    EXPECT_EQ(fake().countCalls("RARProcessFile 2"), 0);
    // Six entries, six calls: each is decoded once, with the operation that leaves the writing to
    // the program.
    EXPECT_EQ(fake().countCalls("RARProcessFile 1"), 6);
}

TEST_F(EntryWriterTest, TheLibrarysSmallPiecesGoOutInLargeBlocks) {
    struct Case {
        const char* Name;
        std::size_t Size;
        int Blocks;
        Sizes Writes;
    };
    // Pieces are gathered until a block of 1 MiB is full. In the second row 3145828 bytes come in
    // 1000 pieces of about 3146, and go out as three full blocks and the last 100 bytes. In the
    // third a single piece of 2.5 MiB skips the gathering for its two whole MiB, and the 512 KiB
    // left over follow at the end.
    const Case cases[] = {
        {"a small file in ten pieces is one write", 1000, 10, {1000}},
        {"3 MiB and a bit in pieces of about 3 KiB", 3 * MiB + 100, 1000, {MiB, MiB, MiB, 100}},
        {"one piece larger than a block goes out whole, the rest after it",
         2 * MiB + 512 * 1024,
         1,
         {2 * MiB, 512 * 1024}},
        {"an empty file is never written", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        std::string content(c.Size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            // The pattern repeats every 251 bytes, which does not divide 1 MiB, so blocks that
            // were swapped or written twice would change the content.
            content[i] = static_cast<char>(i * 7 % 251);
        }
        fakeArchive().WritesFiles = true;
        fakeArchive().Entries = {namedEntry("Data\\big.bin", content)};
        entry(0).Blocks = c.Blocks;
        EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
        EXPECT_EQ(readText(inGame("Data/big.bin")), content);
        // The sizes are compared in order, so the right content written in too many small pieces
        // still fails.
        EXPECT_EQ(fake().WriteSizes[inGame("Data/big.bin")], c.Writes);
    }
}

TEST_F(EntryWriterTest, AFailureInsideAnEntryUndoesTheRunWithTheFileItLeftHalfWritten) {
    struct Case {
        const char* Name;
        // Gets the test itself, because the entries it alters exist only once the loop has
        // prepared the run. A hook that plants something hangs on an entry earlier than the one it
        // disturbs: entry 1 plants the file that entry 2 is to make, after the names were checked
        // and before that file is created.
        std::function<void(EntryWriterTest&)> Arrange;
        RunEnd End;
    };
    const Case cases[] = {
        {"the library's CRC finds a new file damaged after its bytes",
         [](EntryWriterTest& t) {
             t.entry(2).ProcessResult = BadData;
             t.entry(2).WrittenBeforeFailing = "added but wrong";
             t.entry(2).Blocks = 3;
         },
         RunEnd::Damaged},
        {"the same for a file that replaces the game's",
         [](EntryWriterTest& t) {
             t.entry(5).ProcessResult = BadData;
             t.entry(5).WrittenBeforeFailing = "new readme, damaged";
         },
         RunEnd::Damaged},
        {"Cancel between two of an entry's pieces",
         [](EntryWriterTest& t) {
             t.entry(1).Blocks = 4;
             t.entry(1).AfterBlock = [](int block) {
                 if (block == 1) {
                     pressCancelAndWait();
                 }
             };
         },
         RunEnd::Cancelled},
        {"a full disk: a write that takes part of a block",
         [](EntryWriterTest& t) { t.fake().WriteLimit = 3; }, RunEnd::WriteFailed},
        {"a file planted where a new one goes, once the list pass has looked",
         [](EntryWriterTest& t) {
             t.entry(1).DuringProcess = [&t] { writeText(t.inGame("Data/added.dat"), "planted"); };
         },
         RunEnd::WriteFailed},
        {"a file planted where a replaced one was, once it was moved aside",
         [](EntryWriterTest& t) {
             t.entry(0).DuringProcess = [&t] { writeText(t.inGame("readme.txt"), "planted"); };
         },
         RunEnd::WriteFailed},
        {"a folder planted where the run makes one",
         [](EntryWriterTest& t) {
             t.entry(2).DuringProcess = [&t] {
                 std::filesystem::create_directories(t.inGame("Mods"));
             };
         },
         RunEnd::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        patchGame();
        // Must follow patchGame, which fills in the entries that are altered here.
        c.Arrange(*this);
        // Taken before the run, while the hooks have planted nothing yet. Equality afterwards
        // therefore also asks that the planted files and the planted folder are gone, along with
        // the half-written file.
        Tree before = snapshot(Game.Host);
        // The driver tells the end once the dialog is gone; the dialog shows none.
        EXPECT_EQ(runDialogEnd(), c.End);
        EXPECT_TRUE(boxTexts().empty());
        EXPECT_EQ(snapshot(Game.Host), before);
        // Nothing may remain recorded as written once the run is undone.
        EXPECT_EQ(Transaction.Journal.Written, 0);
        expectClosedOnce(true, true);
    }
}

TEST_F(EntryWriterTest, ALinkPlantedAtANewFilesNameIsNeitherFollowedNorWrittenThrough) {
    patchGame();
    std::string victim = Scratch + "victim.txt";
    writeText(victim, "the other user's");
    // Entry 1 is decoded just before entry 2, whose file is Data/added.dat, so the link appears
    // after the list pass and before the file is made.
    entry(1).DuringProcess = [&] {
        std::filesystem::create_symlink(victim, inGame("Data/added.dat"));
    };
    // Creating a file as new fails where a name already exists, even if that name is a link, and
    // the run ends there without opening the link's target.
    EXPECT_EQ(runDialogEnd(), RunEnd::WriteFailed);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(readText(victim), "the other user's");
    // The link stays where it was planted: removing it under Wine would remove
    // what it names. Everything else is as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(inGame("Data/added.dat")));
    // The test takes its own link away, or the comparison with the old tree would fail on it.
    std::filesystem::remove(inGame("Data/added.dat"));
    EXPECT_EQ(snapshot(Game.Host), OldGame);
}

TEST_F(EntryWriterTest, ANameTheArchiveHoldsTwiceIsRefusedBeforeAnythingIsWritten) {
    fakeArchive().WritesFiles = true;
    // The first and third names differ in case alone, and an unrelated entry stands between them,
    // so comparing neighbours would not be enough to find the pair.
    fakeArchive().Entries = {namedEntry("Data\\twice.txt", "first"), namedEntry("other.txt", "o"),
                             namedEntry("Data\\TWICE.TXT", "second")};
    EXPECT_EQ(runDialogEnd(), RunEnd::Damaged);
    // On Windows both would land in one file, one of them lost: neither is written.
    EXPECT_EQ(snapshot(Game.Host), Tree{});
    // No entry was decoded, so the refusal came while the names were being listed; that is why
    // even other.txt is absent.
    EXPECT_EQ(fakeArchive().Processed, 0);
    EXPECT_TRUE(causeSays("land as one name"));
}

TEST_F(EntryWriterTest, EmptyFoldersAtTheArchivesEndAreMadeToo) {
    fakeArchive().WritesFiles = true;
    // No file lies in either folder and no file comes after them, so they cannot appear as a
    // by-product of making a file's parents: the folder entries themselves must be acted on, the
    // outer one first.
    fakeArchive().Entries = {namedEntry("a.txt", "a"), folderEntry("Saves"),
                             folderEntry("Saves\\Slot1")};
    EXPECT_EQ(runDialogEnd(), RunEnd::Completed);
    removeBackup();
    EXPECT_EQ(snapshot(Game.Host),
              (Tree{{"a.txt", "a"}, {"Saves", FolderMark}, {"Saves/Slot1", FolderMark}}));
}

} // namespace
