/*
 * Tests the road from a package file to a loaded unpacking library, run against a platform double
 * that records calls and can inject faults. A package is written and held, stageLibrary finds the
 * image in it and writes it into a freshly drawn private folder, bindLibrary loads that file by
 * path, and checkLoadedLibrary compares the module with what was staged. Afterwards releaseLibrary
 * comes before discardStagedLibrary, so the module is unloaded before its file goes. The Staging
 * record carries the paths, the folder handle and the flags between these calls. Folder names can
 * be foretold because the double's generator counts, and its counting restarts with each freshRun.
 */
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
    // The fill starts at offset 5, just past the signature, so two images made with different
    // fills share a signature and differ in the body. A test can therefore tell which image a file
    // came from.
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

// Opening for both input and output keeps the rest of the file, where output alone would empty it.
// The write goes straight to the host and not through the platform double, so a path listed as
// held there does not stop it.
void overwriteHostFile(const std::string& path, std::size_t at, unsigned char byte) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(byte));
}

// Joins the parts in the order given. An empty part adds nothing, which lets a case put the
// signature at offset 0 of the package.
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
    // Two lower-case digits per byte, high half first. Draw 0 is bytes 0 to 7 and gives
    // tarvens-0001020304050607; draw 1 is bytes 8 to 15 and gives tarvens-08090a0b0c0d0e0f. A draw
    // above 31 would pass byte 255 and index beyond the digits.
    static const char hex[] = "0123456789abcdef";
    std::string name = "tarvens-";
    for (int i = 0; i < 8; ++i) {
        int byte = draw * 8 + i;
        name += hex[byte >> 4];
        name += hex[byte & 0xF];
    }
    return name;
}

// Holds one run's staging record and the paths it is expected to use. A test that loops over cases
// must call freshRun for each one, since the double's faults, counters and generator otherwise
// carry over from the case before.
class StagingTest : public PlatformTest {
  public:
    // The base class goes first because every path here is built from Scratch. The command line
    // names the package, which is where takePackageFileName gets it.
    void SetUp() override {
        PlatformTest::SetUp();
        Package = Scratch + "package.exe";
        FirstFolder = Scratch + drawnFolderName(0);
        FirstStaged = FirstFolder + "/unpack.dll";
        OldPlace = Scratch + "unpack.dll";
        fake().CommandLine = Package;
    }
    // Many tests have already discarded by now, so this counts on a second discard of the same
    // record being harmless. It comes before the base teardown so that files and handles are given
    // up while the fixture still stands.
    void TearDown() override {
        discardStagedLibrary(Staging);
        PlatformTest::TearDown();
    }
    // A new run in the same scratch folder.
    void freshRun() {
        // Discarding has to come before the reset, while the double still knows the handles in the
        // record. The reset also wipes the temporary path and the command line, hence setting them
        // again. Files in Scratch stay, so a test that plants some must clear them itself.
        discardStagedLibrary(Staging);
        Staging = LibraryStaging{};
        resetPlatformDouble();
        fake().TempPath = Scratch;
        fake().CommandLine = Package;
    }
    // Only prepares the package; the test calls stageLibrary itself. The file must exist before it
    // can be held. A failed ASSERT here leaves this helper but not the calling test, which goes on
    // to its next line.
    void stageFrom(const Bytes& package) {
        writeFile(Package, package);
        takePackageFileName();
        ASSERT_EQ(holdPackageFile(), 1);
    }
    int calls(const std::string& prefix) {
        return countCallsStarting(prefix);
    }
    // Zeroed at the start, so a discard before any staging finds no handle and no file to remove.
    LibraryStaging Staging = {};
    std::string Package;
    // Right only while the temporary folder is Scratch and the first drawn name is free. Tests
    // that change either build the expected path themselves.
    std::string FirstFolder;
    std::string FirstStaged;
    // Where the library was staged before runs had folders of their own.
    std::string OldPlace;
};

