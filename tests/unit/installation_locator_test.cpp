/*
 * Checks how locateInstallation turns the uninstall entry's registry value, or else the folder
 * picker's answer, into the wide, ANSI and OEM forms of a folder path. A test plants its inputs in
 * the simulated platform that fake() returns, makes the call, then compares the resulting forms
 * and the platform calls that were recorded. The cases of one table share a fixture object, so a
 * loop pass begins with resetPlatformDouble, and its inputs must be planted after that. The forms
 * land in the InstallPathForms that the caller passes, usually State.InstallPath, from which the
 * edition check can then be run.
 */
#include "test_support.h"

#include <functional>

#include "core/run_log.h"
#include "location/edition_check.h"
#include "location/installation_locator.h"

namespace {

// C:\Games\Тарвены in Windows-1251 and its conversion to code page 866.
const std::string GameFolder = "C:\\Games\\" + Title1251;
// The prefix is plain ASCII, which has the same bytes in both code pages, so the title alone makes
// this differ from GameFolder.
const std::string GameFolderOem = "C:\\Games\\" + TitleOem;
const std::u16string TitleWide = u"Тарвены";

// Decodes through the simulated system's ANSI code page, so the result is Windows-1251 text only
// while that page is 1251. One unit per byte plus one for the terminator is enough room, since
// 1251 is a single-byte code page. The length of -1 means that decoding stops at the first NUL in
// the text.
std::u16string decoded1251(const std::string& text) {
    std::vector<char16_t> wide(text.size() + 1);
    platform::MultiByteToWideChar(platform::CpAcp, 0, text.c_str(), -1, wide.data(),
                                  static_cast<int>(wide.size()));
    return wide.data();
}

// The helpers are public because the lambdas in the case tables reach them through a LocatorTest&.
// TEST_F puts a test's body in a derived class, and C++ does not let that class use protected
// members through a reference to its base.
class LocatorTest : public PlatformTest {
  public:
    // Stores the bytes exactly as given, with no terminator added. A case that wants a NUL in the
    // value appends it, and one that tests a value without a NUL leaves it out.
    void setValue(const std::string& bytes) {
        fake().Registry[UninstallKeyPath]["InstallLocation"].Bytes = bytes;
    }
    // Unlike setValue, this adds the NUL itself, so it cannot set up an unterminated value. It is
    // needed for names that Windows-1251 cannot carry, such as those with an e acute or an emoji.
    void setWideValue(const std::u16string& text) {
        fake().Registry[UninstallKeyPath]["InstallLocation"].Wide = text + u'\0';
    }
    // The folder exists, as far as the program can see.
    void folderExists(const std::u16string& wide) {
        fake().VirtualFolders.insert(hostPath(wide.c_str()));
    }
    // Converts and passes on to the wide overload. A plain literal works as an argument too, since
    // it converts to std::string but not to std::u16string.
    void folderExists(const std::string& ansi) {
        folderExists(decoded1251(ansi));
    }
    // Takes an 8-bit path. Tests whose picked folder needs the wide form set PickedPathWide
    // directly instead.
    void pickerGives(const std::string& path) {
        fake().PickerGivesItem = true;
        fake().PickedPath = path;
    }
    // A title is recorded when the picker opens, so a picker that was then cancelled counts as
    // shown. Titles from an earlier case would count too, which is one reason to reset first.
    bool pickerShown() {
        return !fake().PickerTitles.empty();
    }
};

TEST_F(LocatorTest, TheRegistryValueIsTakenInItsCanonicalFormWithoutAPicker) {
    struct Case {
        const char* Name;
        std::string Stored;
        std::string Ansi;
    };
    // Three characters of drive and root plus 256 letters make 259, so with its NUL the value
    // fills a buffer of 260 units to the last one.
    const std::string longest = "C:\\" + std::string(256, 'a');
    const Case cases[] = {
        {"path with its NUL", GameFolder + '\0', GameFolder},
        {"trailing backslash dropped", GameFolder + "\\" + '\0', GameFolder},
        {"no NUL, shorter than the buffer", GameFolder, GameFolder},
        {"259 characters and NUL, exactly 260 units", longest + '\0', longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        setValue(c.Stored);
        folderExists(c.Ansi);
        // The picker stands ready with a different folder, so a wrong turn to it would show both
        // in the path and in pickerShown.
        pickerGives("C:\\Picked");
        EXPECT_EQ(locateInstallation(State.InstallPath), 1);
        // The std::string on one side makes this a comparison of text. Two plain character
        // pointers would be compared by address, which is why literals are checked with
        // EXPECT_STREQ.
        EXPECT_EQ(State.InstallPath.Ansi, c.Ansi);
        EXPECT_EQ(std::u16string(State.InstallPath.Wide), decoded1251(c.Ansi));
        EXPECT_FALSE(pickerShown());
        EXPECT_EQ(fake().countCalls("RegCloseKey"), 1);
        // Positions in the recorded calls count from 0. Opening the key and querying the value
        // must be the first two calls, before anything else is asked of the platform.
        EXPECT_EQ(indexOf("RegOpenKeyExA " + UninstallKeyPath), 0);
        EXPECT_EQ(indexOf("RegQueryValueExW InstallLocation"), 1);
    }
}

// Every later step is given the one canonical form: a value written with forward
// slashes, a trailing separator, "." or ".." names the folder it resolves to, and
// the edition check sees the title where a backslash puts it.
TEST_F(LocatorTest, EveryFormOfTheFolderIsMadeCanonicalOnce) {
    const std::u16string games = u"C:\\Games\\" + TitleWide;
    struct Case {
        const char* Name;
        std::u16string Stored;
        std::u16string Canonical;
        bool Picked;
    };
    const Case cases[] = {
        {"forward slashes", u"C:/Games/" + TitleWide, games, false},
        {"mixed separators", u"C:\\Games/" + TitleWide, games, false},
        {"a trailing separator", games + u"\\", games, false},
        {"a trailing forward slash", u"C:/Games/" + TitleWide + u"/", games, false},
        {"a dot component", u"C:\\Games\\.\\" + TitleWide, games, false},
        {"a dot-dot component", u"C:\\Games\\Old\\..\\" + TitleWide, games, false},
        {"dot-dot past the folder", games + u"\\..\\..\\victim\\" + TitleWide,
         u"C:\\victim\\" + TitleWide, false},
        {"doubled separators", u"C:\\Games\\\\" + TitleWide, games, false},
        {"a drive root keeps its separator", u"D:\\", u"D:\\", false},
        {"a drive root with a forward slash", u"D:/", u"D:\\", false},
        {"dot-dot at a root stays at the root", u"D:\\..", u"D:\\", false},
        {"a network share's root keeps its separator", u"\\\\srv\\share\\", u"\\\\srv\\share\\",
         false},
        {"a folder on a network share", u"\\\\srv\\share\\" + TitleWide + u"\\",
         u"\\\\srv\\share\\" + TitleWide, false},
        {"a picked folder with a trailing separator", games + u"\\", games, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        if (c.Picked) {
            fake().PickerGivesItem = true;
            fake().PickedPathWide = c.Stored;
        } else {
            setWideValue(c.Stored);
        }
        // The canonical spelling is registered as existing, not the stored one, which is why the
        // two are separate columns.
        folderExists(c.Canonical);
        InstallPathForms forms;
        // Filling the record with a nonzero byte makes a field left unwritten, or a string left
        // unterminated, visible in the comparisons below.
        std::memset(&forms, 0x55, sizeof forms);
        EXPECT_EQ(locateInstallation(forms), 1);
        EXPECT_EQ(pickerShown(), c.Picked);
        EXPECT_EQ(std::u16string(forms.Wide), c.Canonical);
        // The ANSI form is decoded back to wide text, so that both forms can be held against the
        // same canonical name.
        char16_t back[platform::PathBufferSize] = {};
        platform::MultiByteToWideChar(platform::CpAcp, 0, forms.Ansi, -1, back,
                                      platform::PathBufferSize);
        EXPECT_EQ(std::u16string(back), c.Canonical);
        // The forms go where they are asked for: the state record is not written.
        EXPECT_EQ(State.InstallPath.Wide[0], u'\0');
    }
}

// Runs the two steps in sequence: confirmEdition takes no argument, so the path has to be in
// State.InstallPath before it is called. Passing means a result of 1 and no message box.
TEST_F(LocatorTest, TheGenuineEditionPassesInEveryFormOfItsFolder) {
    const std::u16string values[] = {
        u"C:/Games/" + TitleWide,
        u"C:\\Games\\" + TitleWide + u"\\",
        u"C:\\Games\\Old\\..\\" + TitleWide,
    };
    for (const std::u16string& value : values) {
        resetPlatformDouble();
        setWideValue(value);
        folderExists(u"C:\\Games\\" + TitleWide);
        ASSERT_EQ(locateInstallation(State.InstallPath), 1);
        EXPECT_EQ(confirmEdition(), 1);
        EXPECT_TRUE(fake().Boxes.empty());
    }
}

// The edition check and all after it see the folder's name as the file system holds it:
// an 8.3 name or another case of the genuine folder passes, and another edition's folder
// fails whatever case it is given in.
TEST_F(LocatorTest, TheFoldersStoredNameIsTakenForEveryLaterStep) {
    const std::u16string games = u"C:\\Games\\" + TitleWide;
    struct Case {
        const char* Name;
        std::u16string Stored; // the folder as the file system holds it
        std::u16string Short;  // its 8.3 form, if the test gives it one
        std::u16string Given;  // the uninstall entry's value
        bool Picked;           // given by the picker instead
        int Edition;
    };
    // Short holds the short form of the whole path even when Given uses just part of it, as in "an
    // 8.3 name above the title". The last two cases show that the stored name decides: a folder
    // stored in lower case fails although the entry spells it exactly like the genuine title.
    const Case cases[] = {
        {"the title's 8.3 name", games, u"C:\\Games\\____~BEU", u"C:\\Games\\____~BEU", false, 1},
        {"the 8.3 name in lower case", games, u"C:\\Games\\____~BEU", u"c:\\games\\____~beu", false,
         1},
        {"an 8.3 name above the title", u"C:\\Program Files\\" + TitleWide,
         u"C:\\PROGRA~1\\TARVEN~1", u"C:\\PROGRA~1\\" + TitleWide, false, 1},
        {"the whole path in 8.3 form", u"C:\\Program Files\\" + TitleWide,
         u"C:\\PROGRA~1\\TARVEN~1", u"C:\\PROGRA~1\\TARVEN~1", false, 1},
        {"upper case", games, u"", u"C:\\GAMES\\ТАРВЕНЫ", false, 1},
        {"lower case, the drive too", games, u"", u"c:\\games\\тарвены", false, 1},
        {"upper case, a trailing separator and forward slashes", games, u"", u"C:/GAMES/ТАРВЕНЫ/",
         false, 1},
        {"a picked folder in another case", games, u"", u"C:\\GAMES\\ТАРВЕНЫ", true, 1},
        {"another edition given in the title's case", u"C:\\Games\\тарвены", u"", games, false, 0},
        {"another edition in upper case", u"C:\\Games\\Tarvens", u"", u"C:\\GAMES\\TARVENS", false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        folderExists(c.Stored);
        // The table of short names is keyed by the full long path and gives the full short path.
        // Leaving the key out means that the folder has no short name.
        if (!c.Short.empty()) {
            fake().ShortPathsWide[c.Stored] = c.Short;
        }
        if (c.Picked) {
            fake().PickerGivesItem = true;
            fake().PickedPathWide = c.Given;
        } else {
            setWideValue(c.Given);
        }
        // ASSERT ends the test here, because the comparisons below mean nothing without a folder.
        ASSERT_EQ(locateInstallation(State.InstallPath), 1);
        EXPECT_EQ(pickerShown(), c.Picked);
        EXPECT_EQ(std::u16string(State.InstallPath.Wide), c.Stored);
        char16_t back[platform::PathBufferSize] = {};
        platform::MultiByteToWideChar(platform::CpAcp, 0, State.InstallPath.Ansi, -1, back,
                                      platform::PathBufferSize);
        EXPECT_EQ(std::u16string(back), c.Stored);
        // The check is given the ANSI form, so its answer depends on that form carrying the stored
        // spelling and not the one given.
        EXPECT_EQ(isRussianEdition(State.InstallPath.Ansi), c.Edition);
    }
}

// A link on the way is named as itself, never as the folder it points to: the checks
// on links must find it where the name says.
TEST_F(LocatorTest, ALinkInTheFoldersNameKeepsItsOwnName) {
    // Uses real directories and a real link on the host instead of VirtualFolders. Alias points to
    // Real, so the title's folder can be reached by either name.
    std::filesystem::create_directories(Scratch + "Real/" + TitleHost);
    std::filesystem::create_directory_symlink(Scratch + "Real", Scratch + "Alias");
    std::u16string scratch = utf16(Scratch);
    // The host's path uses forward slashes, while the expected wide form has backslashes
    // throughout.
    for (char16_t& c : scratch) {
        c = c == u'/' ? u'\\' : c;
    }
    setWideValue(scratch + u"ALIAS\\ТАРВЕНЫ");
    ASSERT_EQ(locateInstallation(State.InstallPath), 1);
    EXPECT_FALSE(pickerShown());
    // The case is corrected in both components, ALIAS to Alias and the title to its stored form,
    // yet Real does not appear. Names are looked up without following the link.
    EXPECT_EQ(std::u16string(State.InstallPath.Wide), scratch + u"Alias\\" + TitleWide);
}

// A component whose entry cannot be read is taken as given, and named in the log.
TEST_F(LocatorTest, ANameWhoseEntryCannotBeReadIsTakenAsGiven) {
    // The picked folder is not registered as existing, so its stored names cannot be read. The
    // call still succeeds: a picked path is not turned down for that.
    pickerGives("C:\\Picked\\Folder");
    openRunLog();
    ASSERT_EQ(locateInstallation(State.InstallPath), 1);
    closeRunLog();
    EXPECT_STREQ(State.InstallPath.Ansi, "C:\\Picked\\Folder");
    // The recorded call has forward slashes because the platform double works with host paths,
    // while the log line below keeps the Windows spelling.
    EXPECT_GE(indexOf("GetStoredNameW C:/Picked/Folder"), 0);
    bool logged = false;
    for (const std::string& line : fake().RunLog) {
        // The line looked for names C:\Picked, the parent, which shows that the components above
        // the last one are looked up as well.
        logged = logged ||
                 line.find("the stored name of C:\\Picked could not be read") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// Where no folder can be had, the log says why, in plain words.
TEST_F(LocatorTest, WhyNoFolderCouldBeHadIsLogged) {
    // Arrange receives the fixture as a parameter, so the lambdas need no capture. It has to run
    // after resetPlatformDouble, which would otherwise undo what it sets.
    struct Case {
        const char* Name;
        std::function<void(LocatorTest&)> Arrange;
        const char* Logged;
    };
    // Without pickerGives the picker counts as cancelled. In "an entry naming no folder" both
    // sources therefore fail, and the log must still tell why the registry entry was passed over.
    const Case cases[] = {
        {"no entry, the picker cancelled", [](LocatorTest&) {},
         "cause: the folder picker was cancelled"},
        {"an entry naming no folder", [](LocatorTest& t) { t.setValue(GameFolder + '\0'); },
         "the uninstall entry's folder is not there"},
        {"a picked item outside the file system",
         [](LocatorTest& t) {
             t.fake().PickerGivesItem = true;
             t.fake().PickerItemHasPath = false;
         },
         "cause: the folder picked has no full path in the file system"},
        {"an em dash and no short name",
         [](LocatorTest& t) {
             // Byte 97 is the em dash in Windows-1251. Code page 866 has no such character, and
             // with no short name registered there is no exact OEM form, so the folder is refused.
             std::string dashed = "C:\\\x97 Zantor";
             t.setValue(dashed + '\0');
             t.folderExists(dashed);
         },
         "has no exact 8-bit name, long or short, in the system's code pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        c.Arrange(*this);
        openRunLog();
        EXPECT_EQ(locateInstallation(State.InstallPath), 0);
        closeRunLog();
        bool logged = false;
        for (const std::string& line : fake().RunLog) {
            logged = logged || line.find(c.Logged) != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
}

TEST_F(LocatorTest, TheOemFormIsTheConversionOfTheAnsiForm) {
    setValue(GameFolder + '\0');
    folderExists(GameFolder);
    ASSERT_EQ(locateInstallation(State.InstallPath), 1);
    EXPECT_EQ(State.InstallPath.Oem, GameFolderOem);
}

TEST_F(LocatorTest, AFolderTheOemCodePageCannotCarryTakesItsShortNameOrIsRefused) {
    // C:\Игры — Zantor\Тарвены: code page 866 has no em dash, so the plain conversion
    // would name C:\Игры - Zantor\Тарвены, another folder.
    const std::string dashed = "C:\\\xC8\xE3\xF0\xFB \x97 Zantor\\" + Title1251;
    const std::string shortName = "C:\\5F4A~1\\" + Title1251;
    const std::string shortOem = "C:\\5F4A~1\\" + TitleOem;
    struct Case {
        const char* Name;
        std::string Folder;
        std::string Short; // empty: the folder has none
        int Found;
        std::string Oem;
    };
    // An inexact OEM name is replaced by a short one, and if that does not convert exactly either,
    // the result is 0 with empty 8-bit forms. In the second case the dashed component alone
    // becomes 5F4A~1, while the title, which converts, is kept and appears in its OEM bytes.
    const Case cases[] = {
        {"Cyrillic converts exactly", GameFolder, "", 1, GameFolderOem},
        {"an em dash: the short name", dashed, shortName, 1, shortOem},
        {"an em dash and no short name", dashed, "", 0, ""},
        {"a short name that does not convert either", dashed, "C:\\\x97~1", 0, ""},
        {"a Ukrainian I (B2) and a guillemet (AB)", "C:\\\xB2\xAB\\x", "C:\\I~1\\x", 1,
         "C:\\I~1\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        setValue(c.Folder + '\0');
        folderExists(c.Folder);
        // The cases are written in 8-bit text, but the table of short names is wide, so both the
        // key and the value are decoded first.
        if (!c.Short.empty()) {
            fake().ShortPathsWide[decoded1251(c.Folder)] = decoded1251(c.Short);
        }
        EXPECT_EQ(locateInstallation(State.InstallPath), c.Found);
        EXPECT_EQ(std::string(State.InstallPath.Oem), c.Oem);
        // The ANSI form stays the folder's own name, for the edition check and the
        // shortcut, when that converts exactly; a folder refused keeps no 8-bit form.
        EXPECT_EQ(std::string(State.InstallPath.Ansi), c.Found ? c.Folder : "");
    }
}

TEST_F(LocatorTest, TheAnsiFormIsTheLongNameOnlyWhenItConvertsExactlyElseTheShortName) {
    struct Case {
        const char* Name;
        std::u16string Folder;
        std::u16string Short; // empty: the folder has none
        int Found;
        std::string Ansi;
        std::string Oem;
    };
    // The two 8-bit forms are chosen separately. In the last case Windows-1251 has the em dash, so
    // Ansi keeps the long name with byte 97, while code page 866 lacks it and Oem takes TARVEN~1.
    // An emoji is two UTF-16 units, a surrogate pair, and has to be replaced as one character.
    const Case cases[] = {
        {"Cyrillic and Latin: the long name", u"C:\\Игры\\" + TitleWide, u"", 1,
         "C:\\\xC8\xE3\xF0\xFB\\" + Title1251, "C:\\\x88\xA3\xE0\xEB\\" + TitleOem},
        {"an e acute that Windows-1251 lacks: the short name", u"C:\\Café\\" + TitleWide,
         u"C:\\CAFE~1\\" + TitleWide, 1, "C:\\CAFE~1\\" + Title1251, "C:\\CAFE~1\\" + TitleOem},
        {"Polish letters: the short name", u"D:\\Łódź", u"D:\\LODZ~1", 1, "D:\\LODZ~1",
         "D:\\LODZ~1"},
        {"no short name: not found", u"C:\\Café\\" + TitleWide, u"", 0, "", ""},
        {"an emoji folder on a volume without short names: not found",
         u"C:\\\U0001F3AE\\" + TitleWide, u"", 0, "", ""},
        {"a short name that has the letter too: not found", u"C:\\Café\\" + TitleWide,
         u"C:\\CAFÉ~1\\" + TitleWide, 0, "", ""},
        {"a character outside the basic plane: the short name", u"C:\\\U0001F3AE\\x",
         u"C:\\GAME~1\\x", 1, "C:\\GAME~1\\x", "C:\\GAME~1\\x"},
        // As Wine gives it: every component outside 8.3 shortened, the title too. Only
        // the component that needs it takes its short form, so the title stays.
        {"every component shortened: only Café's short form is taken",
         u"C:\\Games\\Café\\" + TitleWide, u"C:\\Games\\CAFE~1\\TARVEN~1", 1,
         "C:\\Games\\CAFE~1\\" + Title1251, "C:\\Games\\CAFE~1\\" + TitleOem},
        {"an emoji folder above the game's", u"C:\\\U0001F3AE\\" + TitleWide,
         u"C:\\GAME~1\\TARVEN~1", 1, "C:\\GAME~1\\" + Title1251, "C:\\GAME~1\\" + TitleOem},
        {"an em dash, which only the OEM form lacks", u"C:\\Games\\" + TitleWide + u" \u2014 Gold",
         u"C:\\Games\\TARVEN~1", 1, "C:\\Games\\" + Title1251 + " \x97 Gold",
         "C:\\Games\\TARVEN~1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        setWideValue(c.Folder);
        folderExists(c.Folder);
        if (!c.Short.empty()) {
            fake().ShortPathsWide[c.Folder] = c.Short;
        }
        EXPECT_EQ(locateInstallation(State.InstallPath), c.Found);
        // This holds for the cases that find nothing as well. A folder that exists but has no
        // exact 8-bit name ends the search with 0, and the user is not asked for another.
        EXPECT_FALSE(pickerShown());
        // The wide name is always the folder's own: the journal's paths are made from it.
        EXPECT_EQ(std::u16string(State.InstallPath.Wide), c.Folder);
        EXPECT_EQ(std::string(State.InstallPath.Ansi), c.Ansi);
        EXPECT_EQ(std::string(State.InstallPath.Oem), c.Oem);
    }
}

TEST_F(LocatorTest, AnEntryForAFolderThatIsNotThereBringsUpThePicker) {
    struct Case {
        const char* Name;
        std::string Stored;
        std::function<void(LocatorTest&)> Arrange;
    };
    const Case cases[] = {
        {"a folder moved or removed since", GameFolder + '\0', [](LocatorTest&) {}},
        {"an empty value", std::string(1, '\0'), [](LocatorTest&) {}},
        {"a file by that name", "",
         [](LocatorTest& t) {
             // A real file is written on the host, so the path exists but is not a folder.
             // Existence alone must not be enough to accept the entry.
             writeText(t.Scratch + "file", "x");
             t.fake().Registry[UninstallKeyPath]["InstallLocation"].Wide =
                 utf16(t.Scratch + "file") + u'\0';
         }},
        // Taken in the folder the run started from, these would name whatever is there.
        {"a number's bytes, a name without a root", std::string("\x2A\x00\x00\x00", 4),
         [](LocatorTest& t) { t.folderExists(std::string("C:\\Work\\\x2A")); }},
        {"a drive without a root", std::string("C:") + '\0',
         [](LocatorTest& t) { t.folderExists(std::string("C:\\Work")); }},
        {"a relative name", std::string("Games\\") + Title1251 + '\0',
         [](LocatorTest& t) { t.folderExists("C:\\Work\\Games\\" + Title1251); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        // This comes before Arrange so that a case can replace the stored value with a wide one of
        // its own, as the file case does.
        setValue(c.Stored);
        c.Arrange(*this);
        pickerGives("C:\\Picked");
        EXPECT_EQ(locateInstallation(State.InstallPath), 1);
        EXPECT_TRUE(pickerShown());
        EXPECT_STREQ(State.InstallPath.Ansi, "C:\\Picked");
        EXPECT_EQ(std::u16string(State.InstallPath.Wide), u"C:\\Picked");
    }
}

TEST_F(LocatorTest, AValueThatCannotBeTakenWholeBringsUpThePicker) {
    struct Case {
        const char* Name;
        bool KeyPresent;
        std::string Stored;
    };
    // The limit is 260 units including the terminator. The third value is 260 letters and a NUL,
    // one unit too many; the fourth fits exactly but leaves no room for a NUL. Neither may be cut
    // short and used.
    const Case cases[] = {
        {"key missing", false, ""},
        {"value missing", true, ""},
        {"261 units", true, std::string(260, 'b') + '\0'},
        {"260 units without a NUL", true, std::string(260, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        // Index 1 selects the Russian picker title expected below. The test that leaves the index
        // alone sees the English one.
        State.LanguageIndex = 1;
        if (c.KeyPresent) {
            // Indexing creates the key with no values in it, which is how "value missing" differs
            // from "key missing".
            fake().Registry[UninstallKeyPath];
            if (!c.Stored.empty()) {
                setValue(c.Stored);
                // Registers the first 259 characters, the most that fit in 260 units beside a
                // terminator, as an existing folder.
                folderExists(c.Stored.substr(0, 259));
            }
        }
        pickerGives(GameFolder);
        EXPECT_EQ(locateInstallation(State.InstallPath), 1);
        EXPECT_EQ(State.InstallPath.Ansi, GameFolder);
        EXPECT_EQ(State.InstallPath.Oem, GameFolderOem);
        // ASSERT guards the indexing below, and the count of one shows that the user was asked
        // just once.
        ASSERT_EQ(fake().PickerTitles.size(), 1u);
        // Укажите Путь к Тарвенам!
        EXPECT_EQ(fake().PickerTitles[0], "\xD3\xEA\xE0\xE6\xE8\xF2\xE5 \xCF\xF3\xF2\xFC \xEA "
                                          "\xD2\xE0\xF0\xE2\xE5\xED\xE0\xEC!");
        // The key is closed once whenever it was opened, even if its value was missing or too
        // long. If opening failed, there is no handle to close.
        EXPECT_EQ(fake().countCalls("RegCloseKey"), c.KeyPresent ? 1 : 0);
    }
}

TEST_F(LocatorTest, APickedFolderIsTakenWideAndGivenExactEightBitForms) {
    fake().PickerGivesItem = true;
    fake().PickedPathWide = u"E:\\Café";
    fake().ShortPathsWide[u"E:\\Café"] = u"E:\\CAFE~1";
    EXPECT_EQ(locateInstallation(State.InstallPath), 1);
    // The wide call matters because the 8-bit one could not return the e acute, which Windows-1251
    // lacks. The short name then supplies both 8-bit forms.
    EXPECT_EQ(indexOf("SHGetPathFromIDListW") >= 0, true);
    EXPECT_EQ(std::u16string(State.InstallPath.Wide), u"E:\\Café");
    EXPECT_STREQ(State.InstallPath.Ansi, "E:\\CAFE~1");
    EXPECT_STREQ(State.InstallPath.Oem, "E:\\CAFE~1");
}

TEST_F(LocatorTest, APickerThatGivesNoFolderPathFindsNothing) {
    struct Case {
        const char* Name;
        bool GivesItem;
        bool HasPath;
    };
    const Case cases[] = {{"cancelled", false, true},
                          {"item outside the file system", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        fake().PickerGivesItem = c.GivesItem;
        fake().PickerItemHasPath = c.HasPath;
        EXPECT_EQ(locateInstallation(State.InstallPath), 0);
        EXPECT_STREQ(State.InstallPath.Ansi, "");
        // The wide form is empty too, since no folder was obtained at all. That differs from a
        // folder refused for its 8-bit names, whose wide name stays filled in.
        EXPECT_EQ(State.InstallPath.Wide[0], u'\0');
        EXPECT_STREQ(fake().PickerTitles.at(0).c_str(), "Select Tarvens Location Path!");
        // The picker's item belongs to the caller, who must release it even when it has no file
        // system path. A cancelled picker gives no item, so nothing is freed.
        EXPECT_EQ(fake().countCalls("CoTaskMemFree"), c.GivesItem ? 1 : 0);
    }
}

TEST_F(LocatorTest, ADriveRootPickedIsAFolderLikeAnyOther) {
    pickerGives("D:\\");
    EXPECT_EQ(locateInstallation(State.InstallPath), 1);
    // The root keeps its backslash when it comes from the picker, just as it does when it comes
    // from the registry.
    EXPECT_STREQ(State.InstallPath.Ansi, "D:\\");
    EXPECT_EQ(fake().countCalls("CoTaskMemFree"), 1);
}

} // namespace
