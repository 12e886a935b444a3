#include "location/installation_locator.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/path_separator.h"
#include "core/registry_text.h"
#include "core/run_log.h"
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

bool isRoot(const char16_t* path, std::size_t length) {
    if (length == 1 || (length == 3 && path[1] == u':')) {
        return true;
    }
    if (length < 2 || path[0] != u'\\' || path[1] != u'\\') {
        return false;
    }
    int separators = 0;
    for (std::size_t i = 2; i < length; ++i) {
        separators += path[i] == u'\\' ? 1 : 0;
    }
    return separators <= 2;
}

// Where a full path's root ends: after "C:\", "\", or "\\server\share\" (the
// path's end when it holds no more); 0 for a path without one.
std::size_t rootLength(const char16_t* path) {
    if (path[0] != u'\0' && path[1] == u':' && path[2] == u'\\') {
        return 3;
    }
    if (path[0] != u'\\') {
        return 0;
    }
    if (path[1] != u'\\') {
        return 1;
    }
    std::size_t i = 2;
    for (int separators = 0; path[i] != u'\0'; ++i) {
        if (path[i] == u'\\' && ++separators == 2) {
            return i + 1;
        }
    }
    return i;
}

// The folder's name as the file system holds it, component by component: each one's
// long name in the letter case it was made with, so C:\Games\____~BEU and
// C:\GAMES\ТАРВЕНЫ are C:\Games\Тарвены for the edition check and all after it. Each
// name is read from its folder's entry, so a link keeps its own name, for the checks on
// links to find it. A component whose entry cannot be read (not there, not listable)
// stays as given, and so does the whole name where the long one does not fit: what does
// not exist is found missing next.
void takeStoredNames(char16_t* path) {
    std::size_t root = rootLength(path);
    if (root == 0) {
        return;
    }
    if (root == 3 && path[0] >= u'a' && path[0] <= u'z') {
        path[0] = static_cast<char16_t>(path[0] - u'a' + u'A');
    }
    char16_t stored[PathRoom] = {};
    std::memcpy(stored, path, root * sizeof(char16_t));
    std::size_t used = root;
    std::size_t at = root;
    while (path[at] != u'\0') {
        std::size_t end = at;
        while (path[end] != u'\0' && path[end] != u'\\') {
            ++end;
        }
        std::size_t given = end - at;
        if (used + given + 1 >= PathRoom) {
            logStep("the long name of ", path, " is too long; it is taken as given");
            return;
        }
        // The name as given, then as its folder's entry holds it.
        std::memcpy(stored + used, path + at, given * sizeof(char16_t));
        stored[used + given] = u'\0';
        char16_t name[PathRoom] = {};
        std::size_t length =
            platform::GetStoredNameW(stored, name) ? wideLength(name, PathRoom) : 0;
        if (length == 0) {
            logStep("the stored name of ", stored, " could not be read; it is taken as given");
            length = given;
        } else if (used + length + 1 >= PathRoom) {
            logStep("the long name of ", path, " is too long; it is taken as given");
            return;
        } else {
            std::memcpy(stored + used, name, length * sizeof(char16_t));
        }
        used += length;
        at = path[end] == u'\0' ? end : end + 1;
        if (path[end] != u'\0') {
            stored[used++] = u'\\';
        }
    }
    stored[used] = u'\0';
    std::memcpy(path, stored, sizeof stored);
}

// The one form of the folder that every later step is given: separators made
// backslashes, "." and ".." resolved, and no trailing separator but a root's. So
// the edition check, the journal, the library and the shortcut all name the
// folder the same way, and the one the journal records is the one written into.
// A name without a root ("Games", "C:" alone, a number's bytes) would be taken in
// whatever folder the run was started from: it names no folder.
int makeCanonical(const char16_t* raw, char16_t* wide) {
    if (!isPathSeparator(raw[0]) &&
        !(raw[0] != u'\0' && raw[1] == u':' && isPathSeparator(raw[2]))) {
        return 0;
    }
    char16_t full[PathRoom] = {};
    unsigned length = platform::GetFullPathNameW(raw, full, PathRoom);
    if (length == 0 || length >= PathRoom) {
        return 0;
    }
    if (full[length - 1] == u'\\' && !isRoot(full, length)) {
        full[--length] = u'\0';
    }
    takeStoredNames(full);
    std::memcpy(wide, full, sizeof full);
    return 1;
}

// The uninstall entry's folder, when it names one that exists: a game moved or
// removed since leaves an entry behind, and a patch never makes the game folder.
int readInstallLocation(char16_t* wide) {
    char16_t raw[PathRoom] = {};
    if (!readRegistryText(platform::RootKey::LocalMachine, UninstallKeyPath, InstallLocationValue,
                          raw)) {
        logStep("no uninstall entry names a folder: InstallLocation is missing, or too long "
                "to be a path");
    } else if (!makeCanonical(raw, wide)) {
        logStep("the uninstall entry's InstallLocation is no full path: ", raw);
    } else if (!isFolder(wide)) {
        logStep("the uninstall entry's folder is not there: ", wide);
    } else {
        logStep("game folder from the uninstall entry: ", wide);
        return 1;
    }
    std::memset(wide, 0, PathRoom * sizeof(char16_t));
    return 0;
}

