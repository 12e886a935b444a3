/*
 * Checks how the program reads its seal, measures its archive and opens that archive through the
 * bound library. The tests build a package in the scratch folder, hold it with usePackage(), call
 * one step and compare the result in State. Holding comes first because the measuring and the
 * check on a swapped name rely on the file already held. Since State and the platform double are
 * shared, each case starts with resetPlatformDouble().
 */
#include "sealed_package.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include <unistd.h>

#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_layout.h"

namespace {

class PackageSealReadTest : public PlatformTest {};

TEST_F(PackageSealReadTest, TheSealIsReadFromTheRunningImageWhenItMapsARecordWithTheMark) {
    // Change alters the running image (the program as the loader mapped it); the
    // file on disk stays sealed, and is never where the seal is read from.
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Change;
        int Sealed;
    };
    const Case cases[] = {
        {"sealed", [](Bytes&) {}, 1},
        {"no mark: an unsealed package", [](Bytes& f) { f[SealOffset] = 0; }, 0},
        {"the section ends before the record",
         [](Bytes& f) {
             // The size is little-endian, so the bytes 0x00 and 0x10 make 0x1000. The mark itself
             // is left in place, which shows that the section's bounds are checked as well.
             f[0x138 + 16] = 0; // the section's raw size: 4,096 bytes
             f[0x138 + 17] = 0x10;
         },
         0},
        {"no image mapped", [](Bytes& f) { f.clear(); }, 0},
        {"headers that are no image", [](Bytes& f) { f[0x40] = 'X'; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        SealedPackage package(3000);
        std::string path = Scratch + "sealed.exe";
        writeFile(path, package.File);
        ASSERT_EQ(usePackage(path), 1);
        // The change is made to a copy of the program part, so the held file and package.Seal keep
        // their original values for the comparison below.
        Bytes started(package.File.begin(), package.File.begin() + ProgramImageSize);
        c.Change(started);
        // An empty image stands for nothing mapped and must not go through mappedImageOf(), which
        // needs headers to work from.
        fake().RunningImage = started.empty() ? Bytes{} : mappedImageOf(started);
        readPackageSeal();
        EXPECT_EQ(State.Sealed, c.Sealed);
        // The seal's fields are compared only where a seal is expected; the other cases promise
        // nothing about them.
        if (c.Sealed) {
            EXPECT_EQ(State.Seal.ArchiveLength, 3000u);
            EXPECT_EQ(State.Seal.ArchiveCrc, package.Seal.ArchiveCrc);
            EXPECT_EQ(State.Seal.LibraryCrc, package.Seal.LibraryCrc);
            EXPECT_EQ(0, std::memcmp(State.Seal.ArchiveDigest, package.Seal.ArchiveDigest,
                                     Sha256DigestSize));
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
    // The first case gives 1473617 - 90112 = 1383505. A size equal to the offset would give 0 and
    // a size of 100 a negative number; both must come out as 1. The last case would shrink from 5
    // GiB to 1 GiB if the length were cut to 32 bits.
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
        // The path is reused, so a file left by the case before would spoil the one that expects
        // no file.
        std::remove(path.c_str());
        if (c.Size >= 0) {
            writeFile(path, Bytes());
            // Setting the size avoids writing the content, which matters for the case above 5 GiB.
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.Size)), 0);
        }
        // The result is not asserted, because one case has no file to hold.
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
        // GivesHandle and Result are what the fake library answers; Open, Kept and Closed are what
        // openArchive() must make of them. A handle can arrive together with an error, so success
        // and having something to close are separate expectations.
        bool GivesHandle;
        unsigned Result;
        int Open;
        bool Kept;
        // The package's name leads to another file once the library has opened it.
        bool Swapped;
        int Closed;
    };
    const Case cases[] = {
        {"open", true, 0, 1, true, false, 0},
        {"a handle with an error is kept for closing", true, 12, 0, true, false, 0},
        {"no handle", false, 0, 0, false, false, 0},
        {"the name now leads to another file", true, 0, 0, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        std::string held = Scratch + "patch.exe";
        writeText(held, "the package started");
        ASSERT_EQ(usePackage(held), 1);
        if (c.Swapped) {
            // The held handle stays with the renamed file, while the name now leads to the new
            // one. openArchive() must then return 0, close the library's handle and leave
            // State.Archive null.
            ASSERT_EQ(std::rename(held.c_str(), (Scratch + "away.exe").c_str()), 0);
            writeText(held, "another package");
        }
        // The library is given this 8-bit name, set apart from the scratch path so that the test
        // can tell which of the two was passed on.
        std::strcpy(State.PackageFileName, "C:\\patch.exe");
        installFakeLibrary("lib");
        ASSERT_EQ(bindLibrary(u"lib"), 1);
        fakeArchive().OpenGivesHandle = c.GivesHandle;
        fakeArchive().OpenResult = c.Result;
        EXPECT_EQ(openArchive(&State.Archive), c.Open);
        EXPECT_EQ(State.Archive != nullptr, c.Kept);
        EXPECT_EQ(fakeArchive().OpenedName, "C:\\patch.exe");
        EXPECT_EQ(fakeArchive().OpenMode, 1u);
        EXPECT_EQ(fakeArchive().CommentBufferSize, CommentBufferSize);
        EXPECT_EQ(fakeArchive().CloseCount, c.Closed);
        // Each case binds and holds anew, so both are released before the files are removed.
        releaseLibrary();
        releasePackageFile();
        std::remove(held.c_str());
        std::remove((Scratch + "away.exe").c_str());
    }
}

} // namespace
