#include "test_support.h"

#include "package/library_staging.h"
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

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class StagingTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Package = Scratch + "package.exe";
        Staged = Scratch + "unpack.dll";
        fake().CommandLine = Package;
    }
    // A new run in the same scratch folder.
    void freshRun() {
        resetPlatformDouble();
        fake().TempPath = Scratch;
        fake().CommandLine = Package;
        std::remove(Staged.c_str());
    }
    void stageFrom(const Bytes& package) {
        writeFile(Package, package);
        buildStagedLibraryPath();
        takePackageFileName();
    }
    std::string Package;
    std::string Staged;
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
        EXPECT_EQ(stageLibrary(), 1);
        EXPECT_EQ(readFile(Staged), image);
        EXPECT_EQ(State.LibraryImageStaged, 1);
    }
}

TEST_F(StagingTest, PackageWithoutSignatureStagesNothingAndLoadsNothing) {
    writeFile(Staged, libraryImage());
    installFakeLibrary(Staged);
    stageFrom(Bytes(70000, 0x4D));
    EXPECT_EQ(stageLibrary(), 1);
    EXPECT_EQ(bindLibrary(), 0);
    EXPECT_EQ(indexOf("LoadLibraryA " + Staged), -1);
}

TEST_F(StagingTest, PackageCutShortFailsStagingAndLeavesAnExistingFileAlone) {
    struct Case {
        const char* Name;
        std::size_t Kept; // bytes of the image left in the package
        int Staged;
    };
    const Case cases[] = {
        {"cut inside the library region", LibraryImageSize - 1, 0},
        {"cut right after the signature", 5, 0},
        {"cut inside the signature", 4, 1},
        {"ends right after the region", LibraryImageSize, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        freshRun();
        Bytes planted = {'o', 'l', 'd'};
        writeFile(Staged, planted);
        Bytes image = libraryImage();
        image.resize(c.Kept);
        stageFrom(concat({Bytes(100, 0x90), image}));
        EXPECT_EQ(stageLibrary(), c.Staged);
        if (c.Kept >= 5 && c.Kept < LibraryImageSize) {
            EXPECT_EQ(readFile(Staged), planted);
        }
    }
}

TEST_F(StagingTest, AnExistingFileIsUsedOnlyWhenItHoldsTheImage) {
    Bytes image = libraryImage();
    stageFrom(concat({Bytes(10, 0), image}));

    writeFile(Staged, image);
    EXPECT_EQ(stageLibrary(), 1);
    EXPECT_EQ(indexOf("open for writing " + Staged), -1);

    Bytes hostile = libraryImage(0x66);
    writeFile(Staged, hostile);
    EXPECT_EQ(stageLibrary(), 1);
    EXPECT_EQ(readFile(Staged), image);

    Bytes longer = image;
    longer.push_back(0);
    writeFile(Staged, longer);
    EXPECT_EQ(stageLibrary(), 1);
    EXPECT_EQ(readFile(Staged), image);
}

TEST_F(StagingTest, AFileThatCannotBeReplacedOrWrittenWholeFailsStaging) {
    Bytes image = libraryImage();
    stageFrom(concat({Bytes(10, 0), image}));
    writeFile(Staged, libraryImage(0x66));
    fake().FailWriteOpenOf = Staged;
    EXPECT_EQ(stageLibrary(), 0);
    EXPECT_EQ(State.LibraryImageStaged, 0);

    fake().FailWriteOpenOf.clear();
    fake().WriteLimit = 1000;
    EXPECT_EQ(stageLibrary(), 0);
    EXPECT_EQ(State.LibraryImageStaged, 0);
}

TEST_F(StagingTest, PackageThatCannotBeOpenedFailsStaging) {
    stageFrom(concat({Bytes(10, 0), libraryImage()}));
    fake().CommandLine = Scratch + "package";
    takePackageFileName();
    EXPECT_EQ(stageLibrary(), 0);
}

TEST_F(StagingTest, TempPathsTooLongForTheNameLeaveNoPathAndFailStaging) {
    struct Case {
        std::size_t Length; // of the temporary folder, with its backslash
        bool Fits;
    };
    // 249 characters + "unpack.dll" (10) + NUL is exactly 260 bytes.
    const Case cases[] = {{249, true}, {250, false}, {259, false}, {300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        resetPlatformDouble();
        fake().TempPath = std::string(c.Length - 1, 'T') + "\\";
        buildStagedLibraryPath();
        std::string path = State.StagedLibraryPath;
        EXPECT_EQ(path.empty(), !c.Fits);
        if (c.Fits) {
            EXPECT_EQ(path, fake().TempPath + "unpack.dll");
        }
        EXPECT_EQ(State.StagedLibraryPath[platform::PathBufferSize - 1], '\0');
    }
    fake().TempPathResult = 0;
    fake().CommandLine = Package;
    takePackageFileName();
    EXPECT_EQ(stageLibrary(), 0);
}

TEST_F(StagingTest, BindingResolvesAllFourEntryPointsOrCountsAsNotLoaded) {
    stageFrom(concat({Bytes(10, 0), libraryImage()}));
    ASSERT_EQ(stageLibrary(), 1);

    installFakeLibrary(Staged);
    EXPECT_EQ(bindLibrary(), 1);
    EXPECT_NE(State.Library.RARProcessFile, nullptr);
    releaseLibrary();
    releaseLibrary();
    EXPECT_EQ(fake().FreeLibraryCount, 1);

    installFakeLibrary(Staged, {"RAROpenArchive", "RARReadHeader", "RARCloseArchive"});
    EXPECT_EQ(bindLibrary(), 0);
    EXPECT_EQ(State.Library.Handle, nullptr);
    EXPECT_EQ(State.Library.RAROpenArchive, nullptr);
    EXPECT_EQ(fake().FreeLibraryCount, 2);

    fake().LoadableLibraries.clear();
    EXPECT_EQ(bindLibrary(), 0);
}

TEST(SignatureMatch, AgreesWithAPlainSearchOnEveryShortByteString) {
    // All strings of length 7 over the bytes that matter: the signature's own
    // and one other.
    const unsigned char alphabet[] = {0x4D, 0x5A, 0x50, 0x00, 0x02, 0x90};
    Bytes text(7);
    for (int code = 0; code < 6 * 6 * 6 * 6 * 6 * 6 * 6; ++code) {
        int rest = code;
        for (unsigned char& byte : text) {
            byte = alphabet[rest % 6];
            rest /= 6;
        }
        long expected = -1;
        auto at =
            std::search(text.begin(), text.end(), LibrarySignature.begin(), LibrarySignature.end());
        if (at != text.end()) {
            expected = at - text.begin();
        }
        long found = -1;
        int matched = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            matched = advanceSignatureMatch(matched, text[i]);
            if (matched == 5) {
                found = static_cast<long>(i) - 4;
                break;
            }
        }
        ASSERT_EQ(found, expected) << "code " << code;
    }
}

} // namespace
