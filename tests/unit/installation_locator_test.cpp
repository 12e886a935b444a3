#include "test_support.h"

#include "location/installation_locator.h"

namespace {

const std::string UninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvens";
// C:\Games\Тарвены in Windows-1251 and its conversion to code page 866.
const std::string GameFolder = "C:\\Games\\\xD2\xE0\xF0\xE2\xE5\xED\xFB";
const std::string GameFolderOem = "C:\\Games\\\x92\xA0\xE0\xA2\xA5\xAD\xEB";

class LocatorTest : public PlatformTest {
  protected:
    void setValue(const std::string& bytes) {
        fake().Registry[UninstallKey]["InstallLocation"].Bytes = bytes;
    }
    void pickerGives(const std::string& path) {
        fake().PickerGivesItem = true;
        fake().PickedPath = path;
    }
    bool pickerShown() {
        return !fake().PickerTitles.empty();
    }
};

TEST_F(LocatorTest, TheRegistryValueIsTakenAsStoredWithoutAPicker) {
    struct Case {
        const char* Name;
        std::string Stored;
        std::string Ansi;
    };
    const Case cases[] = {
        {"path with its NUL", GameFolder + '\0', GameFolder},
        {"trailing backslash kept", GameFolder + "\\" + '\0', GameFolder + "\\"},
        {"no NUL, shorter than the buffer", GameFolder, GameFolder},
        {"empty value", std::string(1, '\0'), ""},
        {"number taken byte for byte", std::string("\x2A\x00\x00\x00", 4), "\x2A"},
        {"259 characters and NUL, exactly 260 bytes", std::string(259, 'a') + '\0',
         std::string(259, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        setValue(c.Stored);
        pickerGives("C:\\Picked");
        EXPECT_EQ(locateInstallation(), 1);
        EXPECT_EQ(State.InstallPath.Ansi, c.Ansi);
        EXPECT_FALSE(pickerShown());
        EXPECT_EQ(fake().countCalls("RegCloseKey"), 1);
        EXPECT_EQ(indexOf("RegOpenKeyExA " + UninstallKey), 0);
    }
}

TEST_F(LocatorTest, TheOemFormIsTheConversionOfTheAnsiForm) {
    setValue(GameFolder + '\0');
    ASSERT_EQ(locateInstallation(), 1);
    EXPECT_EQ(State.InstallPath.Oem, GameFolderOem);
}

TEST_F(LocatorTest, AFolderTheOemCodePageCannotCarryTakesItsShortNameOrIsRefused) {
    // C:\Игры — Zantor\Тарвены: code page 866 has no em dash, so the plain conversion
    // would name C:\Игры - Zantor\Тарвены, another folder.
    const std::string dashed = "C:\\\xC8\xE3\xF0\xFB \x97 Zantor\\\xD2\xE0\xF0\xE2\xE5\xED\xFB";
    const std::string shortName = "C:\\5F4A~1\\\xD2\xE0\xF0\xE2\xE5\xED\xFB";
    const std::string shortOem = "C:\\5F4A~1\\\x92\xA0\xE0\xA2\xA5\xAD\xEB";
    struct Case {
        const char* Name;
        std::string Folder;
        std::string Short; // empty: the folder has none
        int Found;
        std::string Oem;
    };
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
        if (!c.Short.empty()) {
            fake().ShortPaths[c.Folder] = c.Short;
        }
        EXPECT_EQ(locateInstallation(), c.Found);
        EXPECT_EQ(std::string(State.InstallPath.Oem), c.Oem);
        // The ANSI form stays the folder's own name, for the edition check and the shortcut.
        EXPECT_EQ(std::string(State.InstallPath.Ansi), c.Folder);
    }
}

TEST_F(LocatorTest, AValueThatCannotBeTakenWholeBringsUpThePicker) {
    struct Case {
        const char* Name;
        bool KeyPresent;
        std::string Stored;
    };
    const Case cases[] = {
        {"key missing", false, ""},
        {"value missing", true, ""},
        {"261 bytes", true, std::string(260, 'b') + '\0'},
        {"260 bytes without a NUL", true, std::string(260, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        resetPlatformDouble();
        State.LanguageIndex = 1;
        if (c.KeyPresent) {
            fake().Registry[UninstallKey];
            if (!c.Stored.empty()) {
                setValue(c.Stored);
            }
        }
        pickerGives(GameFolder);
        EXPECT_EQ(locateInstallation(), 1);
        EXPECT_EQ(State.InstallPath.Ansi, GameFolder);
        EXPECT_EQ(State.InstallPath.Oem, GameFolderOem);
        ASSERT_EQ(fake().PickerTitles.size(), 1u);
        // Укажите Путь к Тарвенам!
        EXPECT_EQ(fake().PickerTitles[0], "\xD3\xEA\xE0\xE6\xE8\xF2\xE5 \xCF\xF3\xF2\xFC \xEA "
                                          "\xD2\xE0\xF0\xE2\xE5\xED\xE0\xEC!");
        EXPECT_EQ(fake().countCalls("RegCloseKey"), c.KeyPresent ? 1 : 0);
    }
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
        EXPECT_EQ(locateInstallation(), 0);
        EXPECT_STREQ(State.InstallPath.Ansi, "");
        EXPECT_STREQ(fake().PickerTitles.at(0).c_str(), "Select Tarvens Location Path!");
    }
}

TEST_F(LocatorTest, ADriveRootPickedIsAFolderLikeAnyOther) {
    pickerGives("D:\\");
    EXPECT_EQ(locateInstallation(), 1);
    EXPECT_STREQ(State.InstallPath.Ansi, "D:\\");
    EXPECT_EQ(fake().countCalls("CoTaskMemFree"), 1);
}

} // namespace
