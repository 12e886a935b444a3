#include "location/installation_locator.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/registry_text.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::PathBufferSize;

const char UninstallKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvens";
const char16_t InstallLocationValue[] = u"InstallLocation";

int isFolder(const char16_t* path) {
    std::uint32_t attributes = platform::GetFileAttributesW(path);
    return attributes != platform::InvalidFileAttributes &&
           (attributes & platform::FileAttributeDirectory) != 0;
}

// The uninstall entry's folder, when it names one that exists: a game moved or
// removed since leaves an entry behind, and a patch never makes the game folder.
int readInstallLocation() {
    char16_t* wide = State.InstallPath.Wide;
    if (readRegistryText(platform::RootKey::LocalMachine, UninstallKeyPath, InstallLocationValue,
                         wide) &&
        isFolder(wide)) {
        return 1;
    }
    std::memset(wide, 0, sizeof State.InstallPath.Wide);
    return 0;
}

int pickInstallLocation() {
    platform::ItemList item = platform::SHBrowseForFolderA(messageText(MessageId::SelectLocation));
    int found = platform::SHGetPathFromIDListW(item, State.InstallPath.Wide);
    if (item != nullptr) {
        platform::CoTaskMemFree(item);
    }
    if (!found) {
        std::memset(State.InstallPath.Wide, 0, sizeof State.InstallPath.Wide);
    }
    return found;
}

// The 8-bit form of wide in codePage, when it converts back to wide exactly: no
// character best-fitted to a look-alike, none replaced by the default character.
int convertsExactly(const char16_t* wide, unsigned codePage, char* text) {
    int usedDefault = 0;
    if (platform::WideCharToMultiByte(codePage, platform::WcNoBestFitChars, wide, -1, text,
                                      static_cast<int>(PathRoom), &usedDefault) == 0 ||
        usedDefault) {
        std::memset(text, 0, PathRoom);
        return 0;
    }
    char16_t back[PathRoom] = {};
    if (platform::MultiByteToWideChar(codePage, 0, text, -1, back, static_cast<int>(PathRoom)) ==
            0 ||
        !sameWide(back, wide, PathRoom)) {
        std::memset(text, 0, PathRoom);
        return 0;
    }
    return 1;
}

// The OEM form of ansi, when the library, which turns it back with OemToCharA,
// gets ansi again: then it writes into this very folder.
int oemConvertsExactly(const char* ansi, char* oem) {
    char back[PathRoom] = {};
    platform::CharToOemA(ansi, oem);
    platform::OemToCharA(oem, back);
    if (std::strcmp(back, ansi) != 0) {
        std::memset(oem, 0, PathRoom);
        return 0;
    }
    return 1;
}

// The 8-bit forms of the folder. The ANSI form is its long name where that
// converts exactly, else its short (8.3) name where that does; the OEM form is
// the ANSI form's where that turns back exactly, else the short name's. Without
// them the run finds no folder it may write to.
int makeEightBitForms() {
    InstallPathForms& path = State.InstallPath;
    char16_t shortWide[PathRoom] = {};
    unsigned length = platform::GetShortPathNameW(path.Wide, shortWide, PathRoom);
    if (length == 0 || length >= PathRoom) {
        std::memset(shortWide, 0, sizeof shortWide);
    }
    char shortAnsi[PathRoom] = {};
    int shortConverts =
        shortWide[0] != u'\0' && convertsExactly(shortWide, platform::CpAcp, shortAnsi);
    if (!convertsExactly(path.Wide, platform::CpAcp, path.Ansi)) {
        if (!shortConverts) {
            return 0;
        }
        std::memcpy(path.Ansi, shortAnsi, PathRoom);
    }
    if (oemConvertsExactly(path.Ansi, path.Oem) ||
        (shortConverts && oemConvertsExactly(shortAnsi, path.Oem))) {
        return 1;
    }
    std::memset(path.Ansi, 0, sizeof path.Ansi);
    return 0;
}

} // namespace

int locateInstallation() {
    if (!readInstallLocation() && !pickInstallLocation()) {
        return 0;
    }
    return makeEightBitForms();
}