// The search must carry a partial match over read boundaries and reconsider the byte that broke
// it. After 4D 5A 50 00 the next byte, 4D, is a miss but may itself start a match.
TEST_F(StagingTest, FindsTheSignatureAfterPartialMatchesAndStagesTheWholeRegion) {
    struct Case {
        const char* Name;
        Bytes Front;
    };
    // The boundary cases are worked out from the read size: after 4094 bytes, two signature bytes
    // end the first read and three open the next. With 4093 bytes and three matching ones, the
    // false match ends exactly at byte 4096 and fails on the first byte of the following read.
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
        // The bytes after the image make the package run on past the library region. Comparing the
        // staged file with the image then shows that the copy stops at LibraryImageSize.
        stageFrom(concat({c.Front, image, Bytes{'R', 'a', 'r', '!'}}));
        EXPECT_EQ(stageLibrary(Staging), StagingResult::Staged);
        EXPECT_EQ(readFile(FirstStaged), image);
        EXPECT_EQ(Staging.ImageStaged, 1);
        EXPECT_EQ(Staging.FolderHandle != nullptr ? 1 : 0, 1);
        EXPECT_EQ(text(Staging.LibraryPath), FirstStaged);
        discardStagedLibrary(Staging);
        EXPECT_FALSE(pathExists(FirstStaged));
        EXPECT_FALSE(pathExists(FirstFolder));
    }
}

// A loadable library waits at the old place, so falling back to it would succeed and show up in
// the recorded calls. Binding is tried with the path that the fruitless staging left behind, and
// must fail.
TEST_F(StagingTest, PackageWithoutSignatureStagesNothingAndLoadsNothing) {
    writeFile(OldPlace, libraryImage());
    installFakeLibrary(OldPlace);
    // Every byte matches the first of the signature and none the second, so the search restarts at
    // each position through many reads without finding anything.
    stageFrom(Bytes(70000, 0x4D));
    EXPECT_EQ(stageLibrary(Staging), StagingResult::NoLibraryImage);
    EXPECT_EQ(bindLibrary(Staging.LibraryPath), 0);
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
    // The signature is five bytes long, which sets the turning point: with four left there is no
    // image to speak of, with five an image was found but cannot be had whole. The last case has
    // nothing after the region and must still pass, as the end of the file may coincide with the
    // end of the image.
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
        EXPECT_EQ(stageLibrary(Staging), c.Result);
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
        // freshRun leaves Scratch as it is, so the plant of the case before is still there. The
        // folder case would otherwise meet a file by that name.
        std::filesystem::remove_all(OldPlace);
        c.Plant(OldPlace);
        Bytes image = libraryImage();
        stageFrom(concat({Bytes(10, 0), image}));
        // Taken after the package and the plant are written, so equality at the end means staging
        // took away all it added and left the plant as it was.
        Tree before = snapshot(Scratch);
        installFakeLibrary(FirstStaged);
        EXPECT_EQ(stageLibrary(Staging), StagingResult::Staged);
        EXPECT_EQ(readFile(FirstStaged), image);
        EXPECT_EQ(bindLibrary(Staging.LibraryPath), 1);
        releaseLibrary();
        discardStagedLibrary(Staging);
        EXPECT_EQ(snapshot(Scratch), before);
        for (const std::string& call : fake().calls()) {
            // The trailing space catches calls that give the path followed by more arguments, such
            // as opens. Calls whose text ends with the path are compared whole in the next two
            // checks. The staged file does not match by accident, because its folder stands
            // between Scratch and the file name.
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
        // Also the expected ImageStaged and the expected number of deletions. The flag is set once
        // the file exists, even when staging then fails, so that the discard knows there is a
        // part-written file to delete.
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
        // Has to follow freshRun, whose reset would wipe the arranged fault.
        c.Arrange(*this);
        EXPECT_EQ(stageLibrary(Staging), StagingResult::Failed);
        // What this run made, it removes: a part-written file as well.
        EXPECT_EQ(Staging.ImageStaged, c.FileMade);
        EXPECT_EQ(Staging.FolderHandle != nullptr ? 1 : 0, 1);
        discardStagedLibrary(Staging);
        EXPECT_FALSE(pathExists(FirstFolder));
        EXPECT_EQ(fake().countCalls("DeleteFileW " + FirstStaged), c.FileMade);
        // Through the handle that held it, never by its name.
        EXPECT_EQ(fake().countCalls("RemoveOpenedItem " + FirstFolder), 1);
        EXPECT_EQ(fake().countCalls("RemoveDirectoryW " + FirstFolder), 0);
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
        // This test sets no system temporary folder, and the elevated run is expected under
        // Scratch too; what differs between the cases is who the folder admits.
        fake().Elevated = c.Elevated;
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        ASSERT_EQ(stageLibrary(Staging), StagingResult::Staged);
        ASSERT_EQ(fake().PrivateFolders.size(), 1u);
        EXPECT_EQ(fake().PrivateFolders.begin()->first, FirstFolder);
        EXPECT_EQ(fake().PrivateFolders.begin()->second, c.Access);
        EXPECT_EQ(text(Staging.Folder), FirstFolder);
        // The file is made new inside it, never opened if it were there.
        EXPECT_GE(indexOf("CreateFileW " + FirstStaged + " for writing unshared new"), 0);
    }
}

