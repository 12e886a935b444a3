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

} // namespace

int locateInstallation() {
    if (!readInstallLocation() && !pickInstallLocation()) {
        return 0;
    }
    platform::CharToOemA(State.InstallPath.Ansi, State.InstallPath.Oem);
    return 1;
}
