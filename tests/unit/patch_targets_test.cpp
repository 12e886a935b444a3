#include "targets_support.h"

#include <cstdio>
#include <functional>

#include "package/package_layout.h"

namespace {

using Rows = std::vector<std::string>;

TEST(LandingNameTest, NamesLandBelowTheGameFolderAsTheLibraryCleansThem) {
    const std::string Refused = "<refused>";
    struct Case {
        std::u16string Stored;
        std::string Lands; // with backslashes; Refused: the name cannot land as stored
    };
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
        {std::u16string(259, u'n'), std::string(259, 'n')},
        {std::u16string(260, u'n'), Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hostPath(c.Stored.c_str()));
        char16_t name[platform::PathBufferSize];
        std::fill(std::begin(name), std::end(name), u'#');
        int length = landingName(c.Stored.c_str(), name);
        if (c.Lands == Refused) {
            EXPECT_EQ(length, -1);
            continue;
        }
        std::u16string landed(name, static_cast<std::size_t>(length < 0 ? 0 : length));
        EXPECT_EQ(length, static_cast<int>(utf16(c.Lands).size()));
        EXPECT_EQ(landed, utf16(c.Lands));
        EXPECT_EQ(name[length < 0 ? 0 : length], u'\0');
    }
}

class PatchTargetsTest : public GameFolderTest {
  public:
    // A fresh archive of these entries, its counts at zero.
    void archive(std::vector<FakeEntry> entries) {
        fakeArchive() = FakeArchive{};
        fakeArchive().Entries = std::move(entries);
    }
};

FakeEntry file(const std::string& name, std::uint64_t size = 10) {
    FakeEntry entry;
    entry.Name = name;
    entry.UnpSize = size;
    entry.PackSize = size;
    return entry;
}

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
        {"case-blind duplicates keep the first spelling",
         {file("Data\\x.txt"), file("DATA\\y.txt"), file("data\\X.TXT")},
         {},
         {"folder Data", "new Data/x.txt", "new DATA/y.txt"}},
        {"Cyrillic case folds too",
         {file("\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\\a"),
          file("\xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95\\b")},
         {},
         {"folder \xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5",
          "new \xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5/a",
          "new \xD0\x94\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95/b"}},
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
        releaseJournal();
        archive(c.Entries);
        plant(Game.Host, c.Game);
        EXPECT_EQ(listTargets(testHeaders(), neverStop), ListOutcome::Listed);
        EXPECT_EQ(journalRows(), c.Journal);
        EXPECT_EQ(fakeArchive().ListOpenCount, 1);
        EXPECT_EQ(fakeArchive().ListCloseCount, 1);
        // The list pass writes nothing.
        EXPECT_EQ(snapshot(Game.Host), c.Game);
    }
}

TEST_F(PatchTargetsTest, WhatCannotLandIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* Name;
        std::vector<FakeEntry> Entries;
        Tree Game;
        ListOutcome Outcome;
    };
    const Case cases[] = {
        {"a file and a folder by one name in the archive",
         {file("x"), file("x\\y")},
         {},
         ListOutcome::Damaged},
        {"the same, in another case", {folderEntry("Dir"), file("dir")}, {}, ListOutcome::Damaged},
        {"a folder of the game where a file goes",
         {file("save\\slot1")},
         {{"save\\slot1", FolderMark}},
         ListOutcome::InTheWay},
        {"a folder of the game where a file goes, by name",
         {file("slot")},
         {{"slot", FolderMark}},
         ListOutcome::InTheWay},
        {"a file of the game where a folder goes",
         {file("config\\a.ini")},
         {{"config", "a file"}},
         ListOutcome::InTheWay},
        {"a file of the game where a listed folder goes",
         {folderEntry("config")},
         {{"config", "a file"}},
         ListOutcome::InTheWay},
        {"a device name", {file("Data\\aux.dat")}, {}, ListOutcome::Damaged},
        {"a trailing dot", {file("readme.")}, {}, ListOutcome::Damaged},
        {"a path too long for the game folder",
         {file(std::string(250, 'p'))},
         {},
         ListOutcome::CannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        releaseJournal();
        Tree game;
        for (const auto& [path, content] : c.Game) {
            std::string slashed = path;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            game[slashed] = content;
        }
        if (game.count("save/slot1") != 0) {
            game["save"] = FolderMark;
        }
        plant(Game.Host, game);
        archive(c.Entries);
        EXPECT_EQ(listTargets(testHeaders(), neverStop), c.Outcome);
        EXPECT_EQ(fakeArchive().ListCloseCount, fakeArchive().ListOpenCount);
        EXPECT_EQ(snapshot(Game.Host), game);
    }
}

