/*
 * Checks how a patch package is told whole from damaged, and what a run does about it before it
 * extracts. A package is built in memory, changed by a table row, written to the scratch folder
 * and named in the shared State. readPackageSeal then runs before checkArchive or stageLibrary, so
 * that they judge the file by the seal now in State. Rows of one table share a fixture, so the
 * loops that write packages reset the platform double before each row.
 */
#include "patch_run_support.h"

#include "core/crc32.h"
#include "core/package_seal.h"
#include "package/package_archive.h"

namespace {

using Texts = std::vector<std::string>;

// Starting from 0 gives a fresh sum over just this range, so the library and the archive get
// separate sums. The range must lie inside bytes; nothing here checks it.
std::uint32_t crcOf(const Bytes& bytes, std::size_t from, std::size_t length) {
    static Crc32Tables tables;
    buildCrc32Tables(tables);
    return updateCrc32(tables, 0, bytes.data() + from, length);
}

// A package of the real layout: zeros for the program, the signature and a body for
// the library, an archive of `archiveLength` bytes; sealed unless told otherwise.
struct SealedPackage {
    Bytes File;
    PackageSeal Seal{};

    explicit SealedPackage(std::size_t archiveLength, std::uint64_t unpacked = 5000) {
        // Whatever is not filled below stays zero, including the library region past its first
        // 4096 bytes. The library's sum covers that fill too, which is why a single changed fill
        // byte counts as damage later on.
        File.assign(ArchiveOffset + archiveLength, 0);
        std::copy(LibrarySignature.begin(), LibrarySignature.end(),
                  File.begin() + ProgramImageSize);
        for (std::size_t i = ProgramImageSize + 5; i < ProgramImageSize + 4096; ++i) {
            File[i] = static_cast<unsigned char>(i * 7);
        }
        for (std::size_t i = ArchiveOffset; i < File.size(); ++i) {
            File[i] = static_cast<unsigned char>(i * 13 + 1);
        }
        // The sums are taken once the bytes are final. A byte changed after this no longer matches
        // its sum, which is how the tests make damage.
        Seal.LibraryCrc = crcOf(File, ProgramImageSize, LibraryImageSize);
        Seal.ArchiveCrc = crcOf(File, ArchiveOffset, archiveLength);
        Seal.ArchiveLength = archiveLength;
        Seal.UnpackedSize = unpacked;
        reseal();
    }
    // Changing Seal alone leaves the file's record as it was. A test that edits a field calls this
    // to carry the edit into File.
    void reseal() {
        encodeSeal(Seal, File.data() + SealOffset);
    }
};

class SealTest : public PatchRunTest {
  public:
    // State gets the path as well as the disk getting the bytes, because the package is found by
    // that name. Later changes in memory reach the file only through another call.
    std::string write(const Bytes& file) {
        std::string path = Scratch + "sealed.exe";
        writeFile(path, file);
        std::strcpy(State.PackageFileName, path.c_str());
        return path;
    }
};

// A record one byte short is refused like one that is not there at all, and zeroing its first byte
// is enough to make the package unsealed. The fields are compared only when sealed, since the
// other rows expect none.
TEST_F(SealTest, TheSealIsReadOnlyFromAWholeRecordThatCarriesTheMark) {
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
        write(package.File);
        readPackageSeal();
        EXPECT_EQ(State.Sealed, c.Sealed);
        if (c.Sealed) {
            EXPECT_EQ(State.Seal.ArchiveLength, 3000u);
            EXPECT_EQ(State.Seal.ArchiveCrc, package.Seal.ArchiveCrc);
        }
    }
}

