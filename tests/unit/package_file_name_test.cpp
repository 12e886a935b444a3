/*
 * Checks how takePackageFileName() finds the package's own name, in an 8-bit form and a wide form.
 * The running module's name is preferred, then its short name where the 8-bit form is not exact,
 * and last the first word of the command line. The tests feed these sources through the fake
 * platform and read both buffers from State.
 */
#include "test_support.h"

#include "package/package_file_name.h"

namespace {

class PackageFileNameTest : public PlatformTest {};

TEST_F(PackageFileNameTest, TakesTheFirstWordOfTheCommandLine) {
    struct Case {
        const char* Line;
        const char* Name;
    };
    // A quoted name runs to the closing quote, or to the end of the line if there is none. An
    // unquoted one ends at a blank or tab, so a leading blank gives an empty name.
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
        resetPlatformDouble();
        fake().CommandLine = c.Line;
        takePackageFileName();
        EXPECT_STREQ(State.PackageFileName, c.Name);
        EXPECT_EQ(std::u16string(State.PackageFileNameWide), utf16(c.Name));
    }
}

TEST_F(PackageFileNameTest, TheRunningModulesOwnFileComesFirst) {
    struct Case {
        const char* Name;
        std::string Ansi;     // as GetModuleFileNameA gives it
        std::u16string Wide;  // as the file system knows it; empty: the decoded Ansi
        std::u16string Short; // its 8.3 name; empty: none
        std::string Expected;
        std::u16string ExpectedWide; // the name the program opens the file by
    };
    // The 8-bit name counts only if it stands for the same file as the wide one: "Lodz" is not
    // "Łódź", so the short name replaces it while the wide name stays long. When no exact 8-bit
    // form is left, both names come from the command line, so they cannot name different files.
    const Case cases[] = {
        {"a name with blanks, taken whole", "C:\\My Games\\patch package.exe", u"", u"",
         "C:\\My Games\\patch package.exe", u"C:\\My Games\\patch package.exe"},
        {"Cyrillic that the code page holds", "C:\\\xC8\xE3\xF0\xFB\\patch.exe", u"", u"",
         "C:\\\xC8\xE3\xF0\xFB\\patch.exe", u"C:\\Игры\\patch.exe"},
        {"letters outside the code page: the short name, and the wide name as it is",
         "C:\\Lodz dir\\patch.exe", u"C:\\Łódź dir\\patch.exe", u"C:\\ODZDIR~1\\patch.exe",
         "C:\\ODZDIR~1\\patch.exe", u"C:\\Łódź dir\\patch.exe"},
        {"no short name either: the command line", "C:\\Lodz dir\\patch.exe",
         u"C:\\Łódź dir\\patch.exe", u"", "patch", u"patch"},
        {"a short name that does not convert either: the command line", "C:\\L?d? dir\\p.exe",
         u"C:\\Łódź dir\\p.exe", u"C:\\Łódź~1\\p.exe", "patch", u"patch"},
        {"a module name too long for the buffer: the command line", std::string(300, 'm'), u"", u"",
         "patch", u"patch"},
        {"no module name: the command line", "", u"", u"", "patch", u"patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        // The word "patch" occurs as a whole name in no other source, so finding it proves the
        // fallback.
        fake().CommandLine = "patch /x";
        fake().ModuleFileName = c.Ansi;
        fake().ModuleFileNameWide = c.Wide;
        if (!c.Short.empty()) {
            fake().ShortPathsWide[c.Wide] = c.Short;
        }
        takePackageFileName();
        EXPECT_EQ(std::string(State.PackageFileName), c.Expected);
        EXPECT_EQ(std::u16string(State.PackageFileNameWide), c.ExpectedWide);
    }
}

TEST_F(PackageFileNameTest, AWordTooLongForTheBufferNamesNoFile) {
    // 259 characters and the terminator fill 260 places. From 260 characters on the name must be
    // empty rather than cut short, as a shortened name could lead to another file.
    for (std::size_t length : {259u, 260u, 1000u}) {
        SCOPED_TRACE(length);
        resetPlatformDouble();
        fake().CommandLine = std::string(length, 'p') + " arg";
        takePackageFileName();
        EXPECT_EQ(std::string(State.PackageFileName).size(), length < 260 ? length : 0u);
        EXPECT_EQ(std::u16string(State.PackageFileNameWide).size(), length < 260 ? length : 0u);
        resetPlatformDouble();
        // The quotes do not count towards the limit: 259 letters still fit, though the quoted word
        // is 261 characters long.
        fake().CommandLine = "\"" + std::string(length, 'q') + "\"";
        takePackageFileName();
        EXPECT_EQ(std::string(State.PackageFileName).size(), length < 260 ? length : 0u);
        EXPECT_EQ(std::u16string(State.PackageFileNameWide).size(), length < 260 ? length : 0u);
    }
}

} // namespace
