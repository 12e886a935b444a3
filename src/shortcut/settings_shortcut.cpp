#include "shortcut/settings_shortcut.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/patch_state.h"
#include "core/registry_text.h"
#include "platform/platform.h"

namespace {

const char ShellFoldersKeyPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char16_t ProgramsValue[] = u"Programs";
const char16_t DefaultProgramsFolder[] = u"C:\\Windows\\Start Menu\\Programs";
// \Zantor\Тарвены\Установки.lnk in Windows-1251, read in the ANSI code page.
const char ShortcutPlace[] =
    "\\Zantor\\\xD2\xE0\xF0\xE2\xE5\xED\xFB\\\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE8.lnk";
const char SettingsProgramSuffix[] = "\\Config.exe";

// Gives 1 with the shortcut's whole path in linkPath, 0 when it does not fit.
int buildLinkPath(char16_t* linkPath) {
    if (!readRegistryText(platform::RootKey::CurrentUser, ShellFoldersKeyPath, ProgramsValue,
                          linkPath)) {
        std::memcpy(linkPath, DefaultProgramsFolder, sizeof DefaultProgramsFolder);
    }
    char16_t place[platform::PathBufferSize] = {};
    return platform::MultiByteToWideChar(platform::CpAcp, 0, ShortcutPlace, -1, place,
                                         platform::PathBufferSize) != 0 &&
           appendWide(linkPath, platform::PathBufferSize, place);
}

// A folder so long that the names do not fit leaves no room for the shortcut:
// it is skipped, never cut short.
void writeShortcut(platform::ShellLink* link, platform::PersistFile* file) {
    char16_t linkPath[platform::PathBufferSize] = {};
    if (!buildLinkPath(linkPath)) {
        return;
    }
    char target[platform::PathBufferSize] = {};
    std::memcpy(target, State.InstallPath.Ansi, sizeof target);
    if (!appendText(target, sizeof target, SettingsProgramSuffix)) {
        return;
    }
    platform::SetPath(link, target);
    platform::Save(file, linkPath, 1);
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
