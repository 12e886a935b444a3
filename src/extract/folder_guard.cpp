#include "extract/folder_guard.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/patch_state.h"
#include "extract/patch_targets.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;

int ensureReference() {
    HeldFolders& held = State.Held;
    return held.GameFolder.Handle != nullptr ||
           openReference(State.InstallPath.Wide, held.GameFolder);
}

int keepHeld(platform::Handle handle) {
    HeldFolders& held = State.Held;
    if (held.Count == held.Room) {
        std::uint32_t room = held.Room == 0 ? 16 : held.Room * 2;
        void* grown = std::realloc(held.Handles, room * sizeof(platform::Handle));
        if (grown == nullptr) {
            platform::CloseHandle(handle);
            return 0;
        }
        held.Handles = static_cast<platform::Handle*>(grown);
        held.Room = room;
    }
    held.Handles[held.Count++] = handle;
    return 1;
}

// The name of path below the game folder, when path starts with the game folder's
// own path and a separator; its length through *length.
const char16_t* nameBelowGameFolder(const char16_t* path, std::size_t* length) {
    char16_t prefix[PathRoom] = {};
    if (!gameFolderPath(u"", 0, prefix)) {
        return nullptr;
    }
    std::size_t used = 0;
    while (prefix[used] != u'\0') {
        if (path[used] != prefix[used]) {
            return nullptr;
        }
        ++used;
    }
    *length = wideLength(path + used, PathRoom - used);
    return path + used;
}

// Checks one name below the game folder; Inside holds it when hold is set.
Place checkName(const char16_t* name, std::size_t length, bool hold) {
    char16_t path[PathRoom] = {};
    if (!gameFolderPath(name, length, path)) {
        return Place::Elsewhere;
    }
    platform::Handle handle = nullptr;
    Place place = openInPlace(path, State.Held.GameFolder, name, length, &handle);
    if (place != Place::Inside) {
        return place;
    }
    if (!hold) {
        platform::CloseHandle(handle);
        return place;
    }
    // A folder that cannot be kept held cannot be promised either.
    return keepHeld(handle) ? Place::Inside : Place::Elsewhere;
}

} // namespace

// The targets come folders first, each path once, so the folders on the way of
// one target are mostly those of the one before: only the components past their
// shared part are asked again, and nothing at or below a folder that is not
// there (or that the run makes) is.
int holdTargetFolders() {
    if (!ensureReference()) {
        return 0;
    }
    const PatchJournal& journal = State.Journal;
    constexpr std::size_t None = static_cast<std::size_t>(-1);
    const char16_t* before = nullptr;
    std::size_t beforeLength = 0;
    std::size_t missingFrom = None;
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        const char16_t* name = journal.Names + target.NameOffset;
        std::size_t shared = 0;
        while (before != nullptr && shared < beforeLength && shared < target.NameLength &&
               before[shared] == name[shared]) {
            ++shared;
        }
        std::size_t missing = None;
        for (std::size_t k = 0; k < target.NameLength && missing == None; ++k) {
            if (name[k] != u'\\') {
                continue;
            }
            bool askedBefore =
                (k < shared && before[k] == u'\\') || (k == beforeLength && shared == beforeLength);
            if (askedBefore && k >= missingFrom) {
                missing = k;
            } else if (!askedBefore) {
                Place place = checkName(name, k, true);
                if (place == Place::Elsewhere) {
                    return 0;
                }
                missing = place == Place::Missing ? k : None;
            }
        }
        if (target.Kind == TargetKind::ReplacedFile && missing == None &&
            checkName(name, target.NameLength, false) == Place::Elsewhere) {
            return 0;
        }
        if (target.Kind == TargetKind::NewFolder && missing == None) {
            missing = target.NameLength;
        }
        before = name;
        beforeLength = target.NameLength;
        missingFrom = missing;
    }
    return 1;
}

int holdOwnFolder(const char16_t* path) {
    std::size_t length = 0;
    const char16_t* name = nameBelowGameFolder(path, &length);
    return name != nullptr && ensureReference() && checkName(name, length, true) == Place::Inside;
}

Place placeBelowGameFolder(const char16_t* path) {
    std::size_t length = 0;
    const char16_t* name = nameBelowGameFolder(path, &length);
    if (name == nullptr || !ensureReference()) {
        return Place::Elsewhere;
    }
    return checkName(name, length, false);
}

void releaseHeldFolders() {
    HeldFolders& held = State.Held;
    for (std::uint32_t i = 0; i < held.Count; ++i) {
        platform::CloseHandle(held.Handles[i]);
    }
    if (held.GameFolder.Handle != nullptr) {
        platform::CloseHandle(held.GameFolder.Handle);
    }
    std::free(held.Handles);
    std::memset(&held, 0, sizeof held);
}
