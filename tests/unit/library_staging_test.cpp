#include "sealed_package.h"

#include <cstdio>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_file_name.h"
#include "package/package_layout.h"

namespace {

// A library image: the signature, a recognisable body, zeros to fill the region.
Bytes libraryImage(unsigned char fill = 0xA5) {
    Bytes image(LibraryImageSize, 0);
    std::copy(LibrarySignature.begin(), LibrarySignature.end(), image.begin());
    std::fill(image.begin() + 5, image.begin() + 4096, fill);
    return image;
}

// A library image with headers the loader can map, so a loaded module can be
// compared with it.
Bytes mappableLibraryImage() {
    Bytes image = libraryImage();
    writeImageHeaders(image, 0, LibraryImageSize, true);
    return image;
}

void overwriteHostFile(const std::string& path, std::size_t at, unsigned char byte) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(byte));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The folder name the double's generator gives on its `draw`th draw: its bytes
// count up from 0.
std::string drawnFolderName(int draw) {
    static const char hex[] = "0123456789abcdef";
    std::string name = "tarvens-";
    for (int i = 0; i < 8; ++i) {
        int byte = draw * 8 + i;
        name += hex[byte >> 4];
        name += hex[byte & 0xF];
    }
    return name;
}

class StagingTest : public PlatformTest {
  public:
    void SetUp() override {
        PlatformTest::SetUp();
        Package = Scratch + "package.exe";
        FirstFolder = Scratch + drawnFolderName(0);
        FirstStaged = FirstFolder + "/unpack.dll";
        OldPlace = Scratch + "unpack.dll";
        fake().CommandLine = Package;
    }
    // A new run in the same scratch folder.
    void freshRun() {
        discardStagedLibrary();
        resetPlatformDouble();
        fake().TempPath = Scratch;
        fake().CommandLine = Package;
    }
    void stageFrom(const Bytes& package) {
        writeFile(Package, package);
        takePackageFileName();
        ASSERT_EQ(holdPackageFile(), 1);
    }
    int calls(const std::string& prefix) {
        return countCallsStarting(prefix);
    }
    std::string Package;
    std::string FirstFolder;
    std::string FirstStaged;
    // Where the library was staged before runs had folders of their own.
    std::string OldPlace;
};