TEST_F(StagingTest, AFolderNameTakenAlreadyIsDrawnAgainAndLeftAlone) {
    struct Case {
        const char* Name;
        // Also the index of the first free draw, since draws count from 0. With 7 taken the eighth
        // draw succeeds; with 8 taken the tries are used up and staging fails.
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
        // Empties Scratch so that exactly the planted names are taken. The package goes with it,
        // which is why stageFrom comes afterwards.
        std::filesystem::remove_all(Scratch);
        std::filesystem::create_directories(Scratch);
        // Not a dead run's folder, which would go: it holds what no run leaves.
        for (int draw = 0; draw < c.Taken; ++draw) {
            writeText(Scratch + drawnFolderName(draw) + "/theirs.txt", "someone else's");
        }
        stageFrom(concat({Bytes(10, 0), libraryImage()}));
        Tree before = snapshot(Scratch);
        EXPECT_EQ(stageLibrary(Staging), c.Result);
        if (c.Result == StagingResult::Staged) {
            std::string folder = Scratch + drawnFolderName(c.Taken);
            EXPECT_EQ(text(Staging.Folder), folder);
            EXPECT_EQ(readFile(folder + "/unpack.dll"), libraryImage());
        } else {
            // A failed run must not keep the name it tried last. With an empty path and no handle,
            // the discard below has nothing to act on and the other owner's folders survive.
            EXPECT_EQ(Staging.Folder[0], u'\0');
            EXPECT_EQ(Staging.FolderHandle != nullptr ? 1 : 0, 0);
        }
        discardStagedLibrary(Staging);
        EXPECT_EQ(snapshot(Scratch), before);
    }
}

TEST_F(StagingTest, NoRandomNameOrNoFolderFailsStaging) {
    struct Case {
        const char* Name;
        std::function<void(StagingTest&)> Arrange;
        // Tells apart failures before and after a name is drawn. Without random bytes or a
        // temporary path no creation is attempted. With a missing parent folder each creation
        // fails, and the run uses up all eight tries.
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
        EXPECT_EQ(stageLibrary(Staging), StagingResult::Failed);
        EXPECT_EQ(calls("CreatePrivateDirectoryW"), c.FoldersTried);
        EXPECT_EQ(Staging.FolderHandle != nullptr ? 1 : 0, 0);
        EXPECT_EQ(Staging.ImageStaged, 0);
        EXPECT_TRUE(fake().PrivateFolders.empty());
    }
}

