#include "extract/held_folders.h"

#include <cstdlib>
#include <cstring>

#include "core/case_fold.h"

namespace {

const char16_t* folderName(const FolderTransaction& transaction, std::uint32_t folder) {
    return transaction.Journal.Names + transaction.Folders[folder].NameOffset;
}

std::uint32_t slotOf(const FolderTransaction& transaction, std::uint32_t hash, const char16_t* name,
                     std::size_t length) {
    std::uint32_t mask = transaction.SlotRoom - 1;
    for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        std::uint32_t folder = transaction.FolderSlots[slot];
        if (folder == NoFolder) {
            return slot;
        }
        const HeldFolder& held = transaction.Folders[folder];
        if (held.NameLength == length &&
            sameFolded(folderName(transaction, folder), name, length)) {
            return slot;
        }
    }
}

std::uint32_t hashOf(const char16_t* name, std::size_t length) {
    return foldedHash(FoldedHashStart, name, length);
}

// Slots for twice the folders, so that a look-up ends at an empty slot soon.
int makeSlotRoom(FolderTransaction& transaction) {
    if (transaction.FolderCount * 2 < transaction.SlotRoom) {
        return 1;
    }
    std::uint32_t room = transaction.SlotRoom == 0 ? 64 : transaction.SlotRoom * 2;
    std::uint32_t* slots = static_cast<std::uint32_t*>(std::malloc(room * sizeof(std::uint32_t)));
    if (slots == nullptr) {
        return 0;
    }
    std::memset(slots, 0xFF, room * sizeof(std::uint32_t));
    std::free(transaction.FolderSlots);
    transaction.FolderSlots = slots;
    transaction.SlotRoom = room;
    for (std::uint32_t i = 0; i < transaction.FolderCount; ++i) {
        const HeldFolder& held = transaction.Folders[i];
        if (held.Handle != nullptr) {
            const char16_t* name = folderName(transaction, i);
            slots[slotOf(transaction, hashOf(name, held.NameLength), name, held.NameLength)] = i;
        }
    }
    return 1;
}

} // namespace

std::uint32_t foldedHash(std::uint32_t hash, const char16_t* name, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ foldCase(name[i])) * 16777619u;
    }
    return hash;
}

bool sameFolded(const char16_t* a, const char16_t* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) {
            return false;
        }
    }
    return true;
}

std::uint32_t keepHeldFolder(FolderTransaction& transaction, const HeldFolder& kept) {
    if (transaction.FolderCount == transaction.FolderRoom) {
        std::uint32_t room = transaction.FolderRoom == 0 ? 32 : transaction.FolderRoom * 2;
        void* grown = std::realloc(transaction.Folders, room * sizeof(HeldFolder));
        if (grown == nullptr) {
            platform::CloseHandle(kept.Handle);
            return NoFolder;
        }
        transaction.Folders = static_cast<HeldFolder*>(grown);
        transaction.FolderRoom = room;
    }
    std::uint32_t folder = transaction.FolderCount++;
    transaction.Folders[folder] = kept;
    if (!makeSlotRoom(transaction)) {
        --transaction.FolderCount;
        platform::CloseHandle(kept.Handle);
        return NoFolder;
    }
    const char16_t* name = folderName(transaction, folder);
    transaction
        .FolderSlots[slotOf(transaction, hashOf(name, kept.NameLength), name, kept.NameLength)] =
        folder;
    return folder;
}

std::uint32_t findHeldFolder(const FolderTransaction& transaction, const char16_t* name,
                             std::size_t length) {
    if (transaction.SlotRoom == 0) {
        return NoFolder;
    }
    return transaction.FolderSlots[slotOf(transaction, hashOf(name, length), name, length)];
}

std::uint32_t heldParentOf(const FolderTransaction& transaction, const char16_t* name,
                           std::size_t length) {
    std::size_t cut = length;
    while (cut > 0 && name[cut - 1] != u'\\') {
        --cut;
    }
    return findHeldFolder(transaction, name, cut > 0 ? cut - 1 : 0);
}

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
    // Out of the slots first: a slot is found by the names in it.
    const char16_t* name = folderName(transaction, folder);
    std::uint32_t mask = transaction.SlotRoom - 1;
    std::uint32_t slot = slotOf(transaction, hashOf(name, held.NameLength), name, held.NameLength);
    transaction.FolderSlots[slot] = NoFolder;
    // The folders after it in its run of slots move up where they would be found.
    for (std::uint32_t next = (slot + 1) & mask; transaction.FolderSlots[next] != NoFolder;
         next = (next + 1) & mask) {
        std::uint32_t moved = transaction.FolderSlots[next];
        transaction.FolderSlots[next] = NoFolder;
        const HeldFolder& other = transaction.Folders[moved];
        const char16_t* otherName = folderName(transaction, moved);
        transaction.FolderSlots[slotOf(transaction, hashOf(otherName, other.NameLength), otherName,
                                       other.NameLength)] = moved;
    }
    platform::CloseHandle(held.Handle);
    if (held.Handle == transaction.GameFolder.Handle) {
        transaction.GameFolder.Handle = nullptr;
    }
    held.Handle = nullptr;
}

void releaseHeldFolders(FolderTransaction& transaction, bool keepBackup) {
    for (std::uint32_t i = transaction.FolderCount; i-- > 0;) {
        if (keepBackup && (transaction.Folders[i].Backup || i == 0)) {
            continue;
        }
        dropHeldFolder(transaction, i);
    }
}
