#include "test_support.h"

#include "package/package_file_name.h"

namespace {

class PackageFileNameTest : public PlatformTest {};

TEST_F(PackageFileNameTest, TakesTheFirstWordOfTheCommandLine) {
    struct Case {
        const char* Line;
        const char* Name;
    };
    const Case cases[] = {
        {"patch.exe", "patch.exe"},
        {"patch.exe /quiet now", "patch.exe"},
        {"patch.exe\tnext", "patch.exe"},
        {"\"C:\\Program Files\\Tarvens Patch\\patch.exe\" /x",
         "C:\\Program Files\\Tarvens Patch\\patch.exe"},
        {"\"C:\\My Games\\patch.exe", "C:\\My Games\\patch.exe"},
        {"\"\" rest", ""},
        {" leading.exe", ""},
        {"C:\\Games\\patch", "C:\\Games\\patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        fake().CommandLine = c.Line;
        takePackageFileName();
        EXPECT_STREQ(State.PackageFileName, c.Name);
    }
}

TEST_F(PackageFileNameTest, AnEmptyCommandLineTakesTheModuleNameUpToItsFirstBlank) {
    fake().CommandLine = "";
    fake().ModuleFileName = "C:\\My Games\\patch.exe";
    takePackageFileName();
    EXPECT_STREQ(State.PackageFileName, "C:\\My");
    fake().CommandLineIsNull = true;
    fake().ModuleFileName = "C:\\patch.exe";
    takePackageFileName();
    EXPECT_STREQ(State.PackageFileName, "C:\\patch.exe");
}

TEST_F(PackageFileNameTest, AWordTooLongForTheBufferNamesNoFile) {
    for (std::size_t length : {259u, 260u, 1000u}) {
        SCOPED_TRACE(length);
        fake().CommandLine = std::string(length, 'p') + " arg";
        takePackageFileName();
        EXPECT_EQ(std::string(State.PackageFileName).size(), length < 260 ? length : 0u);
        fake().CommandLine = "\"" + std::string(length, 'q') + "\"";
        takePackageFileName();
        EXPECT_EQ(std::string(State.PackageFileName).size(), length < 260 ? length : 0u);
    }
}

} // namespace