int pickInstallLocation(char16_t* wide) {
    platform::ItemList item = platform::SHBrowseForFolderA(messageText(MessageId::SelectLocation));
    char16_t raw[PathRoom] = {};
    int found = platform::SHGetPathFromIDListW(item, raw) && makeCanonical(raw, wide);
    if (item == nullptr) {
        logCause("the folder picker was cancelled");
    } else if (!found) {
        logCause("the folder picked has no full path in the file system: ", raw);
    } else {
        logStep("game folder picked: ", wide);
    }
    if (item != nullptr) {
        platform::CoTaskMemFree(item);
    }
    if (!found) {
        std::memset(wide, 0, PathRoom * sizeof(char16_t));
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

// Whether one component of the folder's name keeps its long form: it converts
// exactly to ANSI, and, where the OEM form is asked for, on to OEM and back.
bool keepsLongForm(const char16_t* component, std::size_t length, bool forOem) {
    char16_t alone[PathRoom] = {};
    std::memcpy(alone, component, length * sizeof(char16_t));
    char ansi[PathRoom] = {};
    char oem[PathRoom] = {};
    return convertsExactly(alone, platform::CpAcp, ansi) &&
           (!forOem || oemConvertsExactly(ansi, oem));
}

// The folder's name with each component in its long form where that keeps, else
// in its short (8.3) form: C:\Games\CAFE~1\Тарвены names the same folder as
// C:\Games\Café\Тарвены and keeps the edition's title, where the whole short name
// would shorten it too. 0 when the two names do not have the same components.
int mixLongAndShort(const char16_t* longName, const char16_t* shortName, bool forOem,
                    char16_t* mixed) {
    std::memset(mixed, 0, PathRoom * sizeof(char16_t));
    std::size_t used = 0;
    std::size_t longAt = 0;
    std::size_t shortAt = 0;
    while (true) {
        std::size_t longEnd = longAt;
        while (longName[longEnd] != u'\0' && longName[longEnd] != u'\\') {
            ++longEnd;
        }
        std::size_t shortEnd = shortAt;
        while (shortName[shortEnd] != u'\0' && shortName[shortEnd] != u'\\') {
            ++shortEnd;
        }
        bool keepLong = keepsLongForm(longName + longAt, longEnd - longAt, forOem);
        const char16_t* from = keepLong ? longName + longAt : shortName + shortAt;
        std::size_t length = keepLong ? longEnd - longAt : shortEnd - shortAt;
        bool last = longName[longEnd] == u'\0';
        if ((shortName[shortEnd] == u'\0') != last || used + length + 1 >= PathRoom) {
            return 0;
        }
        std::memcpy(mixed + used, from, length * sizeof(char16_t));
        used += length;
        if (last) {
            return 1;
        }
        mixed[used++] = u'\\';
        longAt = longEnd + 1;
        shortAt = shortEnd + 1;
    }
}

// The 8-bit forms of the folder. The ANSI form is its long name where that
// converts exactly, else its name with the short form of each component that does
// not; the OEM form is the ANSI form's where that turns back exactly, else that of
// the name whose every component does. Without them the run finds no folder it
// may write to, and makes none.
int makeEightBitForms(InstallPathForms& path) {
    char16_t shortWide[PathRoom] = {};
    unsigned length = platform::GetShortPathNameW(path.Wide, shortWide, PathRoom);
    bool haveShort = length > 0 && length < PathRoom;
    char16_t mixed[PathRoom] = {};
    if (!convertsExactly(path.Wide, platform::CpAcp, path.Ansi) &&
        !(haveShort && mixLongAndShort(path.Wide, shortWide, false, mixed) &&
          convertsExactly(mixed, platform::CpAcp, path.Ansi))) {
        return 0;
    }
    if (oemConvertsExactly(path.Ansi, path.Oem)) {
        return 1;
    }
    char ansiForOem[PathRoom] = {};
    if (haveShort && mixLongAndShort(path.Wide, shortWide, true, mixed) &&
        convertsExactly(mixed, platform::CpAcp, ansiForOem) &&
        oemConvertsExactly(ansiForOem, path.Oem)) {
        return 1;
    }
    std::memset(path.Ansi, 0, sizeof path.Ansi);
    return 0;
}

} // namespace

int locateInstallation(InstallPathForms& forms) {
    std::memset(&forms, 0, sizeof forms);
    if (!readInstallLocation(forms.Wide) && !pickInstallLocation(forms.Wide)) {
        return 0;
    }
    if (!makeEightBitForms(forms)) {
        logCause(forms.Wide, " has no exact 8-bit name, long or short, in the system's code pages");
        return 0;
    }
    return 1;
}