TEST_F(PatchTargetsTest, AnArchiveThatCannotBeListedIsDamaged) {
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        ListOutcome Outcome;
        int Closes;
    };
    const Case cases[] = {
        {"no handle", [] { fakeArchive().OpenGivesHandle = false; }, ListOutcome::Damaged, 0},
        {"an open error", [] { fakeArchive().OpenResult = 12; }, ListOutcome::Damaged, 1},
        {"a damaged header", [] { fakeArchive().EndResult = 12; }, ListOutcome::Damaged, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        releaseJournal();
        archive({file("a")});
        c.Arrange();
        EXPECT_EQ(listTargets(testHeaders(), neverStop), c.Outcome);
        EXPECT_EQ(fakeArchive().ListCloseCount, c.Closes);
        EXPECT_EQ(fakeArchive().OpenedName, "");
    }
}

TEST_F(PatchTargetsTest, AStopRequestEndsTheListPass) {
    archive({file("a"), file("b"), file("c")});
    static int tests;
    tests = 0;
    EXPECT_EQ(listTargets(testHeaders(), [] { return ++tests >= 2 ? 1 : 0; }),
              ListOutcome::Stopped);
    EXPECT_EQ(fakeArchive().ListCloseCount, 1);
}

TEST_F(PatchTargetsTest, ANameThatLeadsToAnotherFileOnceOpenedIsDamageAndListsNothing) {
    archive({file("a"), file("b")});
    std::string package = Scratch + "package.exe";
    ASSERT_EQ(std::rename(package.c_str(), (Scratch + "away.exe").c_str()), 0);
    writeText(package, "another package");
    EXPECT_EQ(listTargets(testHeaders(), neverStop), ListOutcome::Damaged);
    EXPECT_EQ(State.Journal.Count, 0u);
    EXPECT_EQ(fakeArchive().ListCloseCount, 1);
}

TEST_F(PatchTargetsTest, ALibraryWithoutExtendedHeadersListsByItsOemNames) {
    releaseLibrary();
    prepare(true);
    // Карта\Тарвены.dat: the 8-bit header gives it in code page 866.
    archive({file("\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0\\" + TitleHost + ".dat", 7)});
    EXPECT_EQ(listTargets(testHeaders(), neverStop), ListOutcome::Listed);
    EXPECT_EQ(journalRows(),
              (Rows{"folder \xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0",
                    "new \xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0/" + TitleHost + ".dat"}));
    EXPECT_EQ(fake().countCalls("RARReadHeaderEx"), 0);
    EXPECT_EQ(State.Journal.Targets[1].Size, 7u);
}

TEST_F(PatchTargetsTest, SizesPast4GiBAreKeptWhole) {
    archive({file("big.dat", 5ull << 30)});
    EXPECT_EQ(listTargets(testHeaders(), neverStop), ListOutcome::Listed);
    ASSERT_EQ(State.Journal.Count, 1u);
    EXPECT_EQ(State.Journal.Targets[0].Size, 5ull << 30);
}

