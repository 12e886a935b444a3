/*
 * Makes a folder's digest into a mutex name and takes the mutex's mere existence as the lock: no
 * one waits on it or owns it. takeFolderLock sets *lock only on Taken, and releaseFolderLock
 * clears it, so a second release does nothing.
 */
#include "extract/folder_lock.h"

#include "core/bounded_text.h"
#include "core/sha256.h"
#include "extract/game_folder_paths.h"
#include "platform/platform.h"

namespace {

// An elevated run's lock is seen from every session; another's from its own.
const char16_t GlobalPrefix[] = u"Global\\tarvens-patch-";
const char16_t LocalPrefix[] = u"Local\\tarvens-patch-";

} // namespace

FolderLocking takeFolderLock(const char16_t* folder, platform::Handle* lock) {
    unsigned char digest[Sha256DigestSize] = {};
    folderNameDigest(folder, digest);
    const char16_t* prefix = platform::IsProcessElevated() ? GlobalPrefix : LocalPrefix;
    // The longer prefix counts its NUL, so the room is 22 + 64 = 86 units, and the zero fill ends
    // the name.
    char16_t name[sizeof GlobalPrefix / sizeof GlobalPrefix[0] + 2 * Sha256DigestSize] = {};
    std::size_t length = 0;
    while (prefix[length] != u'\0') {
        name[length] = prefix[length];
        ++length;
    }
    putHexDigits(digest, sizeof digest, name + length);
    int alreadyExisted = 0;
    platform::Handle mutex = platform::CreateMutexW(name, &alreadyExisted);
    if (mutex == nullptr) {
        return FolderLocking::Failed;
    }
    // Even then a handle was opened; kept, it would hold the name after the other run ends.
    if (alreadyExisted) {
        platform::CloseHandle(mutex);
        return FolderLocking::Held;
    }
    *lock = mutex;
    return FolderLocking::Taken;
}

void releaseFolderLock(platform::Handle* lock) {
    if (*lock != nullptr) {
        platform::CloseHandle(*lock);
        *lock = nullptr;
    }
}