// A real folder whose path, with its slash, is `length` characters.
std::string temporaryFolderOfLength(const std::string& scratch, std::size_t length) {
    std::string path = scratch;
    // Adds components of at most 200 characters, which keeps each below the usual 255-byte limit
    // for one name. A scratch path already as long as asked for is returned unchanged, so the
    // caller asserts the resulting size.
    while (path.size() < length) {
        std::size_t left = length - path.size();
        std::size_t part = left - 1 > 200 ? 200 : left - 1;
        // Here one character would remain after this component, room for a slash but no name. With
        // 202 left, 200 would leave that single one; taking 199 and a slash leaves 2, which
        // becomes a one-letter folder.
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
        // The folder path is built and used before the file path is, so lengths 225 to 235 make a
        // folder and then fail. At 235 the folder needs 235 + 24 and the NUL, exactly 260; at 236
        // it no longer fits and nothing is made.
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
        EXPECT_EQ(stageLibrary(Staging), c.Result);
        EXPECT_EQ(Staging.FolderHandle != nullptr ? 1 : 0, c.FolderMade ? 1 : 0);
        // The record starts zeroed, so anything else in the last place would mean a path had
        // filled its buffer and left no room for the terminator.
        EXPECT_EQ(Staging.Folder[platform::PathBufferSize - 1], u'\0');
        EXPECT_EQ(Staging.LibraryPath[platform::PathBufferSize - 1], u'\0');
        if (c.Result == StagingResult::Staged) {
            // The longest path that fits: 224 + 24 + 11 characters, leaving the last of 260 for
            // the NUL.
            EXPECT_EQ(text(Staging.LibraryPath).size(), 259u);
        }
        discardStagedLibrary(Staging);
        EXPECT_EQ(snapshot(fake().TempPath), Tree{});
    }
}

TEST_F(StagingTest, BindingLoadsTheStagedFileByItsFullPathAndResolvesTheEntryPoints) {
    stageFrom(concat({Bytes(10, 0), libraryImage()}));
    ASSERT_EQ(stageLibrary(Staging), StagingResult::Staged);

    installFakeLibrary(FirstStaged);
    EXPECT_EQ(bindLibrary(Staging.LibraryPath), 1);
    EXPECT_GE(indexOf("LoadLibraryExW " + FirstStaged), 0);
    EXPECT_NE(State.Library.RARProcessFile, nullptr);
    EXPECT_NE(State.Library.RARReadHeaderEx, nullptr);
    EXPECT_NE(State.Library.RARSetCallback, nullptr);
    // Released twice on purpose: the second call must find no module and leave the count at 1. The
    // count is never reset in this test, so the later checks expect running totals.
    releaseLibrary();
    releaseLibrary();
    EXPECT_EQ(fake().FreeLibraryCount, 1);

    // The two it may lack are simply not used.
    installPlainFakeLibrary(FirstStaged);
    EXPECT_EQ(bindLibrary(Staging.LibraryPath), 1);
    EXPECT_EQ(State.Library.RARReadHeaderEx, nullptr);
    EXPECT_EQ(State.Library.RARSetCallback, nullptr);
    releaseLibrary();
    EXPECT_EQ(fake().FreeLibraryCount, 2);

    // RARProcessFile is left out, and unlike the two above it is required. The total reaches 3
    // with no releaseLibrary call in between, so bindLibrary itself frees the module it refuses
    // and clears the entry points it had already found.
    installFakeLibrary(FirstStaged, {"RAROpenArchive", "RARReadHeader", "RARCloseArchive"});
    EXPECT_EQ(bindLibrary(Staging.LibraryPath), 0);
    EXPECT_EQ(State.Library.Handle, nullptr);
    EXPECT_EQ(State.Library.RAROpenArchive, nullptr);
    EXPECT_EQ(fake().FreeLibraryCount, 3);

    fake().LoadableLibraries.clear();
    EXPECT_EQ(bindLibrary(Staging.LibraryPath), 0);
}

