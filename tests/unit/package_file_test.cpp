/*
 * Checks that the package file is opened once, held for the whole run and closed once.
 * takePackageFileName() supplies the name, holdPackageFile() opens it into State.Package, and the
 * later steps read through that handle until releasePackageFile() clears it. Without a held file,
 * reads and sizes come back as 0.
 */
#include "sealed_package.h"

#include <cstdio>

#include "package/archive_check.h"
#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_file.h"
#include "package/package_file_name.h"

namespace {

class PackageFileTest : public PlatformTest {};

TEST_F(PackageFileTest, ThePackageIsOpenedOnceByItsWideNameSharingReadsOnly) {
    // патч.exe: a name the command line gives in Windows-1251.
    std::string host = Scratch + "\xD0\xBF\xD0\xB0\xD1\x82\xD1\x87.exe";
    writeFile(host, Bytes(100, 7));
    // The same four letters as in host, one byte each here and two each in UTF-8, so the file is
    // found only if the name is decoded properly.
    fake().CommandLine = "\"" + Scratch + "\xEF\xE0\xF2\xF7.exe\" /x";
    takePackageFileName();
    EXPECT_EQ(text(State.PackageFileNameWide), host);
    ASSERT_EQ(holdPackageFile(), 1);
    EXPECT_NE(State.Package, nullptr);
    EXPECT_EQ(countCallsStarting("CreateFileW"), 1);
    EXPECT_EQ(indexOf("CreateFileW " + host + " sharing reads"), 0);
    EXPECT_EQ(packageFileSize(), 100u);

    unsigned char bytes[8] = {};
    // Only 4 of the 100 bytes lie at or after offset 96, so a read of 8 is cut short; one that
    // starts at the end gives 0.
    EXPECT_EQ(readPackage(96, bytes, sizeof bytes), 4u);
    EXPECT_EQ(bytes[3], 7);
    EXPECT_EQ(readPackage(100, bytes, sizeof bytes), 0u);
}

TEST_F(PackageFileTest, EveryReadOfTheRunGoesThroughTheHeldFile) {
    // Once held, the package is swapped by name for another file: the seal, the
    // library and the check all still read the file the run opened.
    SealedPackage package(3000);
    std::string path = Scratch + "package.exe";
    writeFile(path, package.File);
    ASSERT_EQ(usePackage(path), 1);
    std::string other = Scratch + "other.exe";
    // The replacement differs in content and in length: measured by name, its archive would be 100
    // bytes instead of 3000.
    writeFile(other, Bytes(ArchiveOffset + 100, 0x66));
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    // Counted after the package was opened, so any further open by this path would raise the
    // number.
    int opened = countCallsStarting("CreateFileW " + path);

    readPackageSeal();
    EXPECT_EQ(State.Sealed, 1);
    LibraryStaging staging = {};
    EXPECT_EQ(stageLibrary(staging), StagingResult::Staged);
    EXPECT_EQ(checkArchive([] { return 0; }), 1);
    measureArchive();
    EXPECT_EQ(State.ProgressTotal, 3000u);
    EXPECT_EQ(countCallsStarting("CreateFileW " + path), opened);
    discardStagedLibrary(staging);
}

TEST_F(PackageFileTest, NoNameOrNoFileHoldsNothingAndReadsNothing) {
    struct Case {
        const char* Name;
        std::string CommandLine;
        // An empty name must not even reach CreateFileW, while a missing file costs one failed
        // attempt.
        int Opens;
    };
    const Case cases[] = {
        {"no name", "", 0},
        {"a file that is not there", "missing.exe", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        fake().CommandLine = c.CommandLine;
        takePackageFileName();
        EXPECT_EQ(holdPackageFile(), 0);
        EXPECT_EQ(State.Package, nullptr);
        EXPECT_EQ(countCallsStarting("CreateFileW"), c.Opens);
        unsigned char byte = 0;
        EXPECT_EQ(readPackage(0, &byte, 1), 0u);
        EXPECT_EQ(packageFileSize(), 0u);
        LibraryStaging staging = {};
        EXPECT_EQ(stageLibrary(staging), StagingResult::NoLibraryImage);
        // Staging has to give up before it creates a directory, or an empty one would be left
        // behind.
        EXPECT_EQ(countCallsStarting("CreatePrivateDirectoryW"), 0);
    }
}

TEST_F(PackageFileTest, ReleasingClosesTheFileOnce) {
    std::string path = Scratch + "package.exe";
    writeFile(path, Bytes(10, 1));
    ASSERT_EQ(usePackage(path), 1);
    releasePackageFile();
    // The second call finds State.Package already null and must not close the handle again.
    releasePackageFile();
    EXPECT_EQ(fake().countCalls("CloseHandle file"), 1);
    EXPECT_EQ(State.Package, nullptr);
    unsigned char byte = 0;
    EXPECT_EQ(readPackage(0, &byte, 1), 0u);
}

} // namespace
