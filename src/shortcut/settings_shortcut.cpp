#include "shortcut/settings_shortcut.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/item_place.h"
#include "core/patch_state.h"
#include "core/registry_text.h"
#include "core/run_log.h"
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

constexpr std::size_t PathRoom = platform::PathBufferSize;
const char NoLinkObject[] = "no shortcut: the shell's link object cannot be had";
// Zantor and the title's folder, below the programs folder.
constexpr int MenuDepth = 2;

// Gives 1 with the shortcut's whole path in linkPath and the programs folder's
// length in *programsLength, 0 when it does not fit.
int buildLinkPath(char16_t* linkPath, std::size_t* programsLength) {
    if (!readRegistryText(platform::RootKey::CurrentUser, ShellFoldersKeyPath, ProgramsValue,
                          linkPath)) {
        std::memcpy(linkPath, DefaultProgramsFolder, sizeof DefaultProgramsFolder);
    }
    *programsLength = wideLength(linkPath, PathRoom);
    char16_t place[PathRoom] = {};
    return platform::MultiByteToWideChar(platform::CpAcp, 0, ShortcutPlace, -1, place,
                                         static_cast<int>(PathRoom)) != 0 &&
           appendWide(linkPath, PathRoom, place);
}

void closeAll(platform::Handle* held, int count) {
    for (int i = 0; i < count; ++i) {
        platform::CloseHandle(held[i]);
    }
}

// The shortcut's folders must be there, and be where their names say below the
// programs folder: the patch runs as administrator, and a link planted there
// would take the shortcut into any folder. Each stays held until it is saved.
// The programs folder's reference is held[0]; gives the handles held, 0 for none.
int holdMenuFolders(const char16_t* linkPath, std::size_t programsLength, platform::Handle* held) {
    char16_t path[PathRoom] = {};
    std::memcpy(path, linkPath, programsLength * sizeof(char16_t));
    ItemReference programs = {};
    if (!openReference(path, programs)) {
        return 0;
    }
    held[0] = programs.Handle;
    int count = 1;
    const char16_t* name = linkPath + programsLength + 1;
    for (std::size_t k = 0; name[k] != u'\0' && count <= MenuDepth; ++k) {
        if (name[k] != u'\\') {
            continue;
        }
        std::memcpy(path, linkPath, (programsLength + 1 + k) * sizeof(char16_t));
        path[programsLength + 1 + k] = u'\0';
        if (openInPlace(path, programs, name, k, &held[count]) != Place::Inside) {
            closeAll(held, count);
            return 0;
        }
        ++count;
    }
    return count;
}

// A folder so long that the names do not fit leaves no room for the shortcut:
// it is skipped, never cut short.
void writeShortcut(platform::ShellLink* link, platform::PersistFile* file) {
    char16_t linkPath[PathRoom] = {};
    std::size_t programsLength = 0;
    if (!buildLinkPath(linkPath, &programsLength)) {
        logStep("no shortcut: the programs folder and the shortcut's name pass 260 characters");
        return;
    }
    char target[PathRoom] = {};
    std::memcpy(target, State.InstallPath.Ansi, sizeof target);
    if (!appendText(target, sizeof target, SettingsProgramSuffix)) {
        logStep("no shortcut: the settings program's path passes 260 characters");
        return;
    }
    platform::Handle held[1 + MenuDepth] = {};
    int count = holdMenuFolders(linkPath, programsLength, held);
    if (count == 0) {
        logStep("no shortcut: its folders are missing or not where their names say: ", linkPath);
        return;
    }
    platform::SetPath(link, target);
    if (platform::Save(file, linkPath, 1) < 0) {
        logStep("no shortcut: it cannot be saved at ", linkPath);
    } else {
        logStep("shortcut written: ", linkPath);
    }
    closeAll(held, count);
}

} // namespace

void createSettingsShortcut() {
    if (platform::CoInitialize() != platform::SOk) {
        logStep("no shortcut: COM cannot be had");
        return;
    }
    platform::ShellLink* link = nullptr;
    if (platform::CoCreateInstance(&link) < 0 || link == nullptr) {
        logStep(NoLinkObject);
        platform::CoUninitialize();
        return;
    }
    platform::PersistFile* file = nullptr;
    if (platform::QueryInterface(link, &file) < 0 || file == nullptr) {
        logStep(NoLinkObject);
        platform::Release(link);
        platform::CoUninitialize();
        return;
    }
    writeShortcut(link, file);
    platform::Release(file);
    platform::Release(link);
    platform::CoUninitialize();
}