// The check covers ArchiveLength bytes from ArchiveOffset and needs all of them. With 3000 sealed,
// 2048 more bytes at the end change nothing, while 2999 bytes fail. The rows of 3 MiB + 17 bytes
// make the check read more than once, and the flipped last byte shows that the short tail is
// summed too.
TEST_F(SealTest, TheArchiveCheckHoldsOnlyForTheSealedBytes) {
    struct Case {
        const char* Name;
        std::size_t ArchiveLength;
        std::function<void(SealedPackage&)> Change;
        int Whole;
    };
    const Case cases[] = {
        {"whole", 3000, [](SealedPackage&) {}, 1},
        {"longer than a read chunk", 3 * 1024 * 1024 + 17, [](SealedPackage&) {}, 1},
        {"data appended after the sealed length, as a signature is", 3000,
         [](SealedPackage& p) { p.File.resize(p.File.size() + 2048, 0x30); }, 1},
        {"one archive byte flipped", 3000,
         [](SealedPackage& p) { p.File[ArchiveOffset + 1234] ^= 0x01; }, 0},
        {"the last sealed byte flipped", 3 * 1024 * 1024 + 17,
         [](SealedPackage& p) { p.File.back() ^= 0x80; }, 0},
        {"cut one byte short", 3000, [](SealedPackage& p) { p.File.pop_back(); }, 0},
        {"a sealed length past the end of the file", 3000,
         [](SealedPackage& p) {
             // The file holds 3000 archive bytes and the record now says 3001. The stored sum
             // still fits the bytes that are there, so the length alone has to cause the refusal.
             p.Seal.ArchiveLength += 1;
             p.reseal();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        SealedPackage package(c.ArchiveLength);
        c.Change(package);
        write(package.File);
        readPackageSeal();
        // No row touches the record itself. Asserting this first means that a 0 below is a verdict
        // on the archive and not the result of a missing seal.
        ASSERT_EQ(State.Sealed, 1);
        EXPECT_EQ(checkArchive(), c.Whole);
    }
}

TEST_F(SealTest, CancelStopsTheArchiveCheck) {
    SealedPackage package(3000);
    write(package.File);
    readPackageSeal();
    // The archive is whole, so only the claimed end can give the 0. It is the same result as for
    // damage, so a caller must look at EndClaim to tell the two apart.
    State.EndClaim.store(EndClaimedByCancel);
    EXPECT_EQ(checkArchive(), 0);
}

// A bad image shows late: stageLibrary returns 1 in every row, but no file is staged and
// bindLibrary then gives 0.
TEST_F(SealTest, ADamagedOrShortLibraryRegionIsNoLibraryImage) {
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
        resetPlatformDouble();
        fake().TempPath = Scratch;
        SealedPackage package(3000);
        c.Change(package.File);
        std::string path = write(package.File);
        fake().CommandLine = path;
        std::string staged = Scratch + "unpack.dll";
        // The rows share one scratch folder, so a file staged by the first row could pass for one
        // staged by a later row.
        std::remove(staged.c_str());
        installFakeLibrary(staged);
        buildStagedLibraryPath();
        readPackageSeal();
        EXPECT_EQ(stageLibrary(), 1);
        EXPECT_EQ(fileExists(staged), c.Staged);
        EXPECT_EQ(bindLibrary(), c.Staged ? 1 : 0);
        // For a damaged image the load must not even be tried; a load that was tried and failed
        // would still leave a call in the log.
        EXPECT_EQ(indexOf("LoadLibraryA " + staged) >= 0, c.Staged);
    }
}

class SealedRunTest : public SealTest {
  public:
    void SetUp() override {
        // The base set-up comes first because seal writes into the scratch folder.
        SealTest::SetUp();
        seal(Package);
    }
    void seal(SealedPackage& package) {
        write(package.File);
        readPackageSeal();
        ASSERT_EQ(State.Sealed, 1);
        entries({0, 100, 200});
    }
    SealedPackage Package{10000};
};

TEST_F(SealedRunTest, NothingIsExtractedFromADamagedArchiveOrIntoAVolumeTooSmall) {
    struct Case {
        const char* Name;
        std::function<void(SealedRunTest&)> Arrange;
        std::intptr_t Result;
        Texts Boxes;
        int Processed;
    };
    const Case cases[] = {
        {"whole, room enough", [](SealedRunTest& t) { t.fake().FreeBytes = 5000; }, 1, {}, 3},
        {"damaged archive",
         [](SealedRunTest& t) {
             // The flip is made in the member and then written again, since seal has already put
             // the whole package on disk.
             t.Package.File[ArchiveOffset + 10] ^= 0x10;
             t.write(t.Package.File);
         },
         0,
         {"Archive Damadged!"},
         0},
        {"one byte too little room",
         [](SealedRunTest& t) { t.fake().FreeBytes = 4999; },
         0,
         {"Cannot Write Tarvens Files! Check Free Space and Close the Game."},
         0},
        {"a volume that cannot be asked goes on",
         [](SealedRunTest& t) {
             // With 0 free bytes a working query would refuse the run. Going on shows that a
             // failed query skips the room check instead of counting as a full volume.
             t.fake().FreeBytes = 0;
             t.fake().FreeSpaceQueryFails = true;
         },
         1,
         {},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        prepareRun(10000);
        // The damaged row changes Package itself, so it is built anew or the flipped byte would
        // carry over into the next rows.
        Package = SealedPackage(10000);
        seal(Package);
        c.Arrange(*this);
        EXPECT_EQ(runDialog(), c.Result);
        EXPECT_EQ(boxTexts(), c.Boxes);
        EXPECT_EQ(fakeArchive().Processed, c.Processed);
        expectClosedOnce(true, true);
    }
    // The log is now the last row's, the one whose query fails, so this shows that the game
    // folder's volume was really asked about.
    EXPECT_EQ(indexOf("GetDiskFreeSpaceExA " + GameFolderAnsi) >= 0, true);
}

TEST(ExtractionFailureTest, WriteErrorsAreTheGameFoldersAndTheRestTheArchives) {
    struct Case {
        int Result;
        MessageId Message;
    };
    const Case cases[] = {
        {16, MessageId::WriteFailed},    {17, MessageId::WriteFailed},
        {19, MessageId::WriteFailed},    {12, MessageId::ArchiveDamaged},
        {13, MessageId::ArchiveDamaged}, {15, MessageId::ArchiveDamaged},
        {21, MessageId::ArchiveDamaged}, {24, MessageId::ArchiveDamaged},
    };
    for (const Case& c : cases) {
        // The code is added to the message because these rows have no trace naming them.
        EXPECT_EQ(extractionFailureMessage(c.Result), c.Message) << c.Result;
    }
}

TEST_F(SealTest, AnEntryThatCannotBeWrittenSaysSo) {
    entries({0, 100, 200});
    // The second of three entries fails with 16, one of the write codes in the table above, so the
    // user is told about the game folder and not about a damaged archive.
    fakeArchive().Entries[1].ProcessResult = 16;
    EXPECT_EQ(runDialog(), 0);
    EXPECT_EQ(boxTexts(),
              Texts{"Cannot Write Tarvens Files! Check Free Space and Close the Game."});
    EXPECT_EQ(fake().Boxes[0].Flags, 0x10010u);
    expectClosedOnce(true, true);
}

} // namespace
