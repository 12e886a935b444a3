/*
 * Checks the shortcut to Config.exe that createSettingsShortcut saves in the Start Menu: where it
 * goes, what it points to, and when none is made. Each test scripts the registry, COM results and
 * menu folders in the platform double, puts the install folder in State, makes the one call and
 * reads back the recorded links and calls. COM comes first, then the programs folder from the
 * registry, then the folders below it, which are held open during the save. Refusals are silent,
 * so the tests look at what was saved and at whether everything opened was closed.
 */
#include "test_support.h"

#include <cstring>
#include <filesystem>
#include <functional>

#include "shortcut/settings_shortcut.h"

namespace {

const std::string ShellFolders =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The folder name that LinkTail holds as UTF-16, here in Windows-1251, because install fills the
// ANSI form of the path.
const std::string Title = "\xD2\xE0\xF0\xE2\xE5\xED\xFB";
const std::u16string LinkTail = u"\\Zantor\\Тарвены\\Установки.lnk";

class ShortcutTest : public PlatformTest {
  protected:
    void install(const std::string& folder) {
        std::strcpy(State.InstallPath.Ansi, folder.c_str());
    }
    // Nothing saved reads as an empty string, so a row that expects no link can compare with u"".
    // Only the first link is returned.
    std::u16string savedLink() {
        return fake().SavedLinks.empty() ? u"" : fake().SavedLinks[0];
    }
    std::string target() {
        return fake().LinkTargets.empty() ? "" : fake().LinkTargets[0];
    }
    // The Start Menu's folders for the shortcut are there (without host folders).
    void menuExists(const std::u16string& programs) {
        // Each level is registered by itself, since the menu folders are checked one by one. The
        // argument is the programs folder without LinkTail.
        for (const char16_t* tail : {u"", u"\\Zantor", u"\\Zantor\\Тарвены"}) {
            fake().VirtualFolders.insert(hostPath((programs + tail).c_str()));
        }
    }
    // A count other than 0 is a folder still open, and the second counter catches one closed again
    // after that. With no folder held the answer is true, so this also fits rows that stop early.
    bool everyHeldFolderClosedOnce() {
        for (const auto& [path, open] : fake().HeldItems) {
            if (open != 0) {
                return false;
            }
        }
        return fake().ItemsClosedTwice == 0;
    }
};

// The programs folder comes from the registry value if it is usable and otherwise falls back to
// the Start Menu under C:\Windows. The value's text carries its own NUL, so a value of just a NUL
// is present but empty, which gives no shortcut and not the fallback. The target is the install
// folder plus "\Config.exe" with no tidying, so "D:\" gives "D:\\Config.exe".
TEST_F(ShortcutTest, LinkPathAndTargetForTheProgramsFolderAndInstallFolder) {
    struct Case {
        const char* Name;
        bool KeyPresent;
        std::string Programs; // empty with KeyPresent: the value is missing
        std::string Install;
        std::u16string Link;
        std::string Target;
        bool NotWritten = false;
    };
    const Case cases[] = {
        {"from the registry", true, std::string("E:\\Menu\\Programs") + '\0', "C:\\Games\\" + Title,
         u"E:\\Menu\\Programs" + LinkTail, "C:\\Games\\" + Title + "\\Config.exe"},
        {"no Programs value", true, "", "C:\\Games\\" + Title,
         u"C:\\Windows\\Start Menu\\Programs" + LinkTail, "C:\\Games\\" + Title + "\\Config.exe"},
        {"no key", false, "", "C:\\G", u"C:\\Windows\\Start Menu\\Programs" + LinkTail,
         "C:\\G\\Config.exe"},
        {"an empty value names no folder to check the menu's below", true, std::string(1, '\0'),
         "C:\\G", u"", "", true},
        {"trailing backslash doubles", true, std::string("P") + '\0', "C:\\Games\\" + Title + "\\",
         u"P" + LinkTail, "C:\\Games\\" + Title + "\\\\Config.exe"},
        {"drive root", true, std::string("P") + '\0', "D:\\", u"P" + LinkTail, "D:\\\\Config.exe"},
        {"a value of 260 units without a NUL is not taken", true, std::string(260, 'x'), "C:\\G",
         u"C:\\Windows\\Start Menu\\Programs" + LinkTail, "C:\\G\\Config.exe"},
        {"a value of 261 units is not taken", true, std::string(260, 'x') + '\0', "C:\\G",
         u"C:\\Windows\\Start Menu\\Programs" + LinkTail, "C:\\G\\Config.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        if (c.KeyPresent) {
            // Indexing makes the key with no values in it, which sets "no Programs value" apart
            // from "no key".
            fake().Registry[ShellFolders];
            if (!c.Programs.empty()) {
                fake().Registry[ShellFolders]["Programs"].Bytes = c.Programs;
            }
        }
        install(c.Install);
        // Cutting LinkTail off the expected link leaves the programs folder: "P" + LinkTail gives
        // "P". The row with no link has nothing to cut and registers the folders under an empty
        // name, so it cannot be refused merely because they are missing.
        menuExists(c.Link.substr(0, c.Link.size() - (c.NotWritten ? 0 : LinkTail.size())));
        createSettingsShortcut();
        EXPECT_EQ(savedLink(), c.Link);
        EXPECT_TRUE(everyHeldFolderClosedOnce());
        if (c.NotWritten) {
            EXPECT_EQ(target(), "");
            continue;
        }
        // The target is built in a buffer of its own: the folder's form is left as it was.
        EXPECT_EQ(std::string(State.InstallPath.Ansi), c.Install);
        EXPECT_EQ(target(), c.Target);
        EXPECT_EQ(fake().SaveRemember, std::vector<int>{1});
        EXPECT_EQ(fake().CoUninitializeCount, 1);
        // Two interfaces are taken, the shell link and its IPersistFile, and each has to be
        // released.
        EXPECT_EQ(fake().ReleaseCount, 2);
        EXPECT_EQ(fake().countCalls("RegCloseKey"), c.KeyPresent ? 1 : 0);
        // The target must be set before the save or the file would lack it. The checks above have
        // already shown that both calls took place, so a -1 for a missing call cannot pass here.
        EXPECT_LT(indexOf("SetPath " + c.Target), indexOf("Save"));
    }
}

TEST_F(ShortcutTest, TheProgramsFolderIsReadAsWideText) {
    // A Start Menu under a name that Windows-1251 cannot hold.
    fake().Registry[ShellFolders]["Programs"].Wide = std::u16string(u"E:\\Menü\\Programs") + u'\0';
    install("C:\\G");
    menuExists(u"E:\\Menü\\Programs");
    createSettingsShortcut();
    EXPECT_EQ(savedLink(), u"E:\\Menü\\Programs" + LinkTail);
    // The wide query has to be the very next call after the key is opened, so no ANSI read comes
    // before it. If neither call were logged, the sides would be -1 and 0 and the test would still
    // fail.
    EXPECT_EQ(indexOf("RegQueryValueExW Programs"), indexOf("RegOpenKeyExA " + ShellFolders) + 1);
}

// The three results fail one step each, in the order the code takes them. CoUninitialize is
// expected only in the rows where initialisation gave 0.
TEST_F(ShortcutTest, COMThatCannotBeUsedWritesNothing) {
    struct Case {
        const char* Name;
        std::int32_t Initialise;
        std::int32_t Create;
        std::int32_t Query;
        int Uninitialised;
    };
    const Case cases[] = {
        {"already initialised (S_FALSE)", 1, 0, 0, 0},
        {"initialisation failed", static_cast<std::int32_t>(0x80004005), 0, 0, 0},
        {"no shell-link object", 0, static_cast<std::int32_t>(0x80040154), 0, 1},
        {"no IPersistFile", 0, 0, static_cast<std::int32_t>(0x80004002), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        install("C:\\G");
        fake().CoInitializeResult = c.Initialise;
        fake().CoCreateInstanceResult = c.Create;
        fake().QueryInterfaceResult = c.Query;
        createSettingsShortcut();
        EXPECT_TRUE(fake().SavedLinks.empty());
        EXPECT_TRUE(fake().LinkTargets.empty());
        EXPECT_EQ(fake().CoUninitializeCount, c.Uninitialised);
        // The registry is not touched until both COM objects are there, so -1, no such call, is
        // right for every row.
        EXPECT_EQ(indexOf("RegOpenKeyExA " + ShellFolders), -1);
    }
}

// Worked through, 230 + 15 + 1 + 13 = 259 fits and 231 gives 260, which does not. At 250 the
// subfolder alone already makes 265. For the target, 248 + 11 = 259 fits and 249 does not. A path
// that is too long is dropped whole, never cut short.
TEST_F(ShortcutTest, PathsTooLongForTheirBuffersSkipTheShortcut) {
    struct Case {
        const char* Name;
        std::size_t ProgramsLength;
        std::size_t InstallLength;
        bool Written;
    };
    // Programs + "\Zantor\Тарвены" (15) + "\" + "Установки.lnk" (13) must fit 259;
    // the install folder + "\Config.exe" (11) likewise.
    const Case cases[] = {
        {"both just fit", 230, 248, true},
        {"programs folder one too long", 231, 10, false},
        {"programs folder leaves no room for the subfolder", 250, 10, false},
        {"install folder one too long", 10, 249, false},
        {"install folder at the limit", 10, 259, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        fake().Registry[ShellFolders]["Programs"].Bytes = std::string(c.ProgramsLength, 'p') + '\0';
        install(std::string(c.InstallLength, 'i'));
        // The folders are there in every row, so only the length can stop the shortcut.
        menuExists(utf16(std::string(c.ProgramsLength, 'p')));
        createSettingsShortcut();
        EXPECT_EQ(fake().SavedLinks.size(), c.Written ? 1u : 0u);
        EXPECT_EQ(State.InstallPath.Ansi[platform::PathBufferSize - 1], '\0');
        EXPECT_EQ(fake().CoUninitializeCount, 1);
        // Both objects were obtained before the lengths were found too long, so a skipped shortcut
        // must release them just as a saved one does.
        EXPECT_EQ(fake().ReleaseCount, 2);
        EXPECT_EQ(std::string(State.InstallPath.Ansi), std::string(c.InstallLength, 'i'));
    }
}

// The patch runs as administrator: a link planted as the menu's folder would take
// the shortcut into any folder. A link, or a folder whose final path is elsewhere,
// means no shortcut, as a missing folder does; the folders are held while it is
// saved and closed once after.
TEST_F(ShortcutTest, TheMenuFoldersMustBeWhereTheirNamesSay) {
    struct Case {
        const char* Name;
        std::function<void(const std::string& programs, const std::string& elsewhere)> Arrange;
        bool Written;
    };
    const std::string title = TitleHost;
    const Case cases[] = {
        {"both folders there", [](const std::string&, const std::string&) {}, true},
        {"the title's folder missing",
         [&](const std::string& p, const std::string&) {
             std::filesystem::remove(p + "/Zantor/" + title);
         },
         false},
        {"Zantor missing",
         [](const std::string& p, const std::string&) {
             // The title's folder is inside, so the whole tree has to go; a plain remove works
             // only on an empty folder.
             std::filesystem::remove_all(p + "/Zantor");
         },
         false},
        {"the title's folder a link elsewhere",
         [&](const std::string& p, const std::string& e) {
             std::filesystem::remove(p + "/Zantor/" + title);
             std::filesystem::create_directory_symlink(e, p + "/Zantor/" + title);
         },
         false},
        {"Zantor a link to a folder that holds the title's",
         [&](const std::string& p, const std::string& e) {
             std::filesystem::remove_all(p + "/Zantor");
             // The title's folder does exist behind the link, so the refusal can come only from
             // Zantor being a link and not from a missing folder.
             std::filesystem::create_directories(e + "/" + title);
             std::filesystem::create_directory_symlink(e, p + "/Zantor");
         },
         false},
        {"a final path elsewhere, as Wine reports a link's",
         [&](const std::string& p, const std::string& e) {
             // The folder on disk is the real one and only its reported final path differs. This
             // shows that the path is compared even where no link is seen.
             platformDouble().FinalPaths[p + "/Zantor/" + title] = e;
         },
         false},
        {"a programs folder behind a link is still the user's",
         [&](const std::string& p, const std::string& e) {
             // Here the link stands one level higher. The programs folder may lead elsewhere; only
             // the two folders below it must be where their names say.
             std::filesystem::rename(p, e + "/Programs");
             std::filesystem::create_directory_symlink(e + "/Programs", p);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        // The row's name becomes a folder name, so names in this table must differ from each other
        // and hold no slash.
        std::string root = Scratch + c.Name;
        std::string programs = root + "/Programs";
        std::string elsewhere = root + "/elsewhere";
        std::filesystem::create_directories(programs + "/Zantor/" + title);
        std::filesystem::create_directories(elsewhere);
        c.Arrange(programs, elsewhere);
        fake().Registry[ShellFolders]["Programs"].Wide = utf16(programs) + u'\0';
        install("C:\\G");
        createSettingsShortcut();
        EXPECT_EQ(fake().SavedLinks.size(), c.Written ? 1u : 0u);
        EXPECT_EQ(fake().LinkTargets.size(), c.Written ? 1u : 0u);
        EXPECT_TRUE(everyHeldFolderClosedOnce());
        if (c.Written) {
            // The three are the programs folder, Zantor and the title's folder. The next two
            // checks place the save between the opening of the innermost and the closing of the
            // outermost, so no folder can be swapped in the meantime.
            EXPECT_EQ(fake().ItemsOpened, 3);
            EXPECT_LT(indexOf("OpenItemW " + programs + "/Zantor/" + title + " itself"),
                      indexOf("Save"));
            EXPECT_LT(indexOf("Save"), indexOf("CloseHandle item " + programs));
        }
        EXPECT_EQ(fake().CoUninitializeCount, 1);
    }
}

} // namespace