TEST_F(PatchTargetsTest, RoomIsCountedInWholeClustersAndTheReplacedFilesGiveNone) {
    struct Case {
        const char* Name;
        std::function<void(PatchTargetsTest&)> Arrange;
        int Room;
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
         0},
        {"the same with clusters of a byte",
         [&many](PatchTargetsTest& t) {
             t.archive(many);
             t.fake().FreeBytes = 3 * 1024 * 1024;
             t.fake().ClusterSize = 1;
         },
         1},
        // A file of a byte and a folder take a cluster each, the journal one more.
        {"exactly room",
         [](PatchTargetsTest& t) {
             t.archive({file("d\\x", 1)});
             t.fake().FreeBytes = 3 * 4096;
         },
         1},
        {"one byte short",
         [](PatchTargetsTest& t) {
             t.archive({file("d\\x", 1)});
             t.fake().FreeBytes = 3 * 4096 - 1;
         },
         0},
        {"a replaced file frees nothing until the run has succeeded",
         [](PatchTargetsTest& t) {
             plant(t.Game.Host, {{"big.dat", std::string(10000, 'o')}});
             t.archive({file("big.dat", 8192)});
             t.fake().FreeBytes = 8192 + 4096 - 1;
         },
         0},
        {"a volume that cannot be asked is not refused",
         [](PatchTargetsTest& t) {
             t.archive({file("x", 1ull << 40)});
             t.fake().FreeBytes = 0;
             t.fake().FreeSpaceQueryFails = true;
         },
         1},
        {"past 4 GiB",
         [](PatchTargetsTest& t) {
             t.archive({file("x", 5ull << 30)});
             t.fake().FreeBytes = (5ull << 30) + 4096 - 1;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        releaseJournal();
        plant(Game.Host, {});
        fake().FreeBytes = UINT64_MAX;
        fake().ClusterSize = 4096;
        fake().FreeSpaceQueryFails = false;
        c.Arrange(*this);
        ASSERT_EQ(listTargets(testHeaders(), neverStop), ListOutcome::Listed);
        EXPECT_EQ(roomForTargets(), c.Room);
        EXPECT_GE(indexOf("GetDiskSpaceW " + Game.Host), 0);
    }
}

TEST_F(PatchTargetsTest, PathsBelowTheGameFolderAreJoinedWithOneBackslash) {
    struct Case {
        std::u16string Folder;
        std::u16string Joined;
    };
    const Case cases[] = {
        {u"C:\\Games\\T", u"C:\\Games\\T\\a\\b"},
        {u"C:\\Games\\T\\", u"C:\\Games\\T\\a\\b"},
        {u"D:\\", u"D:\\a\\b"},
        {std::u16string(255, u'g'), std::u16string(255, u'g') + u"\\a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hostPath(c.Folder.c_str()));
        std::memset(State.InstallPath.Wide, 0, sizeof State.InstallPath.Wide);
        std::memcpy(State.InstallPath.Wide, c.Folder.c_str(), c.Folder.size() * sizeof(char16_t));
        char16_t path[platform::PathBufferSize] = {};
        EXPECT_EQ(gameFolderPath(u"a\\b", 3, path), 1);
        EXPECT_EQ(std::u16string(path), c.Joined);
    }
    std::memset(State.InstallPath.Wide, 0, sizeof State.InstallPath.Wide);
    std::fill(State.InstallPath.Wide, State.InstallPath.Wide + 256, u'g');
    char16_t path[platform::PathBufferSize] = {};
    EXPECT_EQ(gameFolderPath(u"a\\b", 3, path), 0);
    State.InstallPath.Wide[0] = u'\0';
    EXPECT_EQ(gameFolderPath(u"a", 1, path), 0);
}

// The build tools refuse an entry by EntryPathLimit behind the shortest game folder: the
// program must write every entry that passes and none that is one unit longer.
TEST_F(PatchTargetsTest, TheEntryPathLimitIsTheLongestPathTheProgramWrites) {
    const std::u16string shortest = u"X:\\Тарвены";
    std::memset(State.InstallPath.Wide, 0, sizeof State.InstallPath.Wide);
    std::memcpy(State.InstallPath.Wide, shortest.c_str(), shortest.size() * sizeof(char16_t));
    const std::size_t room = EntryPathLimit - (shortest.size() + 1);
    struct Case {
        std::size_t Length;
        int Fits;
    };
    const Case cases[] = {{room, 1}, {room + 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        const std::u16string name = std::u16string(c.Length - 6, u'd') + u"\\Карта";
        char16_t path[platform::PathBufferSize] = {};
        EXPECT_EQ(gameFolderPath(name.c_str(), name.size(), path), c.Fits);
        if (c.Fits) {
            EXPECT_EQ(std::u16string(path).size(), static_cast<std::size_t>(EntryPathLimit));
        }
    }
}

} // namespace
