// One run at a time on a game folder: a named mutex made from the folder's name,
// held from before the run's first look at the folder until its end.
#pragma once

enum class FolderLocking {
    Taken,
    // Another run holds the folder (or something holds the lock's name).
    Held,
    Failed,
};

// Takes the lock on State.InstallPath's folder into State.FolderLock.
FolderLocking takeFolderLock();
// Lets the lock go, if it is held.
void releaseFolderLock();
