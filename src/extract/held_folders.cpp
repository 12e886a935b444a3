/*
 * Keeps the held folders in a growing array and finds them by name. An index stays good for the
 * whole transaction, because a dropped folder keeps its slot with a null handle, which searches
 * pass over. A pointer into the array does not: keepHeldFolder may move it.
 */
#include "extract/held_folders.h"

#include <cstdlib>
#include <cstring>

#include "core/case_fold.h"

namespace {

const char16_t* folderName(const FolderTransaction& transaction, std::uint32_t folder) {
    return transaction.Journal.Names + transaction.Folders[folder].NameOffset;
}

} // namespace

// The FNV-1a step, taken over whole units instead of bytes. Passing an earlier result as hash
// continues it over a further piece of name. Different names can share a hash, so a match still
// needs sameFolded.
std::uint32_t foldedHash(std::uint32_t hash, const char16_t* name, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ foldCase(name[i])) * 16777619u;
    }
    return hash;
}

// Both names must have length units; callers compare the lengths first.
bool sameFolded(const char16_t* a, const char16_t* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// Takes over the handle whether it succeeds or not. kept must not lie in Folders itself, since it
// is read after realloc may have moved the array.
std::uint32_t keepHeldFolder(FolderTransaction& transaction, const HeldFolder& kept) {
    if (transaction.FolderCount == transaction.FolderRoom) {
        std::uint32_t room = transaction.FolderRoom == 0 ? 32 : transaction.FolderRoom * 2;
        void* grown = std::realloc(transaction.Folders, room * sizeof(HeldFolder));
        // The old array is still valid here, and the folders in it stay held.
        if (grown == nullptr) {
            platform::CloseHandle(kept.Handle);
            return NoFolder;
        }
        transaction.Folders = static_cast<HeldFolder*>(grown);
        transaction.FolderRoom = room;
    }
    transaction.Folders[transaction.FolderCount] = kept;
    return transaction.FolderCount++;
}

// A few hundred folders at the most, the one just made or listed mostly the last: a look
// from the end finds it soonest.
std::uint32_t findHeldFolder(const FolderTransaction& transaction, const char16_t* name,
                             std::size_t length) {
    for (std::uint32_t i = transaction.FolderCount; i-- > 0;) {
        const HeldFolder& held = transaction.Folders[i];
        if (held.Handle != nullptr && held.NameLength == length &&
            sameFolded(folderName(transaction, i), name, length)) {
            return i;
        }
    }
    return NoFolder;
}

// For "data\maps\a.bin" the cut stops at 10 and the first 9 units, "data\maps", are looked up. For
// "a.bin" it reaches 0, and the empty name finds the game folder.
std::uint32_t heldParentOf(const FolderTransaction& transaction, const char16_t* name,
                           std::size_t length) {
    std::size_t cut = length;
    while (cut > 0 && name[cut - 1] != u'\\') {
        --cut;
    }
    return findHeldFolder(transaction, name, cut > 0 ? cut - 1 : 0);
}

// The result points into name, so it lives no longer than name does.
const char16_t* leafOf(const char16_t* name, std::size_t length, std::size_t* leafLength) {
    std::size_t cut = length;
    while (cut > 0 && name[cut - 1] != u'\\') {
        --cut;
    }
    *leafLength = length - cut;
    return name + cut;
}

void dropHeldFolder(FolderTransaction& transaction, std::uint32_t folder) {
    HeldFolder& held = transaction.Folders[folder];
    if (held.Handle == nullptr) {
        return;
    }
    platform::CloseHandle(held.Handle);
    // GameFolder shares this handle with Folders[0]; both are cleared, so that the closed handle
    // is not used or closed again.
    if (held.Handle == transaction.GameFolder.Handle) {
        transaction.GameFolder.Handle = nullptr;
    }
    held.Handle = nullptr;
}

void releaseHeldFolders(FolderTransaction& transaction, bool keepBackup) {
    for (std::uint32_t i = transaction.FolderCount; i-- > 0;) {
        // The game folder, index 0, stays as well, since the backup is reached through it.
        if (keepBackup && (transaction.Folders[i].Backup || i == 0)) {
            continue;
        }
        dropHeldFolder(transaction, i);
    }
}
