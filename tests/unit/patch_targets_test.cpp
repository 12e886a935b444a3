/*
 * Checks how the entries of a patch archive become the list of targets that the run will write,
 * without writing one of them. Stored names are first cleaned into paths below the game folder,
 * then a list pass over the scripted library puts folders and files into the transaction's
 * journal, and the room they need is weighed against the free space. The tables share one
 * transaction and the platform and archive doubles, so each row starts by resetting what the row
 * before it changed. Refusals are told apart by outcome, and the game folder is compared with its
 * earlier state to show that it was left alone.
 */
#include "targets_support.h"

#include <cstdio>
#include <functional>

#include "extract/game_folder_paths.h"
#include "package/package_layout.h"

namespace {

using Rows = std::vector<std::string>;

TEST(LandingNameTest, NamesLandBelowTheGameFolderAsTheLibraryCleansThem) {
    const std::string Refused = "<refused>";
    // A marker of its own is needed because an empty result is also a real answer: "..", "C:" and
    // "" land with length 0, while "name." gives -1.
    struct Case {
        std::u16string Stored;
        std::string Lands; // with backslashes; Refused: the name cannot land as stored
    };
    // Roots, drives and climbs are cut away instead of refused, so Data\..\..\boot.ini becomes
    // boot.ini with nothing left of Data. Names that Windows would change or take for a device are
    // refused in whichever part they stand and in either case: Data\nul\x fails like CON. The near
    // misses COM, COM10 and CONSOLE.txt must still pass, and the last two rows stand on either
    // side of the length limit.
    const Case cases[] = {
        {u"Data\\map.dat", "Data\\map.dat"},
        {u"Data/map.dat", "Data\\map.dat"},
        {u"Тарвены\\Карта.dat", "\xD0\xA2\xD0\xB0\xD1\x80\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8B\\"
                                "\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.dat"},
        {u"..\\evil.exe", "evil.exe"},
        {u"../../etc/passwd", "etc\\passwd"},
        {u"Data\\..\\..\\boot.ini", "boot.ini"},
        {u"C:\\Windows\\system.ini", "Windows\\system.ini"},
        {u"C:evil.exe", "evil.exe"},
        {u"\\\\server\\share\\f.txt", "f.txt"},
        {u"\\\\?\\C:\\x.txt", "x.txt"},
        {u"\\rooted.txt", "rooted.txt"},
        {u".\\here.txt", "here.txt"},
        {u"...\\dots.txt", "dots.txt"},
        {u".hidden", ".hidden"},
        {u"Data\\", "Data"},
        {u"..", ""},
        {u"", ""},
        {u"C:", ""},
        {u"name.", Refused},
        {u"Data.\\x", Refused},
        {u"name ", Refused},
        {u"Data \\x", Refused},
        {u".", Refused},
        {u"CON", Refused},
        {u"con.txt", Refused},
        {u"Data\\nul\\x", Refused},
        {u"AUX.tar.gz", Refused},
        {u"prn", Refused},
        {u"COM1", Refused},
        {u"lpt9.log", Refused},
        {u"COM", "COM"},
        {u"CONSOLE.txt", "CONSOLE.txt"},
        {u"COM10", "COM10"},
        {u"comma", "comma"},
        {std::u16string(EntryPathLimit, u'n'), std::string(EntryPathLimit, 'n')},
        {std::u16string(EntryPathLimit + 1, u'n'), Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hostPath(c.Stored.c_str()));
        char16_t name[EntryNameRoom];
        // With the buffer filled beforehand, the zero found after the name can only have been
        // written by landingName, not left over from a clean buffer.
        std::fill(std::begin(name), std::end(name), u'#');
        int length = landingName(c.Stored.c_str(), name);
        if (c.Lands == Refused) {
            EXPECT_EQ(length, -1);
            continue;
        }
        // A wrong refusal gives -1, which as a size would be enormous. Clamping it to 0 lets the
        // row fail in its expectations and the other rows still run.
        std::u16string landed(name, static_cast<std::size_t>(length < 0 ? 0 : length));
        EXPECT_EQ(length, static_cast<int>(utf16(c.Lands).size()));
        EXPECT_EQ(landed, utf16(c.Lands));
        EXPECT_EQ(name[length < 0 ? 0 : length], u'\0');
    }
}

// Adds to the game folder fixture what a table of archives needs. A row calls again() for an empty
// journal and archive() for its entries, then runs the listing.
class PatchTargetsTest : public GameFolderTest {
  public:
    // A fresh archive of these entries, its counts at zero.
    void archive(std::vector<FakeEntry> entries) {
        // The whole double is replaced, so open and close results set by an earlier row go as well
        // as the counts. Anything a test scripts on the archive must therefore be set after this
        // call.
        fakeArchive() = FakeArchive{};
        fakeArchive().Entries = std::move(entries);
    }
    // A transaction of its own for the next case.
    void again() {
        closeTransaction(Transaction);
        freshTransaction(Transaction);
    }
    // Runs the list pass by itself with a stop test that never fires, so an outcome other than
    // Done comes from the archive or the package.
    TransactionOutcome listed() {
        return listTargets(Transaction, testHeaders(), neverStop);
    }
};

// Only the header sizes are set and the content stays empty, so an entry can claim 5 GiB without
// the test holding a byte of it.
FakeEntry file(const std::string& name, std::uint64_t size = 10) {
    FakeEntry entry;
    entry.Name = name;
    entry.UnpSize = size;
    entry.PackSize = size;
    return entry;
}

// The journal's order matters, as a folder has to exist before what goes into it: a\b\c.txt alone
// gives folder a, folder a/b, then the file. A folder entry that comes after its own files must
// not add a second row.
TEST_F(PatchTargetsTest, EveryFolderAboveAnEntryIsListedBeforeItAndEachPathOnce) {
    struct Case {
        const char* Name;
        std::vector<FakeEntry> Entries;
        Tree Game;
        Rows Journal;
    };
    const Case cases[] = {
        {"folders above a file",
         {file("a\\b\\c.txt")},
         {},
         {"folder a", "folder a/b", "new a/b/c.txt"}},
        {"a folder the game has already is left out",
         {file("a\\b\\c.txt")},
         {{"a", FolderMark}},
         {"folder a/b", "new a/b/c.txt"}},
        {"a listed folder after its files is listed once",
         {file("a\\x.txt"), folderEntry("a")},
         {},
         {"folder a", "new a/x.txt"}},
        {"a folder the archive lists after its files, and again, spelled alike",
         {file("Data\\x.txt"), folderEntry("Data"), file("Data\\y.txt")},
         {},
         {"folder Data", "new Data/x.txt", "new Data/y.txt"}},
        {"a file the game has is replaced",
         {file("game.exe"), file("new.dat")},
         {{"game.exe", "old"}},
         {"replaced game.exe", "new new.dat"}},
        {"nameless entries and a bare .. are left out",
         {FakeEntry{}, file(".."), file("x")},
         {},
         {"new x"}},
        {"an empty archive", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        again();
        archive(c.Entries);
        // Planting leaves just this row's tree, which the snapshot at the end of the loop relies
        // on.
        plant(Game.Host, c.Game);
        EXPECT_EQ(arrangeTargets(), TransactionOutcome::Done);
        EXPECT_EQ(journalRows(), c.Journal);
        // The counts began at zero in archive(), so one open and one close are expected for each
        // row, the empty archive included.
        EXPECT_EQ(fakeArchive().ListOpenCount, 1);
        EXPECT_EQ(fakeArchive().ListCloseCount, 1);
        // The list pass writes nothing.
        EXPECT_EQ(snapshot(Game.Host), c.Game);
    }
}

// The outcome tells whose fault it is. Damaged means the archive contradicts itself or holds a
// name that cannot land, InTheWay means the player's folder has a file where a folder goes or the
// reverse, and CannotWrite is the name of 256 characters, one more than NTFS holds.
TEST_F(PatchTargetsTest, WhatCannotLandIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* Name;
        std::vector<FakeEntry> Entries;
        Tree Game;
        TransactionOutcome Outcome;
    };
    // Ä.txt as the library hands it over whichever way the archive spells it: composed.
    const std::string composed = "\xC3\x84.txt";
    // Names are compared without regard to case, as Windows would put both spellings in one place.
    // The composed twins have a.txt between them, so a check of neighbouring entries alone would
    // miss them.
    const Case cases[] = {
        {"a file and a folder by one name in the archive",
         {file("x"), file("x\\y")},
         {},
         TransactionOutcome::Damaged},
        {"the same, in another case",
         {folderEntry("Dir"), file("dir")},
         {},
         TransactionOutcome::Damaged},
        {"two files equal but for case",
         {file("readme.txt"), file("README.TXT")},
         {},
         TransactionOutcome::Damaged},
        {"two folders equal but for case, each holding a file",
         {file("Data\\x.txt"), file("DATA\\y.txt")},
         {},
         TransactionOutcome::Damaged},
        {"Cyrillic case folds too",
         {file("\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\\a"),
          file("\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95\\b")},
         {},
         TransactionOutcome::Damaged},
        {"one name twice, as the library composes a decomposed twin",
         {file(composed), file("a.txt"), file(composed)},
         {},
         TransactionOutcome::Damaged},
        {"one file twice in the same spelling",
         {file("x.dat"), file("x.dat")},
         {},
         TransactionOutcome::Damaged},
        {"a folder of the game where a file goes",
         {file("save\\slot1")},
         {{"save\\slot1", FolderMark}},
         TransactionOutcome::InTheWay},
        {"a folder of the game where a file goes, by name",
         {file("slot")},
         {{"slot", FolderMark}},
         TransactionOutcome::InTheWay},
        {"a file of the game where a folder goes",
         {file("config\\a.ini")},
         {{"config", "a file"}},
         TransactionOutcome::InTheWay},
        {"a file of the game where a listed folder goes",
         {folderEntry("config")},
         {{"config", "a file"}},
         TransactionOutcome::InTheWay},
        {"a device name", {file("Data\\aux.dat")}, {}, TransactionOutcome::Damaged},
        {"a trailing dot", {file("readme.")}, {}, TransactionOutcome::Damaged},
        {"a name longer than NTFS holds",
         {file("Data\\" + std::string(256, 'p'))},
         {},
         TransactionOutcome::CannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        again();
        // The log would otherwise carry the causes of earlier rows, and the count of exactly one
        // below would fail from the second row on.
        fake().RunLog.clear();
        Tree game;
        // The rows spell paths with backslashes, but planting and snapshots on the host use
        // slashes, so the keys are turned before either sees them.
        for (const auto& [path, content] : c.Game) {
            std::string slashed = path;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            game[slashed] = content;
        }
        // The snapshot reports the parent folder too, so it must be in the expected tree or the
        // comparison would fail on a folder that nobody touched.
        if (game.count("save/slot1") != 0) {
            game["save"] = FolderMark;
        }
        plant(Game.Host, game);
        archive(c.Entries);
        EXPECT_EQ(arrangeTargets(), c.Outcome);
        // The two counts are compared with each other, not with 1, so the rule holds however often
        // a refused row opened the archive.
        EXPECT_EQ(fakeArchive().ListCloseCount, fakeArchive().ListOpenCount);
        EXPECT_EQ(snapshot(Game.Host), game);
        // Every refusal says why in the run's log.
        EXPECT_EQ(causes().size(), 1u);
    }
}

TEST_F(PatchTargetsTest, AnArchiveThatCannotBeListedIsDamaged) {
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        TransactionOutcome Outcome;
        int Closes;
    };
    // The close count follows the handle, not the success: without a handle there is nothing to
    // close, but an open that reports an error and still gives a handle must be followed by a
    // close.
    const Case cases[] = {
        {"no handle", [] { fakeArchive().OpenGivesHandle = false; }, TransactionOutcome::Damaged,
         0},
        {"an open error", [] { fakeArchive().OpenResult = 12; }, TransactionOutcome::Damaged, 1},
        {"a damaged header", [] { fakeArchive().EndResult = 12; }, TransactionOutcome::Damaged, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        again();
        archive({file("a")});
        // This has to come after archive(), which would wipe the scripted failure.
        c.Arrange();
        EXPECT_EQ(listed(), c.Outcome);
        EXPECT_EQ(fakeArchive().ListCloseCount, c.Closes);
        EXPECT_EQ(fakeArchive().OpenedName, "");
    }
}

TEST_F(PatchTargetsTest, AStopRequestEndsTheListPass) {
    archive({file("a"), file("b"), file("c")});
    // A static can be used by a lambda without a capture, so the lambda still converts to a plain
    // function pointer. Setting it to zero separately keeps a repeated run in the same process
    // from starting at the old count.
    static int tests;
    tests = 0;
    // The first question is answered 0 and the second 1, so the stop arrives when the pass is
    // already under way and its handle must still be closed.
    EXPECT_EQ(listTargets(Transaction, testHeaders(), [] { return ++tests >= 2 ? 1 : 0; }),
              TransactionOutcome::Stopped);
    EXPECT_EQ(fakeArchive().ListCloseCount, 1);
}

TEST_F(PatchTargetsTest, ANameThatLeadsToAnotherFileOnceOpenedIsDamageAndListsNothing) {
    archive({file("a"), file("b")});
    std::string package = Scratch + "package.exe";
    // The held file keeps its identity under the new name, while the old name now leads to a
    // different file. The library opens by name, so the pass has to notice the difference before
    // it trusts the entries.
    ASSERT_EQ(std::rename(package.c_str(), (Scratch + "away.exe").c_str()), 0);
    writeText(package, "another package");
    EXPECT_EQ(listed(), TransactionOutcome::Damaged);
    EXPECT_EQ(Transaction.Journal.Count, 0u);
    EXPECT_EQ(fakeArchive().ListCloseCount, 1);
}

TEST_F(PatchTargetsTest, ALibraryWithoutExtendedHeadersListsByItsOemNames) {
    // The fixture has already bound a library with extended headers, so that one is released
    // before the plain one takes its place.
    releaseLibrary();
    prepare(true);
    // Карта\Тарвены.dat: the 8-bit header gives it in code page 866.
    archive({file("\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0\\" + TitleHost + ".dat", 7)});
    EXPECT_EQ(listed(), TransactionOutcome::Done);
    EXPECT_EQ(journalRows(),
              (Rows{"folder \xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0",
                    "new \xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/" + TitleHost + ".dat"}));
    EXPECT_EQ(fake().countCalls("RARReadHeaderEx"), 0);
    // Index 1 is the file, since its folder took row 0. The size has to come through the 8-bit
    // header just as the name does.
    EXPECT_EQ(Transaction.Journal.Targets[1].Size, 7u);
}

// Headers carry sizes in two 32-bit halves. With the upper half lost, 5 GiB would be stored as 1
// GiB.
TEST_F(PatchTargetsTest, SizesPast4GiBAreKeptWhole) {
    archive({file("big.dat", 5ull << 30)});
    EXPECT_EQ(listed(), TransactionOutcome::Done);
    ASSERT_EQ(Transaction.Journal.Count, 1u);
    EXPECT_EQ(Transaction.Journal.Targets[0].Size, 5ull << 30);
}

// Each file is rounded up to whole clusters: 2,000 files of 200 bytes are 400,000 bytes of data
// but take 8,192,000 bytes in 4 KiB clusters, far over 3 MiB. For the replaced file, 8,192 bytes
// and a journal cluster need 12,288 and 12,287 are free; counting the old 10,000 bytes as gained
// would wrongly let it pass.
TEST_F(PatchTargetsTest, RoomIsCountedInWholeClustersAndTheReplacedFilesGiveNone) {
    struct Case {
        const char* Name;
        std::function<void(PatchTargetsTest&)> Arrange;
        // What the room check alone must answer; the listing before it has to succeed in each row,
        // also where the room is short.
        TransactionOutcome Room;
    };
    std::vector<FakeEntry> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(file("f" + std::to_string(i), 200));
    }
    const Case cases[] = {
        {"2,000 files of 200 bytes on 3 MiB with 4 KiB clusters",
         [&many](PatchTargetsTest& t) {
             t.archive(many);
             t.fake().FreeBytes = 3 * 1024 * 1024;
         },
         TransactionOutcome::NoRoom},
        {"the same with clusters of a byte",
         [&many](PatchTargetsTest& t) {
             t.archive(many);
             t.fake().FreeBytes = 3 * 1024 * 1024;
             t.fake().ClusterSize = 1;
         },
         TransactionOutcome::Done},
        // A file of a byte and a folder take a cluster each, the journal one more.
        {"exactly room",
         [](PatchTargetsTest& t) {
             t.archive({file("d\\x", 1)});
             t.fake().FreeBytes = 3 * 4096;
         },
         TransactionOutcome::Done},
        {"one byte short",
         [](PatchTargetsTest& t) {
             t.archive({file("d\\x", 1)});
             t.fake().FreeBytes = 3 * 4096 - 1;
         },
         TransactionOutcome::NoRoom},
        {"a replaced file frees nothing until the run has succeeded",
         [](PatchTargetsTest& t) {
             plant(t.Game.Host, {{"big.dat", std::string(10000, 'o')}});
             t.archive({file("big.dat", 8192)});
             t.fake().FreeBytes = 8192 + 4096 - 1;
         },
         TransactionOutcome::NoRoom},
        {"a volume that cannot be asked is not refused",
         [](PatchTargetsTest& t) {
             t.archive({file("x", 1ull << 40)});
             t.fake().FreeBytes = 0;
             t.fake().FreeSpaceQueryFails = true;
         },
         TransactionOutcome::Done},
        {"past 4 GiB",
         [](PatchTargetsTest& t) {
             // The need is 5 GiB and one cluster for the journal, so the volume is a single byte
             // short. A sum cut to 32 bits would look small enough and pass.
             t.archive({file("x", 5ull << 30)});
             t.fake().FreeBytes = (5ull << 30) + 4096 - 1;
         },
         TransactionOutcome::NoRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        again();
        plant(Game.Host, {});
        // Rows change these settings on the shared double, so the defaults are put back before
        // Arrange runs. Otherwise the failing query of one row would hide the shortage in the
        // next.
        fake().FreeBytes = UINT64_MAX;
        fake().ClusterSize = 4096;
        fake().FreeSpaceQueryFails = false;
        fake().RunLog.clear();
        c.Arrange(*this);
        ASSERT_EQ(arrangeTargets(), TransactionOutcome::Done);
        EXPECT_EQ(roomForTargets(Transaction), c.Room);
        // The space must be asked of the game folder itself, as that is where the targets go.
        EXPECT_GE(indexOf("GetDiskSpaceW " + Game.Host), 0);
        // What is short is told, in megabytes rounded up.
        EXPECT_EQ(causes().size(), c.Room == TransactionOutcome::NoRoom ? 1u : 0u);
    }
}

// The log names an item by the game folder, one backslash and its name; nothing is opened
// by such a path (every item is opened in its held folder), so none needs the \\?\ prefix.
TEST_F(PatchTargetsTest, PathsForTheLogJoinTheGameFolderAndANameWithOneBackslash) {
    struct Case {
        std::u16string Folder;
        std::u16string Joined;
    };
    // A folder that already ends in a backslash, as a drive root does, must not get a second one.
    // The last row joins 259 units, a separator and 3 more into 263, past the classic Windows
    // limit of 260, so the result needs the long buffer.
    const Case cases[] = {
        {u"C:\\Games\\T", u"C:\\Games\\T\\a\\b"},
        {u"C:\\Games\\T\\", u"C:\\Games\\T\\a\\b"},
        {u"D:\\", u"D:\\a\\b"},
        {u"\\\\server\\share\\T", u"\\\\server\\share\\T\\a\\b"},
        {std::u16string(259, u'g'), std::u16string(259, u'g') + u"\\a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hostPath(c.Folder.c_str()));
        char16_t path[platform::LongPathBufferSize] = {};
        itemPath(c.Folder.c_str(), u"a\\b", 3, path);
        EXPECT_EQ(std::u16string(path), c.Joined);
    }
}

// The build tools refuse an entry by EntryPathLimit: the program must write every entry that
// passes, behind the deepest game folder, and land none that is one unit longer.
TEST_F(PatchTargetsTest, TheEntryPathLimitIsTheLongestPathTheProgramWritesBehindAnyFolder) {
    // The drive prefix takes 3 units and the rest PathBufferSize - 4, which makes PathBufferSize -
    // 1 and leaves one unit for the terminator: the longest folder the buffer can hold.
    const std::u16string deepest = u"C:\\" + std::u16string(platform::PathBufferSize - 4, u'g');
    // Clearing first supplies the terminator, since the copy below moves only the characters.
    std::memset(State.InstallPath.Wide, 0, sizeof State.InstallPath.Wide);
    std::memcpy(State.InstallPath.Wide, deepest.c_str(), deepest.size() * sizeof(char16_t));
    struct Case {
        std::size_t Length;
        bool Lands;
    };
    const Case cases[] = {{EntryPathLimit, true}, {EntryPathLimit + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        // Folders of 200 characters, as NTFS holds no name over 255.
        std::u16string name = u"\\Карта";
        // Each step adds a separator and 200 letters while more than 201 units are missing. What
        // remains is then between 1 and 201 units, so the first part is never empty and never too
        // long for NTFS.
        while (name.size() + 201 < c.Length) {
            name = u"\\" + std::u16string(200, u'd') + name;
        }
        name = std::u16string(c.Length - name.size(), u'f') + name;
        ASSERT_EQ(name.size(), c.Length);
        char16_t landed[EntryNameRoom] = {};
        int length = landingName(name.c_str(), landed);
        // Both lengths use valid parts throughout, so a refusal of the longer one can only come
        // from the limit on the whole path.
        ASSERT_EQ(length, c.Lands ? static_cast<int>(c.Length) : -1);
        if (c.Lands) {
            char16_t path[platform::LongPathBufferSize] = {};
            itemPath(State.InstallPath.Wide, landed, static_cast<std::size_t>(length), path);
            EXPECT_EQ(std::u16string(path), deepest + u"\\" + name);
        }
    }
}

} // namespace
