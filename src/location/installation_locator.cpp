#include "location/installation_locator.h"

#include <cstring>

#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "platform/platform.h"

namespace {

const char UninstallKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvens";
const char InstallLocationValue[] = "InstallLocation";

// Gives 1 when the registry value was read whole into the ANSI form and ends
// within it; a value that fills all 260 bytes without a NUL is refused rather
// than cut, so a cut-off path is never taken for the game folder.
int readInstallLocation() {
    char* ansi = State.InstallPath.Ansi;
    platform::Key key = nullptr;
    platform::RegOpenKeyExA(platform::RootKey::LocalMachine, UninstallKeyPath, 0, platform::KeyRead,
                            &key);
    std::uint32_t size = platform::PathBufferSize;
    long result = platform::RegQueryValueExA(key, InstallLocationValue, nullptr,
                                             reinterpret_cast<unsigned char*>(ansi), &size);
    if (key != nullptr) {
        platform::RegCloseKey(key);
    }
    int read = result == platform::ErrorSuccess && size <= platform::PathBufferSize &&
               std::memchr(ansi, '\0', platform::PathBufferSize) != nullptr;
    if (!read) {
        std::memset(ansi, 0, platform::PathBufferSize);
    }
    return read;
}

int pickInstallLocation() {
    platform::ItemList item = platform::SHBrowseForFolderA(messageText(MessageId::SelectLocation));
    int found = platform::SHGetPathFromIDListA(item, State.InstallPath.Ansi);
    if (item != nullptr) {
        platform::CoTaskMemFree(item);
    }
    if (!found) {
        std::memset(State.InstallPath.Ansi, 0, platform::PathBufferSize);
    }
    return found;
}

// Converts path to the OEM code page into oem; 1 when the conversion reads back
// as path, so that the library, which turns it back with OemToCharA, writes into
// this very folder and not into a best-fit look-alike of it.
int convertsExactly(const char* path, char* oem) {
    char back[platform::PathBufferSize] = {};
    platform::CharToOemA(path, oem);
    platform::OemToCharA(oem, back);
    return std::strcmp(back, path) == 0;
}

// The OEM form of the install folder: its conversion, or the conversion of its
// short (8.3) name when the long one has letters the OEM code page lacks. Gives 0,
// with the OEM form empty, when neither names the folder exactly.
int makeOemForm() {
    InstallPathForms& path = State.InstallPath;
    if (convertsExactly(path.Ansi, path.Oem)) {
        return 1;
    }
    char shortPath[platform::PathBufferSize] = {};
    unsigned length = platform::GetShortPathNameA(path.Ansi, shortPath, sizeof shortPath);
    if (length > 0 && length < sizeof shortPath && convertsExactly(shortPath, path.Oem)) {
        return 1;
    }
    std::memset(path.Oem, 0, sizeof path.Oem);
    return 0;
}

} // namespace

int locateInstallation() {
    if (!readInstallLocation() && !pickInstallLocation()) {
        return 0;
    }
    return makeOemForm();
}