// With a seal, a region that is damaged or short counts as no library image at all, where the same
// cut in an unsealed package gives Failed. Either way no folder is made, so the region is checked
// before anything is written.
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
        // Installed for the refused cases as well, so that a missing load there comes from staging
        // having left no path and not from the double having nothing to load.
        installFakeLibrary(FirstStaged);
        stageFrom(file);
        readPackageSeal();
        // Damage to the library region must leave the package recognised as sealed. If it did not,
        // the unsealed rules would apply and the results below would prove nothing about the seal.
        ASSERT_EQ(State.Sealed, 1);
        EXPECT_EQ(stageLibrary(Staging),
                  c.Staged ? StagingResult::Staged : StagingResult::NoLibraryImage);
        EXPECT_EQ(fileExists(FirstStaged), c.Staged);
        EXPECT_EQ(calls("CreatePrivateDirectoryW"), c.Staged ? 1 : 0);
        EXPECT_EQ(bindLibrary(Staging.LibraryPath), c.Staged ? 1 : 0);
        EXPECT_EQ(indexOf("LoadLibraryExW " + FirstStaged) >= 0, c.Staged);
        releaseLibrary();
    }
}

TEST_F(StagingTest, DiscardingARunThatStagedNothingRemovesNothing) {
    discardStagedLibrary(Staging);
    EXPECT_EQ(calls("DeleteFileW"), 0);
    EXPECT_EQ(calls("RemoveDirectoryW"), 0);
    EXPECT_EQ(calls("RemoveOpenedItem"), 0);
}

TEST_F(StagingTest, TheStagedFileIsHeldFromItsWritingUntilItIsDiscardedAndGoesWithItsHandle) {
    fake().TempPath = Scratch;
    stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
    ASSERT_EQ(stageLibrary(Staging), StagingResult::Staged);
    // Held: no one else deletes or moves the file or the folder while the run goes on.
    EXPECT_EQ(fake().HeldPaths.count(FirstStaged), 1u);
    EXPECT_EQ(fake().HeldPaths.count(FirstFolder), 1u);
    // Both calls return 0, a failure, because the paths are held. Holding the folder matters as
    // much as holding the file: moving it away would let another folder take its name before the
    // load.
    EXPECT_EQ(platform::DeleteFileW(utf16(FirstStaged).c_str()), 0);
    EXPECT_EQ(platform::MoveFileW(utf16(FirstFolder).c_str(), utf16(Scratch + "away").c_str()), 0);
    // Written, its writer closed, then opened again to be read (sharing reads only).
    EXPECT_LT(indexOf("CreateFileW " + FirstStaged + " for writing unshared new"),
              indexOf("CreateFileW " + FirstStaged + " sharing reads"));
    installFakeLibrary(FirstStaged);
    ASSERT_EQ(bindLibrary(Staging.LibraryPath), 1);
    EXPECT_EQ(checkLoadedLibrary(Staging), 1);
    EXPECT_EQ(fake().HeldPaths.count(FirstStaged), 1u);
    releaseLibrary();
    discardStagedLibrary(Staging);
    EXPECT_TRUE(fake().HeldPaths.empty());
    EXPECT_FALSE(pathExists(FirstStaged));
    EXPECT_FALSE(pathExists(FirstFolder));
}

// Staging reads the file back through the handle that will hold it, which covers the gap after the
// writer closes. Loading goes by path, so the mapped module needs a check of its own.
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
            // Fires on the first read of the staged file, which is the read-back. Reads of the
            // package have another path and pass untouched.
            fake().BeforeRead = [staged](const std::string& path, std::uint64_t offset) {
                if (path == staged && offset == 0) {
                    overwriteHostFile(staged, 600, 0x5A);
                }
            };
        }
        ASSERT_EQ(stageLibrary(Staging), c.Staged);
        // Taken off so that it cannot alter the file again during later reads.
        fake().BeforeRead = nullptr;
        if (c.Staged != StagingResult::Staged) {
            EXPECT_EQ(calls("LoadLibraryExW"), 0);
            continue;
        }
        if (c.Loaded == 0) {
            // Acts after staging has approved the file, just as it is mapped, so staging cannot
            // notice and only the comparison after the load can.
            fake().BeforeLoad = [](const std::string& path) { overwriteHostFile(path, 700, 0x33); };
        }
        installFakeLibrary(FirstStaged);
        // Binding succeeds even for the changed file, since it looks for entry points and compares
        // no contents. That is why checkLoadedLibrary has to run before the library is used.
        ASSERT_EQ(bindLibrary(Staging.LibraryPath), 1);
        EXPECT_EQ(checkLoadedLibrary(Staging), c.Loaded);
        // A module found to be another file's is released before anything calls it.
        EXPECT_EQ(State.Library.Handle != nullptr, c.Loaded == 1);
        // The failed check has already freed the module, so the releaseLibrary below finds nothing
        // to do in that case.
        EXPECT_EQ(fake().FreeLibraryCount, c.Loaded == 1 ? 0 : 1);
        releaseLibrary();
    }
}

