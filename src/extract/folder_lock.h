// One run at a time on a game folder: a named mutex made from the folder's name,
// held from before the run's first look at the folder until its end.
#pragma once

#include "platform/platform.h"

enum class FolderLocking {
    Taken,
    // Another run holds the folder (or something holds the lock's name).
    Held,
    Failed,
};

// Takes the lock on the game folder named so into *lock.
FolderLocking takeFolderLock(const char16_t* folder, platform::Handle* lock);
// Lets the lock go, if it is held.
void releaseFolderLock(platform::Handle* lock);
