#include "extract/backup_removal.h"

#include <cstdlib>
#include <cstring>

#include "core/landing_rules.h"
#include "extract/folder_guard.h"
#include "extract/game_folder_paths.h"
#include "extract/held_folders.h"
#include "extract/journal_records.h"
#include "extract/transaction_log.h"
#include "platform/platform.h"

namespace {

// The names a folder lists, kept while its items are removed: removing them during the
// listing would change what it lists.
struct Listed {
    char16_t* Units;
    std::size_t Used;
    std::size_t Room;
    bool Whole;
};

void keepListed(const char16_t* name, std::size_t length, std::uint32_t attributes, void* context) {
    Listed& listed = *static_cast<Listed*>(context);
    if (length > LongestComponent || !listed.Whole) {
        listed.Whole = false;
        return;
    }
    if (listed.Used + length + 2 > listed.Room) {
        std::size_t room = listed.Room == 0 ? 4096 : listed.Room * 2;
        void* grown = std::realloc(listed.Units, room * sizeof(char16_t));
        if (grown == nullptr) {
            listed.Whole = false;
            return;
        }
        listed.Units = static_cast<char16_t*>(grown);
        listed.Room = room;
    }
    // Each name is its kind, its units and a NUL.
    listed.Units[listed.Used++] =
        (attributes & platform::FileAttributeDirectory) != 0 ? u'd' : u'f';
    std::memcpy(listed.Units + listed.Used, name, length * sizeof(char16_t));
    listed.Used += length;
    listed.Units[listed.Used++] = u'\0';
}

// The name below the game folder of an item in a held folder.
std::size_t nameIn(const FolderTransaction& transaction, std::uint32_t folder, const char16_t* leaf,
                   std::size_t leafLength, char16_t* name) {
    const HeldFolder& held = transaction.Folders[folder];
    std::memcpy(name, transaction.Journal.Names + held.NameOffset,
                held.NameLength * sizeof(char16_t));
    name[held.NameLength] = u'\\';
    std::memcpy(name + held.NameLength + 1, leaf, leafLength * sizeof(char16_t));
    return held.NameLength + 1 + leafLength;
}

// Removes what a held backup folder lists (files, and its folders when `deeper`), then
// the folder itself through its handle.
void removeFolder(FolderTransaction& transaction, std::uint32_t folder, bool deeper) {
    Listed listed = {nullptr, 0, 0, true};
    if (!platform::ListItemsAt(transaction.Folders[folder].Handle, keepListed, &listed)) {
        listed.Whole = false;
    }
    for (std::size_t at = 0; listed.Whole && at < listed.Used;) {
        bool isFolder = listed.Units[at] == u'd';
        const char16_t* leaf = listed.Units + at + 1;
        std::size_t leafLength = 0;
        while (leaf[leafLength] != u'\0') {
            ++leafLength;
        }
        at += leafLength + 2;
        char16_t name[EntryNameRoom] = {};
        std::size_t length = nameIn(transaction, folder, leaf, leafLength, name);
        if (isFolder && deeper) {
            std::uint32_t inner = holdBackupFolder(transaction, name, length, false);
            if (inner != NoFolder) {
                removeFolder(transaction, inner, false);
            }
            continue;
        }
        platform::Handle file = nullptr;
        if (isFolder ||
            openBelow(transaction, name, length, RemovedFile, &file) != Reached::Inside) {
            continue;
        }
        std::uint32_t attributes = 0;
        if (platform::GetItemAttributes(file, &attributes) &&
            (attributes & platform::FileAttributeReadOnly) != 0) {
            std::uint32_t unmarked = attributes & ~platform::FileAttributeReadOnly;
            platform::SetItemBasics(file, 0,
                                    unmarked != 0 ? unmarked : platform::FileAttributeNormal);
        }
        platform::RemoveOpenedItem(file);
        platform::CloseHandle(file);
    }
    std::free(listed.Units);
    // A folder that is not empty now holds what was not the run's: it stays.
    removeHeldFolder(transaction, folder);
}

} // namespace

std::uint32_t holdBackupFolder(FolderTransaction& transaction, const char16_t* name,
                               std::size_t length, bool making) {
    std::uint32_t held = findHeldFolder(transaction, name, length);
    if (held != NoFolder) {
        return held;
    }
    std::uint32_t offset = 0;
    if (making && !appendJournalName(transaction.Journal, name, length, &offset)) {
        logCauseText("out of memory");
        return NoFolder;
    }
    if (making) {
        std::uint32_t made = NoFolder;
        TransactionOutcome outcome =
            makeHeldFolder(transaction, offset, static_cast<std::uint16_t>(length), true, &made);
        return outcome == TransactionOutcome::Done ? made : NoFolder;
    }
    return holdFolder(transaction, name, length, true) == Reached::Inside
               ? findHeldFolder(transaction, name, length)
               : NoFolder;
}

int removeBackupOf(FolderTransaction& transaction, std::uint32_t tag) {
    char16_t root[OwnNameRoom] = {};
    std::size_t length = ownName(tag, OwnItem::Backup, root);
    platform::Handle look = nullptr;
    std::uint32_t held = findHeldFolder(transaction, root, length);
    if (held == NoFolder) {
        Reached reached = openBelow(transaction, root, length, LookAtFolder, &look);
        if (look != nullptr) {
            platform::CloseHandle(look);
            look = nullptr;
        }
        if (reached == Reached::Missing) {
            return 1;
        }
        held = holdBackupFolder(transaction, root, length, false);
        if (held == NoFolder) {
            return 0;
        }
    }
    removeFolder(transaction, held, true);
    if (transaction.BackupRoot == held) {
        transaction.BackupRoot = NoFolder;
    }
    // Wine removes a folder at its handle's closing only if its name still leads to it,
    // and says it did either way: the name is asked again.
    Reached after = openBelow(transaction, root, length, LookAtFolder, &look);
    if (look != nullptr) {
        platform::CloseHandle(look);
    }
    return after == Reached::Missing;
}
