#include "shortcut/settings_shortcut.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/patch_state.h"
#include "platform/platform.h"

namespace {

const char ShellFoldersKeyPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char ProgramsValue[] = "Programs";
const char DefaultProgramsFolder[] = "C:\\Windows\\Start Menu\\Programs";
// \Zantor\Тарвены and Установки.lnk in Windows-1251.
const char ShortcutSubfolder[] = "\\Zantor\\\xD2\xE0\xF0\xE2\xE5\xED\xFB";
const char ShortcutFileName[] = "\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE8.lnk";
const char SettingsProgramSuffix[] = "\\Config.exe";

// Gives 1 with the link path's folder part in linkPath, 0 when it does not fit.
int buildLinkFolder(char* linkPath) {
    platform::Key key = nullptr;
    platform::RegOpenKeyExA(platform::RootKey::CurrentUser, ShellFoldersKeyPath, 0,
                            platform::KeyRead, &key);
    std::uint32_t size = platform::PathBufferSize;
    long result = platform::RegQueryValueExA(key, ProgramsValue, nullptr,
                                             reinterpret_cast<unsigned char*>(linkPath), &size);
    if (result != platform::ErrorSuccess || size > platform::PathBufferSize ||
        std::memchr(linkPath, '\0', platform::PathBufferSize) == nullptr) {
        std::memset(linkPath, 0, platform::PathBufferSize);
        std::memcpy(linkPath, DefaultProgramsFolder, sizeof DefaultProgramsFolder);
    }
    int fits = appendText(linkPath, platform::PathBufferSize, ShortcutSubfolder);
    if (key != nullptr) {
        platform::RegCloseKey(key);
    }
    return fits;
}

// A folder so long that the names do not fit leaves no room for the shortcut:
// it is skipped, never cut short.
void writeShortcut(platform::ShellLink* link, platform::PersistFile* file) {
    char linkPath[platform::PathBufferSize] = {};
    if (!buildLinkFolder(linkPath)) {
        return;
    }
    if (!appendText(State.InstallPath.Ansi, platform::PathBufferSize, SettingsProgramSuffix)) {
        return;
    }
    platform::SetPath(link, State.InstallPath.Ansi);
    if (!appendText(linkPath, sizeof linkPath, "\\") ||
        !appendText(linkPath, sizeof linkPath, ShortcutFileName)) {
        return;
    }
    char16_t wideLinkPath[platform::PathBufferSize] = {};
    if (platform::MultiByteToWideChar(platform::CpAcp, 0, linkPath, -1, wideLinkPath,
                                      platform::PathBufferSize) == 0) {
        return;
    }
    platform::Save(file, wideLinkPath, 1);
}

} // namespace

void createSettingsShortcut() {
    if (platform::CoInitialize() != platform::SOk) {
        return;
    }
    platform::ShellLink* link = nullptr;
    if (platform::CoCreateInstance(&link) < 0 || link == nullptr) {
        platform::CoUninitialize();
        return;
    }
    platform::PersistFile* file = nullptr;
    if (platform::QueryInterface(link, &file) < 0 || file == nullptr) {
        platform::Release(link);
        platform::CoUninitialize();
        return;
    }
    writeShortcut(link, file);
    platform::Release(file);
    platform::Release(link);
    platform::CoUninitialize();
}