// What a dead run leaves, with its handles gone: an empty folder where the system
// removed its delete-on-close library, the folder with the library where it did not (the
// whole session killed). Both go; a live run's, anything that is not a run's folder as a
// run leaves it, and links go nowhere.
TEST_F(StagingTest, DeadRunsFoldersGoWithTheirLibraryAndNothingElseDoes) {
    fake().TempPath = Scratch;
    std::string outside = Scratch + "outside/";
    std::filesystem::create_directories(outside + "folder");
    writeText(outside + "file.dll", "another program's");
    struct Case {
        const char* Name;
        const char* Folder;
        std::function<void(StagingTest&, const std::string& path)> Arrange;
        bool Removed;
    };
    auto empty = [](StagingTest&, const std::string& path) {
        std::filesystem::create_directory(path);
    };
    auto withLibrary = [](StagingTest&, const std::string& path) {
        writeText(path + "/unpack.dll", "a dead run's library");
    };
    const Case cases[] = {
        {"a dead run's empty folder", "tarvens-00000000000000ff", empty, true},
        {"another dead run's empty folder", "tarvens-abcdef0123456789", empty, true},
        {"a dead run's folder with its library", "tarvens-1111111111111111", withLibrary, true},
        {"the library and another file", "tarvens-1111111111111112",
         [](StagingTest&, const std::string& path) {
             writeText(path + "/unpack.dll", "x");
             writeText(path + "/notes.txt", "someone's");
         },
         false},
        {"another file alone", "tarvens-1111111111111113",
         [](StagingTest&, const std::string& path) { writeText(path + "/notes.txt", "x"); }, false},
        {"a folder named like the library", "tarvens-1111111111111114",
         [](StagingTest&, const std::string& path) {
             std::filesystem::create_directories(path + "/unpack.dll");
         },
         false},
        {"a live run's folder, held", "tarvens-4444444444444444",
         [](StagingTest& t, const std::string& path) {
             writeText(path + "/unpack.dll", "a live run's");
             // Listing the path as held stands for a handle that another, still running process
             // has open on it.
             t.fake().HeldPaths.insert(path);
         },
         false},
        {"a live run's library, held", "tarvens-4444444444444445",
         [](StagingTest& t, const std::string& path) {
             writeText(path + "/unpack.dll", "a live run's");
             t.fake().HeldPaths.insert(path + "/unpack.dll");
         },
         false},
        {"a link named like a run's folder", "tarvens-5555555555555555",
         [outside](StagingTest&, const std::string& path) {
             std::filesystem::create_directory_symlink(outside + "folder", path);
         },
         false},
        // As Wine opens a link's target when told to open the link.
        {"a folder that reports another place", "tarvens-5555555555555556",
         [outside](StagingTest& t, const std::string& path) {
             std::filesystem::create_directory(path);
             t.fake().FinalPaths[path] = outside + "folder";
         },
         false},
        {"the library as a link to another file", "tarvens-5555555555555557",
         [outside](StagingTest&, const std::string& path) {
             std::filesystem::create_directory(path);
             std::filesystem::create_symlink(outside + "file.dll", path + "/unpack.dll");
         },
         false},
        {"the library reporting another place", "tarvens-5555555555555558",
         [outside](StagingTest& t, const std::string& path) {
             writeText(path + "/unpack.dll", "x");
             t.fake().FinalPaths[path + "/unpack.dll"] = outside + "file.dll";
         },
         false},
        {"upper-case digits, not a name a run draws", "tarvens-ABCDEF0123456789", empty, false},
        {"too short", "tarvens-0123", empty, false},
        {"too long", "tarvens-0123456789abcdef0", empty, false},
        {"a file by a run's folder's name", "tarvens-2222222222222222",
         [](StagingTest&, const std::string& path) { writeText(path, "a file"); }, false},
        {"another prefix", "other-3333333333333333", withLibrary, false},
    };
    // Every case is set up before the single stageLibrary call, so one sweep meets them all side
    // by side. The folder names must therefore differ, also from the name this run draws.
    for (const Case& c : cases) {
        c.Arrange(*this, Scratch + c.Folder);
    }
    stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
    ASSERT_EQ(stageLibrary(Staging), StagingResult::Staged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // symlink_status looks at the link itself. A plain exists would follow it, and a link left
        // in place whose target had gone would count as removed.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(Scratch + c.Folder)),
                  !c.Removed);
        // Removed through the handles that held them, never by a name.
        EXPECT_EQ(fake().countCalls("RemoveDirectoryW " + Scratch + c.Folder), 0);
        EXPECT_EQ(fake().countCalls("DeleteFileW " + Scratch + c.Folder + "/unpack.dll"), 0);
    }
    // The targets outside are checked apart from the links, because a sweep that followed a link
    // could leave the link and still remove what it points to.
    EXPECT_TRUE(fileExists(outside + "file.dll"));
    EXPECT_TRUE(pathExists(outside + "folder"));
    EXPECT_TRUE(pathExists(FirstStaged));
    // The cases end the sweep at different points, after opening only the folder or the library
    // too; on each of those ways out a handle may be closed once at most.
    EXPECT_EQ(fake().ItemsClosedTwice, 0);
}

