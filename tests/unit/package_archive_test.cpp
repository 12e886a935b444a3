#include "sealed_package.h"

#include <functional>

#include <unistd.h>

#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_layout.h"

namespace {

class PackageSealReadTest : public PlatformTest {};

TEST_F(PackageSealReadTest, TheSealIsReadOnlyFromAWholeRecordThatCarriesTheMark) {
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Change;
        int Sealed;
    };
    const Case cases[] = {
        {"sealed", [](Bytes&) {}, 1},
        {"no mark: an unsealed package", [](Bytes& f) { f[SealOffset] = 0; }, 0},
        {"cut inside the record", [](Bytes& f) { f.resize(SealOffset + SealSize - 1); }, 0},
        {"cut before the record", [](Bytes& f) { f.resize(100); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        SealedPackage package(3000);
        c.Change(package.File);
        std::string path = Scratch + "sealed.exe";
        writeFile(path, package.File);
        ASSERT_EQ(usePackage(path), 1);
        readPackageSeal();
        EXPECT_EQ(State.Sealed, c.Sealed);
        if (c.Sealed) {
            EXPECT_EQ(State.Seal.ArchiveLength, 3000u);
            EXPECT_EQ(State.Seal.ArchiveCrc, package.Seal.ArchiveCrc);
            EXPECT_EQ(State.Seal.LibraryCrc, package.Seal.LibraryCrc);
        }
    }
}

class MeasureTest : public PlatformTest {};

TEST_F(MeasureTest, ArchiveLengthIsTheSizeLessTheOffsetAndNeverZero) {
    struct Case {
        const char* Name;
        long long Size; // -1: no file
        std::uint64_t Length;
    };
    const Case cases[] = {
        {"package", ArchiveOffset + 1473617LL - 90112LL, 1473617u - 90112u},
        {"ends right at the archive offset", ArchiveOffset, 1u},
        {"shorter than the offset", 100, 1u},
        {"cannot be opened", -1, 1u},
        {"past 4 GiB", ArchiveOffset + 5LL * 1024 * 1024 * 1024, 5ull * 1024 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        std::string path = Scratch + "measured.exe";
        std::remove(path.c_str());
        if (c.Size >= 0) {
            writeFile(path, Bytes());
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.Size)), 0);
        }
        usePackage(path);
        int opens = countCallsStarting("CreateFileW");
        measureArchive();
        EXPECT_EQ(State.ProgressTotal, c.Length);
        // The size is the held file's: measuring opens nothing.
        EXPECT_EQ(countCallsStarting("CreateFileW"), opens);
    }
}

class OpenArchiveTest : public PlatformTest {};

TEST_F(OpenArchiveTest, TheLibraryOpensThePackageByItsEightBitNameForExtraction) {
    struct Case {
        const char* Name;
        bool GivesHandle;
        unsigned Result;
        int Open;
        bool Kept;
    };
    const Case cases[] = {
        {"open", true, 0, 1, true},
        {"a handle with an error is kept for closing", true, 12, 0, true},
        {"no handle", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        std::strcpy(State.PackageFileName, "C:\\patch.exe");
        installFakeLibrary("lib");
        std::memcpy(State.StagedLibraryPath, u"lib", sizeof u"lib");
        ASSERT_EQ(bindLibrary(), 1);
        fakeArchive().OpenGivesHandle = c.GivesHandle;
        fakeArchive().OpenResult = c.Result;
        EXPECT_EQ(openArchive(), c.Open);
        EXPECT_EQ(State.Archive != nullptr, c.Kept);
        EXPECT_EQ(fakeArchive().OpenedName, "C:\\patch.exe");
        EXPECT_EQ(fakeArchive().OpenMode, 1u);
        EXPECT_EQ(fakeArchive().CommentBufferSize, CommentBufferSize);
        releaseLibrary();
    }
}

} // namespace