TEST_F(StagingTest, FindsTheSignatureAfterPartialMatchesAndStagesTheWholeRegion) {
    struct Case {
        const char* Name;
        Bytes Front;
    };
    const Case cases[] = {
        {"program header 4D 5A 90", Bytes{0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00}},
        {"4D 4D 5A 50 00 02 finds the second 4D", Bytes{0x11, 0x4D}},
        {"a four-byte match then a miss", Bytes{0x4D, 0x5A, 0x50, 0x00, 0x4D, 0x5A, 0x50, 0x01}},
        {"signature at the very start", Bytes{}},
        {"signature across the end of a 4,096-byte read", Bytes(4094, 0x90)},
        {"a partial match at a read's end, the signature after it",
         concat({Bytes(4093, 0x90), Bytes{0x4D, 0x5A, 0x50}, Bytes(7, 0x90)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        Bytes image = libraryImage();
        stageFrom(concat({c.Front, image, Bytes{'R', 'a', 'r', '!'}}));
        EXPECT_EQ(stageLibrary(), StagingResult::Staged);
        EXPECT_EQ(readFile(FirstStaged), image);
        EXPECT_EQ(State.LibraryImageStaged, 1);
        EXPECT_EQ(State.StagingFolderMade, 1);
        EXPECT_EQ(text(State.StagedLibraryPath), FirstStaged);
        discardStagedLibrary();
        EXPECT_FALSE(pathExists(FirstStaged));
        EXPECT_FALSE(pathExists(FirstFolder));
    }
}

TEST_F(StagingTest, PackageWithoutSignatureStagesNothingAndLoadsNothing) {
    writeFile(OldPlace, libraryImage());
    installFakeLibrary(OldPlace);
    stageFrom(Bytes(70000, 0x4D));
    EXPECT_EQ(stageLibrary(), StagingResult::NoLibraryImage);
    EXPECT_EQ(bindLibrary(), 0);
    EXPECT_EQ(indexOf("LoadLibraryExW " + OldPlace), -1);
    EXPECT_EQ(calls("CreatePrivateDirectoryW"), 0);
    EXPECT_EQ(readFile(OldPlace), libraryImage());
}

TEST_F(StagingTest, PackageCutShortFailsStagingAndLeavesTheOldPlaceAlone) {
    struct Case {
        const char* Name;
        std::size_t Kept; // bytes of the image left in the package
        StagingResult Result;
    };
    const Case cases[] = {
        {"cut inside the library region", LibraryImageSize - 1, StagingResult::Failed},
        {"cut right after the signature", 5, StagingResult::Failed},
        {"cut inside the signature", 4, StagingResult::NoLibraryImage},
        {"ends right after the region", LibraryImageSize, StagingResult::Staged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        Bytes planted = {'o', 'l', 'd'};
        writeFile(OldPlace, planted);
        Bytes image = libraryImage();
        image.resize(c.Kept);
        stageFrom(concat({Bytes(100, 0x90), image}));
        EXPECT_EQ(stageLibrary(), c.Result);
        EXPECT_EQ(readFile(OldPlace), planted);
        // Nothing is made for an image that cannot be had whole.
        EXPECT_EQ(calls("CreatePrivateDirectoryW"), c.Result == StagingResult::Staged ? 1 : 0);
    }
}

TEST_F(StagingTest, NothingAtTheOldPlaceIsReadReusedOrDeleted) {
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Plant;
    };
    const Case cases[] = {
        {"the very image", [](const std::string& p) { writeFile(p, libraryImage()); }},
        {"a hostile library", [](const std::string& p) { writeFile(p, libraryImage(0x66)); }},
        {"the image and a byte more",
         [](const std::string& p) {
             writeFile(p, concat({libraryImage(), Bytes{0}}));
         }},
        {"a folder by that name",
         [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        std::filesystem::remove_all(OldPlace);
        c.Plant(OldPlace);
        Bytes image = libraryImage();
        stageFrom(concat({Bytes(10, 0), image}));
        Tree before = snapshot(Scratch);
        installFakeLibrary(FirstStaged);
        EXPECT_EQ(stageLibrary(), StagingResult::Staged);
        EXPECT_EQ(readFile(FirstStaged), image);
        EXPECT_EQ(bindLibrary(), 1);
        releaseLibrary();
        discardStagedLibrary();
        EXPECT_EQ(snapshot(Scratch), before);
        for (const std::string& call : fake().calls()) {
            EXPECT_EQ(call.find(OldPlace + " "), std::string::npos) << call;
            EXPECT_NE(call, "DeleteFileW " + OldPlace);
            EXPECT_NE(call, "LoadLibraryExW " + OldPlace);
        }
    }
}

TEST_F(StagingTest, AFileThatCannotBeWrittenWholeFailsStagingAndLeavesNothing) {
    struct Case {
        const char* Name;
        std::function<void(StagingTest&)> Arrange;
        int FileMade;
    };
    const Case cases[] = {
        {"the file cannot be made",
         [](StagingTest& t) { t.fake().FailWriteOpenOf = t.FirstStaged; }, 0},
        {"the write stops part-way", [](StagingTest& t) { t.fake().WriteLimit = 1000; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        c.Arrange(*this);
        EXPECT_EQ(stageLibrary(), StagingResult::Failed);
        // What this run made, it removes: a part-written file as well.
        EXPECT_EQ(State.LibraryImageStaged, c.FileMade);
        EXPECT_EQ(State.StagingFolderMade, 1);
        discardStagedLibrary();
        EXPECT_FALSE(pathExists(FirstFolder));
        EXPECT_EQ(fake().countCalls("DeleteFileW " + FirstStaged), c.FileMade);
        EXPECT_EQ(fake().countCalls("RemoveDirectoryW " + FirstFolder), 1);
    }
}

TEST_F(StagingTest, ThePrivateFolderAdmitsOnlyWhoeverRunsTheProgram) {
    struct Case {
        bool Elevated;
        platform::FolderAccess Access;
    };
    const Case cases[] = {{true, platform::FolderAccess::AdministratorsAndSystem},
                          {false, platform::FolderAccess::CurrentUser}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Elevated ? "elevated" : "not elevated");
        freshRun();
        fake().Elevated = c.Elevated;
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        ASSERT_EQ(stageLibrary(), StagingResult::Staged);
        ASSERT_EQ(fake().PrivateFolders.size(), 1u);
        EXPECT_EQ(fake().PrivateFolders.begin()->first, FirstFolder);
        EXPECT_EQ(fake().PrivateFolders.begin()->second, c.Access);
        EXPECT_EQ(text(State.StagingFolder), FirstFolder);
        // The file is made new inside it, never opened if it were there.
        EXPECT_GE(indexOf("CreateFileW " + FirstStaged + " for writing unshared new"), 0);
    }
}

TEST_F(StagingTest, AFolderNameTakenAlreadyIsDrawnAgainAndLeftAlone) {
    struct Case {
        const char* Name;
        int Taken; // the first names drawn that someone else holds
        StagingResult Result;
    };
    const Case cases[] = {
        {"the first name taken", 1, StagingResult::Staged},
        {"seven names taken", 7, StagingResult::Staged},
        {"every name the run tries taken", 8, StagingResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        std::filesystem::remove_all(Scratch);
        std::filesystem::create_directories(Scratch);
        for (int draw = 0; draw < c.Taken; ++draw) {
            writeText(Scratch + drawnFolderName(draw) + "/unpack.dll", "someone else's");
        }
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        Tree before = snapshot(Scratch);
        EXPECT_EQ(stageLibrary(), c.Result);
        if (c.Result == StagingResult::Staged) {
            std::string folder = Scratch + drawnFolderName(c.Taken);
            EXPECT_EQ(text(State.StagingFolder), folder);
            EXPECT_EQ(readFile(folder + "/unpack.dll"), libraryImage());
        } else {
            EXPECT_EQ(State.StagingFolder[0], u'\0');
            EXPECT_EQ(State.StagingFolderMade, 0);
        }
        discardStagedLibrary();
        EXPECT_EQ(snapshot(Scratch), before);
    }
}

TEST_F(StagingTest, NoRandomNameOrNoFolderFailsStaging) {
    struct Case {
        const char* Name;
        std::function<void(StagingTest&)> Arrange;
        int FoldersTried;
    };
    const Case cases[] = {
        {"the generator gives nothing", [](StagingTest& t) { t.fake().RandomFails = true; }, 0},
        {"a temporary folder that does not exist",
         [](StagingTest& t) { t.fake().TempPath = t.Scratch + "missing/"; }, 8},
        {"no temporary folder", [](StagingTest& t) { t.fake().TempPath = ""; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        c.Arrange(*this);
        EXPECT_EQ(stageLibrary(), StagingResult::Failed);
        EXPECT_EQ(calls("CreatePrivateDirectoryW"), c.FoldersTried);
        EXPECT_EQ(State.StagingFolderMade, 0);
        EXPECT_EQ(State.LibraryImageStaged, 0);
        EXPECT_TRUE(fake().PrivateFolders.empty());
    }
}

// A real folder whose path, with its slash, is `length` characters.
std::string temporaryFolderOfLength(const std::string& scratch, std::size_t length) {
    std::string path = scratch;
    while (path.size() < length) {
        std::size_t left = length - path.size();
        std::size_t part = left - 1 > 200 ? 200 : left - 1;
        if (left - 1 - part == 1) {
            --part; // no component may be empty
        }
        path += std::string(part, 'T') + "/";
    }
    std::filesystem::create_directories(path);
    return path;
}

TEST_F(StagingTest, TemporaryPathsTooLongForTheNamesFailStaging) {
    struct Case {
        std::size_t Length; // of the temporary folder, with its slash
        StagingResult Result;
        bool FolderMade;
    };
    // The folder adds "tarvens-" and 16 digits (24), the file "\unpack.dll" (11):
    // 224 + 24 + 11 and the NUL is exactly 260.
    const Case cases[] = {
        {224, StagingResult::Staged, true},  {225, StagingResult::Failed, true},
        {235, StagingResult::Failed, true},  {236, StagingResult::Failed, false},
        {259, StagingResult::Failed, false}, {300, StagingResult::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        freshRun();
        fake().TempPath = temporaryFolderOfLength(Scratch, c.Length);
        ASSERT_EQ(fake().TempPath.size(), c.Length);
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        EXPECT_EQ(stageLibrary(), c.Result);
        EXPECT_EQ(State.StagingFolderMade, c.FolderMade ? 1 : 0);
        EXPECT_EQ(State.StagingFolder[platform::PathBufferSize - 1], u'\0');
        EXPECT_EQ(State.StagedLibraryPath[platform::PathBufferSize - 1], u'\0');
        if (c.Result == StagingResult::Staged) {
            EXPECT_EQ(text(State.StagedLibraryPath).size(), 259u);
        }
        discardStagedLibrary();
        EXPECT_EQ(snapshot(fake().TempPath), Tree{});
    }
}

TEST_F(StagingTest, BindingLoadsTheStagedFileByItsFullPathAndResolvesTheEntryPoints) {
    stageFrom(concat({Bytes(10, 0), libraryImage()}));
    ASSERT_EQ(stageLibrary(), StagingResult::Staged);

    installFakeLibrary(FirstStaged);
    EXPECT_EQ(bindLibrary(), 1);
    EXPECT_GE(indexOf("LoadLibraryExW " + FirstStaged), 0);
    EXPECT_NE(State.Library.RARProcessFile, nullptr);
    EXPECT_NE(State.Library.RARReadHeaderEx, nullptr);
    EXPECT_NE(State.Library.RARSetCallback, nullptr);
    releaseLibrary();
    releaseLibrary();
    EXPECT_EQ(fake().FreeLibraryCount, 1);

    // The two it may lack are simply not used.
    installPlainFakeLibrary(FirstStaged);
    EXPECT_EQ(bindLibrary(), 1);
    EXPECT_EQ(State.Library.RARReadHeaderEx, nullptr);
    EXPECT_EQ(State.Library.RARSetCallback, nullptr);
    releaseLibrary();
    EXPECT_EQ(fake().FreeLibraryCount, 2);

    installFakeLibrary(FirstStaged, {"RAROpenArchive", "RARReadHeader", "RARCloseArchive"});
    EXPECT_EQ(bindLibrary(), 0);
    EXPECT_EQ(State.Library.Handle, nullptr);
    EXPECT_EQ(State.Library.RAROpenArchive, nullptr);
    EXPECT_EQ(fake().FreeLibraryCount, 3);

    fake().LoadableLibraries.clear();
    EXPECT_EQ(bindLibrary(), 0);
}

TEST_F(StagingTest, ASealedPackagesDamagedOrShortLibraryRegionIsNoLibraryImage) {
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Change;
        bool Staged;
    };
    const Case cases[] = {
        {"whole", [](Bytes&) {}, true},
        {"a byte of the library flipped", [](Bytes& f) { f[ProgramImageSize + 300] ^= 0x04; },
         false},
        {"a byte of the zero fill flipped", [](Bytes& f) { f[ArchiveOffset - 1] = 1; }, false},
        {"cut inside the library region", [](Bytes& f) { f.resize(ProgramImageSize + 4000); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        SealedPackage package(3000);
        Bytes file = package.File;
        c.Change(file);
        installFakeLibrary(FirstStaged);
        stageFrom(file);
        readPackageSeal();
        ASSERT_EQ(State.Sealed, 1);
        EXPECT_EQ(stageLibrary(), c.Staged ? StagingResult::Staged : StagingResult::NoLibraryImage);
        EXPECT_EQ(fileExists(FirstStaged), c.Staged);
        EXPECT_EQ(calls("CreatePrivateDirectoryW"), c.Staged ? 1 : 0);
        EXPECT_EQ(bindLibrary(), c.Staged ? 1 : 0);
        EXPECT_EQ(indexOf("LoadLibraryExW " + FirstStaged) >= 0, c.Staged);
        releaseLibrary();
    }
}

TEST_F(StagingTest, DiscardingARunThatStagedNothingRemovesNothing) {
    discardStagedLibrary();
    EXPECT_EQ(calls("DeleteFileW"), 0);
    EXPECT_EQ(calls("RemoveDirectoryW"), 0);
}

TEST_F(StagingTest, TheStagedFileIsHeldFromItsWritingUntilItIsDiscardedAndGoesWithItsHandle) {
    fake().TempPath = Scratch;
    stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
    ASSERT_EQ(stageLibrary(), StagingResult::Staged);
    // Held: no one else deletes or moves the file or the folder while the run goes on.
    EXPECT_EQ(fake().HeldPaths.count(FirstStaged), 1u);
    EXPECT_EQ(fake().HeldPaths.count(FirstFolder), 1u);
    EXPECT_EQ(platform::DeleteFileW(utf16(FirstStaged).c_str()), 0);
    EXPECT_EQ(platform::MoveFileW(utf16(FirstFolder).c_str(), utf16(Scratch + "away").c_str()), 0);
    // Written, its writer closed, then opened again to be read (sharing reads only).
    EXPECT_LT(indexOf("CreateFileW " + FirstStaged + " for writing unshared new"),
              indexOf("CreateFileW " + FirstStaged + " sharing reads"));
    installFakeLibrary(FirstStaged);
    ASSERT_EQ(bindLibrary(), 1);
    EXPECT_EQ(checkLoadedLibrary(), 1);
    EXPECT_EQ(fake().HeldPaths.count(FirstStaged), 1u);
    releaseLibrary();
    discardStagedLibrary();
    EXPECT_TRUE(fake().HeldPaths.empty());
    EXPECT_FALSE(pathExists(FirstStaged));
    EXPECT_FALSE(pathExists(FirstFolder));
}

TEST_F(StagingTest, AStagedFileChangedBeforeItIsHeldOrLoadedIsNeverUsed) {
    // Change acts on the file at the staged path at a moment of the run: before the
    // read-back (between the writer's close and the holding open), or as the loader
    // maps it (a folder put in the first one's place).
    struct Case {
        const char* Name;
        bool BeforeReadBack;
        StagingResult Staged;
        int Loaded;
    };
    const Case cases[] = {
        {"unchanged", false, StagingResult::Staged, 1},
        {"changed before the read-back", true, StagingResult::Failed, 0},
        {"another file mapped at the load", false, StagingResult::Staged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
        std::string staged = FirstStaged;
        if (c.BeforeReadBack) {
            fake().BeforeRead = [staged](const std::string& path, std::uint64_t offset) {
                if (path == staged && offset == 0) {
                    overwriteHostFile(staged, 600, 0x5A);
                }
            };
        }
        ASSERT_EQ(stageLibrary(), c.Staged);
        fake().BeforeRead = nullptr;
        if (c.Staged != StagingResult::Staged) {
            EXPECT_EQ(calls("LoadLibraryExW"), 0);
            continue;
        }
        if (c.Loaded == 0) {
            fake().BeforeLoad = [](const std::string& path) { overwriteHostFile(path, 700, 0x33); };
        }
        installFakeLibrary(FirstStaged);
        ASSERT_EQ(bindLibrary(), 1);
        EXPECT_EQ(checkLoadedLibrary(), c.Loaded);
        // A module found to be another file's is released before anything calls it.
        EXPECT_EQ(State.Library.Handle != nullptr, c.Loaded == 1);
        EXPECT_EQ(fake().FreeLibraryCount, c.Loaded == 1 ? 0 : 1);
        releaseLibrary();
    }
}

TEST_F(StagingTest, DeadRunsEmptyFoldersAreRemovedAndNothingElse) {
    fake().TempPath = Scratch;
    struct Left {
        const char* Name;
        bool Folder;
        bool Holds;
        bool Removed;
    };
    const Left left[] = {
        {"tarvens-00000000000000ff", true, false, true},
        {"tarvens-abcdef0123456789", true, false, true},
        {"tarvens-1111111111111111", true, true, false},   // a file in it: not a dead run's
        {"tarvens-ABCDEF0123456789", true, false, false},  // not a name a run draws
        {"tarvens-0123", true, false, false},              // too short
        {"tarvens-0123456789abcdef0", true, false, false}, // too long
        {"tarvens-2222222222222222", false, false, false}, // a file
        {"other-3333333333333333", true, false, false},
    };
    for (const Left& l : left) {
        std::string path = Scratch + l.Name;
        if (l.Folder) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            if (l.Holds) {
                writeText(path + "/unpack.dll", "a live run's, or anyone's");
            }
        } else {
            writeText(path, "a file");
        }
    }
    // A live run's folder, held by its handle.
    std::string live = Scratch + "tarvens-4444444444444444";
    ASSERT_EQ(mkdir(live.c_str(), 0755), 0);
    fake().HeldPaths.insert(live);
    stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
    ASSERT_EQ(stageLibrary(), StagingResult::Staged);
    for (const Left& l : left) {
        EXPECT_EQ(pathExists(Scratch + l.Name), !l.Removed) << l.Name;
    }
    EXPECT_TRUE(pathExists(live));
    EXPECT_TRUE(pathExists(FirstStaged));
}

TEST_F(StagingTest, AnElevatedRunStagesInTheSystemsTemporaryFolderAndAnotherInThePlayers) {
    for (bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        freshRun();
        std::string system = Scratch + "system-temp/";
        std::string player = Scratch + "player-temp/";
        std::filesystem::create_directories(system);
        std::filesystem::create_directories(player);
        fake().SystemTempPath = system;
        fake().TempPath = player;
        fake().Elevated = elevated;
        stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
        ASSERT_EQ(stageLibrary(), StagingResult::Staged);
        std::string folder = (elevated ? system : player) + drawnFolderName(0);
        EXPECT_TRUE(fileExists(folder + "/unpack.dll"));
        EXPECT_EQ(snapshot(elevated ? player : system), Tree{});
        discardStagedLibrary();
        EXPECT_FALSE(pathExists(folder));
    }
}

} // namespace