// A run's own folder, just made, that another run's sweep holds before this run does:
// the sweep removes it, and this run draws another name.
TEST_F(StagingTest, AFolderTakenByAnotherRunsSweepBeforeItIsHeldIsDrawnAgain) {
    fake().TempPath = Scratch;
    stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
    std::string first = FirstFolder;
    // Marks the first folder as held just before this run opens it, which makes that open fail as
    // if another sweep had got there first. Later names do not match and are opened as usual.
    fake().BeforeOpenForRemoval = [first](const std::string& path) {
        if (path == first) {
            platformDouble().HeldPaths.insert(first);
        }
    };
    ASSERT_EQ(stageLibrary(Staging), StagingResult::Staged);
    EXPECT_EQ(text(Staging.Folder), Scratch + drawnFolderName(1));
    EXPECT_TRUE(fileExists(Scratch + drawnFolderName(1) + "/unpack.dll"));
}

TEST_F(StagingTest, AnElevatedRunStagesInTheSystemsTemporaryFolderAndAnotherInThePlayers) {
    for (bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        freshRun();
        std::string system = Scratch + "system-temp/";
        std::string player = Scratch + "player-temp/";
        std::filesystem::create_directories(system);
        std::filesystem::create_directories(player);
        // Both places are set and both exist, so a wrong choice would succeed and be seen in the
        // other folder's snapshot instead of failing for some other reason.
        fake().SystemTempPath = system;
        fake().TempPath = player;
        fake().Elevated = elevated;
        stageFrom(concat({Bytes(10, 0), mappableLibraryImage()}));
        ASSERT_EQ(stageLibrary(Staging), StagingResult::Staged);
        // FirstFolder does not apply here, as the temporary folder lies one level below Scratch.
        // The name is still that of draw 0, since freshRun restarted the generator.
        std::string folder = (elevated ? system : player) + drawnFolderName(0);
        EXPECT_TRUE(fileExists(folder + "/unpack.dll"));
        EXPECT_EQ(snapshot(elevated ? player : system), Tree{});
        discardStagedLibrary(Staging);
        EXPECT_FALSE(pathExists(folder));
    }
}

} // namespace
