#include "extract/folder_lock.h"

#include "core/bounded_text.h"
#include "core/patch_state.h"
#include "core/sha256.h"
#include "extract/game_folder_paths.h"
#include "platform/platform.h"

namespace {

// An elevated run's lock is seen from every session; another's from its own.
const char16_t GlobalPrefix[] = u"Global\\tarvens-patch-";
const char16_t LocalPrefix[] = u"Local\\tarvens-patch-";

} // namespace

FolderLocking takeFolderLock() {
    unsigned char digest[Sha256DigestSize] = {};
    folderNameDigest(State.InstallPath.Wide, digest);
    const char16_t* prefix = platform::IsProcessElevated() ? GlobalPrefix : LocalPrefix;
    char16_t name[sizeof GlobalPrefix / sizeof GlobalPrefix[0] + 2 * Sha256DigestSize] = {};
    std::size_t length = 0;
    while (prefix[length] != u'\0') {
        name[length] = prefix[length];
        ++length;
    }
    putHexDigits(digest, sizeof digest, name + length);
    int alreadyExisted = 0;
    platform::Handle lock = platform::CreateMutexW(name, &alreadyExisted);
    if (lock == nullptr) {
        return FolderLocking::Failed;
    }
    if (alreadyExisted) {
        platform::CloseHandle(lock);
        return FolderLocking::Held;
    }
    State.FolderLock = lock;
    return FolderLocking::Taken;
}

void releaseFolderLock() {
    if (State.FolderLock != nullptr) {
        platform::CloseHandle(State.FolderLock);
        State.FolderLock = nullptr;
    }
}
