/*
 * Opens the game folder by walking its path from the volume's root, then holds it and the patch's
 * folders open so that items are reached through handles instead of whole paths. holdGameFolder
 * must succeed first: it fills entry 0 of the transaction's held folders, which the other
 * functions start from. holdTargetFolders then lists what is there and trims the journal's targets
 * to what the run will make or replace. The opening and making functions go through a held parent
 * and compare final paths, so a link shows up as Reached::Elsewhere or TransactionOutcome::Link.
 * checkHeldFolders repeats the walk later, comparing item indexes.
 */
#include "extract/folder_guard.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/landing_rules.h"
#include "core/run_log.h"
#include "extract/game_folder_paths.h"
#include "extract/held_folders.h"
#include "extract/journal_records.h"
#include "extract/transaction_log.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;
// Turns an opening's status into what the callers report. openBelow and holdFolder ask only after
// a status other than Opened; an item that did open still has its place checked before they answer
// Inside. A status without a case of its own becomes Failed.
Reached reachedOf(platform::ItemStatus status) {
    switch (status) {
    case platform::ItemStatus::Opened:
        return Reached::Inside;
    case platform::ItemStatus::Missing:
        return Reached::Missing;
    case platform::ItemStatus::OtherType:
        return Reached::OtherType;
    case platform::ItemStatus::InUse:
        return Reached::InUse;
    case platform::ItemStatus::Denied:
        return Reached::Denied;
    case platform::ItemStatus::Taken:
        return Reached::Taken;
    default:
        return Reached::Failed;
    }
}

// The units of folder's root: "C:\", "\\server\share\", "\\?\C:\", or "\" alone; 0 for a
// folder without one.
std::size_t rootLength(const char16_t* folder) {
    // The tests run left to right and stop at the first mismatch, so a string shorter than three
    // units is not read past its terminator.
    if (folder[0] != u'\0' && folder[1] == u':' && folder[2] == u'\\') {
        return 3;
    }
    if (folder[0] == u'\\' && folder[1] == u'\\') {
        // The server and the share, each followed by a separator (\\?\C:\ as well).
        std::size_t at = 2;
        // "\\server\share\dir" stops at 8 after the server and at 14 after the share, each time
        // stepping over the separator, and gives 15. "\\?\C:\" gives 7 the same way.
        for (int part = 0; part < 2; ++part) {
            while (folder[at] != u'\0' && folder[at] != u'\\') {
                ++at;
            }
            // A server with no share after it is no root. The share itself may end the string:
            // "\\server\share" gives 14.
            if (folder[at] != u'\\' && part == 0) {
                return 0;
            }
            at += folder[at] == u'\\' ? 1 : 0;
        }
        return at;
    }
    return folder[0] == u'\\' ? 1 : 0;
}

// One component of the game folder's path, opened in the folder before it. A link is
// followed only where an administrator or the system owns it: Windows reports a link
// opened itself, and its owner can be asked; a link Wine followed whatever was asked has
// no owner to ask, and is refused.
TransactionOutcome openComponent(platform::Handle folder, const platform::ItemWhereabouts& where,
                                 const char16_t* path, std::size_t at, std::size_t length,
                                 platform::Handle* opened, platform::ItemWhereabouts* found) {
    // A copy, since FollowLink is changed below for a second opening of the same name.
    platform::ItemRequest request = HeldFolderRequest;
    platform::Handle item = nullptr;
    platform::ItemStatus status = platform::OpenItemAt(folder, path + at, length, request, &item);
    if (status != platform::ItemStatus::Opened || !platform::GetItemFinalPath(item, found)) {
        if (item != nullptr) {
            platform::CloseHandle(item);
        }
        logItemError(u"", path, at + length, " could not be opened: error ");
        return TransactionOutcome::CannotWrite;
    }
    // The first opening reached the link itself, so its owner is asked through that handle before
    // it is closed. Only then is the name opened again with the link followed, which overwrites
    // found with the target's whereabouts; the next component is then compared with the place the
    // link led to.
    if ((found->Attributes & platform::FileAttributeReparsePoint) != 0) {
        bool trusted = platform::GetItemOwner(item) == platform::ItemOwner::Administrators;
        platform::CloseHandle(item);
        request.FollowLink = 1;
        if (!trusted ||
            platform::OpenItemAt(folder, path + at, length, request, &item) !=
                platform::ItemStatus::Opened ||
            !platform::GetItemFinalPath(item, found)) {
            logItemCause(u"", path, at + length,
                         trusted ? " is a link" : " is a link another user made");
            return TransactionOutcome::Link;
        }
        logItemCause(u"", path, at + length, " is a link an administrator made");
    } else if (!namedBelow(where, path + at, length, found->FinalPath)) {
        platform::CloseHandle(item);
        logItemCause(u"", path, at + length, " is a link");
        return TransactionOutcome::Link;
    }
    *opened = item;
    return TransactionOutcome::Done;
}

// Closes the first count handles and leaves the array as it is; a caller that keeps the array has
// to reset its own count.
void closeWay(platform::Handle* way, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        platform::CloseHandle(way[i]);
    }
}

// Walks the folder's path from its volume's root, each folder opened in the one before
// it; the folders above the game folder into way (room for one a component).
TransactionOutcome walkTo(const char16_t* folder, platform::Handle* way, std::uint32_t* wayCount,
                          ItemReference& reached) {
    *wayCount = 0;
    std::size_t root = rootLength(folder);
    // The length is looked for only within PathBufferSize; reaching that limit counts as too long
    // and is refused together with a path without a root. Past this test the root fits into top
    // with a terminator left over from the zero fill.
    std::size_t end = wideLength(folder, platform::PathBufferSize);
    char16_t top[platform::PathBufferSize] = {};
    if (root == 0 || end >= platform::PathBufferSize) {
        logPathCause(folder, " is not a full path");
        return TransactionOutcome::CannotWrite;
    }
    std::memcpy(top, folder, root * sizeof(char16_t));
    // The root has no folder before it to be opened in, so it alone is opened by its path. Every
    // component after it is opened by name in a handle.
    platform::Handle current = platform::OpenItemW(top, platform::LinkOpening::Target);
    platform::ItemWhereabouts& where = reached.Where;
    if (current == platform::InvalidHandleValue || !platform::GetItemFinalPath(current, &where)) {
        if (current != platform::InvalidHandleValue) {
            platform::CloseHandle(current);
        }
        logPathCause(top, " could not be opened");
        return TransactionOutcome::CannotWrite;
    }
    // Each folder opened in the one before it, through a copy of where that one is.
    platform::ItemWhereabouts before = {};
    // For "C:\Games\Foo" the root is 3 and the end 12: "Games" is taken at 3 with length 5, "Foo"
    // at 9 with length 3. way then holds the handles of "C:\" and "C:\Games", and current is Foo.
    // A doubled or trailing separator gives length 0 and is stepped over.
    for (std::size_t at = root; at < end;) {
        std::size_t length = 0;
        while (at + length < end && folder[at + length] != u'\\') {
            ++length;
        }
        if (length > 0) {
            platform::Handle next = nullptr;
            // openComponent writes the new item's whereabouts before it compares them with its
            // parent's. Passing the same object for both would compare the item with itself.
            before = where;
            TransactionOutcome outcome =
                openComponent(current, before, folder, at, length, &next, &where);
            if (outcome != TransactionOutcome::Done) {
                // current is not in way yet, so it is closed on its own. The count goes back to
                // zero so that the caller does not close the same handles again.
                platform::CloseHandle(current);
                closeWay(way, *wayCount);
                *wayCount = 0;
                return outcome;
            }
            // The parent's handle passes to way only once its child is open, so each handle has
            // one owner at any moment.
            way[(*wayCount)++] = current;
            current = next;
        }
        at += length + 1;
    }
    // Set only when the whole path was walked; after a failure the caller finds the handle as it
    // was, though Where may already have changed.
    reached.Handle = current;
    return TransactionOutcome::Done;
}

// What the listings of the held folders say of the targets.
struct Classing {
    FolderTransaction* Transaction;
    // Targets by their folded names: slots of indexes, NoFolder empty.
    std::uint32_t* Slots;
    // The number of slots, a power of two because targetSlot uses Room - 1 as a mask, and more
    // than the number of targets so that an empty slot is left to end a search.
    std::uint32_t Room;
    // For each target: 1 a file there, 2 a folder there.
    unsigned char* There;
    // The patch's folders the listing found there, to hold once it is done.
    std::uint32_t* Found;
    // Counts for one listing only; classify sets it back to zero before each.
    std::uint32_t FoundCount;
    // The first target the listing found in the way, or NoFolder.
    std::uint32_t InTheWay;
    // The first file target the listing found a reparse point, or NoFolder.
    std::uint32_t Linked;
    // The folder being listed, named relative to the game folder; the game folder itself has
    // length 0. classEntry joins it to each entry's bare name.
    const char16_t* FolderName;
    std::size_t FolderLength;
};

// What classEntry writes into There. Zero, the value the array starts with, means no listing came
// upon the target.
constexpr unsigned char FileThere = 1;
constexpr unsigned char FolderThere = 2;

// Targets keep offsets because the names' memory may move as names are appended, so the pointer is
// good only until the next append. The length is in the target's NameLength.
const char16_t* targetName(const PatchJournal& journal, std::uint32_t target) {
    return journal.Names + journal.Targets[target].NameOffset;
}

// Finds the slot that holds a name or, if no target has it, the empty slot where it belongs, so it
// serves both filling and looking up. It steps from the hashed slot to the next, wrapping at the
// end, and relies on the table having an empty slot to stop at.
std::uint32_t targetSlot(const Classing& classing, std::uint32_t hash, const char16_t* folder,
                         std::size_t folderLength, const char16_t* leaf, std::size_t leafLength) {
    const PatchJournal& journal = classing.Transaction->Journal;
    std::size_t length = folderLength + (folderLength > 0 ? 1 : 0) + leafLength;
    std::uint32_t mask = classing.Room - 1;
    for (std::uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        std::uint32_t target = classing.Slots[slot];
        if (target == NoFolder) {
            return slot;
        }
        // The name comes in two pieces and is compared without being joined: for folder "data" and
        // leaf "a.txt" the length must be 4 + 1 + 5 = 10, the first 4 units and the last 5 must
        // match when folded, and unit 4 must be the separator.
        const char16_t* name = targetName(journal, target);
        if (journal.Targets[target].NameLength == length &&
            sameFolded(name, folder, folderLength) &&
            (folderLength == 0 || name[folderLength] == u'\\') &&
            sameFolded(name + length - leafLength, leaf, leafLength)) {
            return slot;
        }
    }
}

// Carries the hash from folder to separator to leaf. Targets being entered and entries being
// listed both come through here split the same way, so equal names land on the same first slot. A
// name directly in the game folder has no separator to add.
std::uint32_t nameHash(const char16_t* folder, std::size_t folderLength, const char16_t* leaf,
                       std::size_t leafLength) {
    std::uint32_t hash = foldedHash(FoldedHashStart, folder, folderLength);
    if (folderLength > 0) {
        const char16_t separator = u'\\';
        hash = foldedHash(hash, &separator, 1);
    }
    return foldedHash(hash, leaf, leafLength);
}

// Called by ListItemsAt for each entry of the folder being listed, with the Classing as its
// context. It has no result to stop the listing with, so it only records what it finds, and
// classify acts on it afterwards.
void classEntry(const char16_t* name, std::size_t length, std::uint32_t attributes, void* context) {
    Classing& classing = *static_cast<Classing*>(context);
    std::uint32_t hash = nameHash(classing.FolderName, classing.FolderLength, name, length);
    std::uint32_t target = classing.Slots[targetSlot(classing, hash, classing.FolderName,
                                                     classing.FolderLength, name, length)];
    // An earlier run's journal is acted on only where its record names it, and recovery has
    // dealt with every one a record names: one left is named for support, who may restore
    // the folder by hand from its backup (its record lost to a power cut, say).
    if (target == NoFolder && classing.FolderLength == 0 && isJournalName(name, length)) {
        logItemCause(classing.Transaction->Folder, name, length,
                     " is a journal no run's record names: it and its backup are left alone");
    }
    // Whatever else lies in the folder is not the patch's concern and is passed over.
    if (target == NoFolder) {
        return;
    }
    bool folder = (attributes & platform::FileAttributeDirectory) != 0;
    bool folderWanted = classing.Transaction->Journal.Targets[target].Kind == TargetKind::NewFolder;
    classing.There[target] = folder ? FolderThere : FileThere;
    // A file where a folder is wanted, or the reverse, ends the run once the listing is over; the
    // first one found is kept for the log.
    if (folder != folderWanted && classing.InTheWay == NoFolder) {
        classing.InTheWay = target;
    } else if (!folder && (attributes & platform::FileAttributeReparsePoint) != 0) {
        classing.Linked = target;
    } else if (folder) {
        // A folder that is a link is collected here too. holdFolder refuses it when classify tries
        // to hold it.
        classing.Found[classing.FoundCount++] = target;
    }
}

// Lists each held folder once, from the game folder down, and holds what the listing
// finds of the patch's folders, which are then listed in turn.
TransactionOutcome classify(Classing& classing, StopTest stopRequested) {
    FolderTransaction& transaction = *classing.Transaction;
    const PatchJournal& journal = transaction.Journal;
    // Enters each target's index under its name before the first listing, since classEntry looks
    // every entry up in this table. For "data\maps\a.txt" the length is 15 and the leaf's 5, so
    // the folder's is 9.
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        const char16_t* name = targetName(journal, i);
        std::size_t length = journal.Targets[i].NameLength;
        std::size_t leafLength = 0;
        const char16_t* leaf = leafOf(name, length, &leafLength);
        std::size_t folderLength = leaf == name ? 0 : length - leafLength - 1;
        std::uint32_t hash = nameHash(name, folderLength, leaf, leafLength);
        classing.Slots[targetSlot(classing, hash, name, folderLength, leaf, leafLength)] = i;
    }
    // FolderCount is read anew each turn because holdFolder below adds to it. Listing the game
    // folder may hold "data"; listing "data" may then hold "data\maps"; the loop ends when a pass
    // leaves nothing unlisted. A folder that does not exist yet is never listed, and its targets
    // keep a zero in There.
    for (std::uint32_t listed = 0; listed < transaction.FolderCount; ++listed) {
        // A stop is noticed between two listings, not within one. Up to here the targets in the
        // journal are unchanged.
        if (stopRequested()) {
            return TransactionOutcome::Stopped;
        }
        const HeldFolder& folder = transaction.Folders[listed];
        // Taken afresh for each folder, since holding folders in the turn before may have moved
        // the names.
        classing.FolderName = journal.Names + folder.NameOffset;
        classing.FolderLength = folder.NameLength;
        classing.FoundCount = 0;
        if (!platform::ListItemsAt(folder.Handle, classEntry, &classing)) {
            logItemCause(transaction.Folder, classing.FolderName, classing.FolderLength,
                         " could not be listed");
            return TransactionOutcome::CannotWrite;
        }
        if (classing.InTheWay != NoFolder) {
            const JournalTarget& target = journal.Targets[classing.InTheWay];
            logItemCause(
                transaction.Folder, targetName(journal, classing.InTheWay), target.NameLength,
                target.Kind == TargetKind::NewFolder ? " is a file where the patch has a folder"
                                                     : " is a folder where the patch has a file");
            return TransactionOutcome::InTheWay;
        }
        if (classing.Linked != NoFolder) {
            logItemCause(transaction.Folder, targetName(journal, classing.Linked),
                         journal.Targets[classing.Linked].NameLength, " is a link");
            return TransactionOutcome::Link;
        }
        for (std::uint32_t k = 0; k < classing.FoundCount; ++k) {
            const JournalTarget& folder = journal.Targets[classing.Found[k]];
            const char16_t* name = targetName(journal, classing.Found[k]);
            // Held only after the listing has ended, because holding appends to the folders and
            // names that the listing was reading.
            Reached held = holdFolder(transaction, name, folder.NameLength, false);
            if (held != Reached::Inside) {
                logItemCause(transaction.Folder, name, folder.NameLength,
                             held == Reached::Elsewhere ? " is a link" : " could not be held");
                return held == Reached::Elsewhere ? TransactionOutcome::Link
                                                  : TransactionOutcome::CannotWrite;
            }
        }
    }
    return TransactionOutcome::Done;
}

} // namespace

// Walks to the game folder and keeps it as the first held folder. Once its handle is set, a
// further call returns at once with Done, so callers need not know whether it was held before.
TransactionOutcome holdGameFolder(FolderTransaction& transaction) {
    if (transaction.GameFolder.Handle != nullptr) {
        return TransactionOutcome::Done;
    }
    // Comes before the walk so that the setting is in force when the first folder of the path is
    // opened.
    platform::TrustOnlyAdministratorsLinks();
    TransactionOutcome outcome =
        walkTo(transaction.Folder, transaction.Way, &transaction.WayCount, transaction.GameFolder);
    // The index identifies the folder itself whatever its name; checkHeldFolders compares it with
    // the one it finds on walking the path again.
    std::uint64_t index = 0;
    if (outcome == TransactionOutcome::Done &&
        !platform::GetItemIndex(transaction.GameFolder.Handle, &index)) {
        logPathCause(transaction.Folder, " could not be opened");
        outcome = TransactionOutcome::CannotWrite;
    }
    if (outcome != TransactionOutcome::Done) {
        return outcome;
    }
    // Offset and length 0 give it the empty name, the parent that names without a separator are
    // looked up under.
    HeldFolder held = {transaction.GameFolder.Handle, 0, 0, index, false};
    if (keepHeldFolder(transaction, held) == NoFolder) {
        // Cleared so that a later call does not take the early return above and report a folder
        // that is not in the list.
        transaction.GameFolder.Handle = nullptr;
        logCauseText("out of memory");
        return TransactionOutcome::CannotWrite;
    }
    return TransactionOutcome::Done;
}

// Sorts the journal's targets by what is on disk and holds the patch's folders that already exist.
// The targets are rewritten only when classify ends with Done; any other outcome leaves them as
// they were, though folders held so far stay held.
TransactionOutcome holdTargetFolders(FolderTransaction& transaction, StopTest stopRequested) {
    PatchJournal& journal = transaction.Journal;
    Classing classing = {};
    classing.Transaction = &transaction;
    classing.Room = 64;
    // Doubling keeps Room a power of two and at least half the slots empty: 100 targets need 202,
    // so it goes 64, 128, 256.
    while (classing.Room < journal.Count * 2 + 2) {
        classing.Room *= 2;
    }
    classing.Slots =
        static_cast<std::uint32_t*>(std::malloc(classing.Room * sizeof(std::uint32_t)));
    // One more than the count, here and for Found, so that an empty journal does not ask for zero
    // bytes, where a null result would look like a lack of memory.
    classing.There = static_cast<unsigned char*>(std::calloc(journal.Count + 1, 1));
    classing.Found =
        static_cast<std::uint32_t*>(std::malloc((journal.Count + 1) * sizeof(std::uint32_t)));
    classing.InTheWay = NoFolder;
    classing.Linked = NoFolder;
    TransactionOutcome outcome = TransactionOutcome::CannotWrite;
    if (classing.Slots == nullptr || classing.There == nullptr || classing.Found == nullptr) {
        logCauseText("out of memory");
    } else {
        // Sets every bit of every slot, which must be the value of NoFolder for the slots to read
        // as empty.
        std::memset(classing.Slots, 0xFF, classing.Room * sizeof(std::uint32_t));
        outcome = classify(classing, stopRequested);
    }
    if (outcome == TransactionOutcome::Done) {
        // A folder that is there is not the run's to make or undo; a file there is replaced.
        std::uint32_t kept = 0;
        // Packs the kept targets towards the front in their old order; kept never passes i, so no
        // target is overwritten before it is read. With "data" there as a folder, "data\a.txt"
        // there as a file and "data\b.txt" missing, two remain: the first becomes a ReplacedFile,
        // the second keeps its kind. Names stay put, as targets refer to them by offset.
        for (std::uint32_t i = 0; i < journal.Count; ++i) {
            JournalTarget target = journal.Targets[i];
            if (classing.There[i] == FolderThere) {
                continue;
            }
            if (classing.There[i] == FileThere) {
                target.Kind = TargetKind::ReplacedFile;
            }
            journal.Targets[kept++] = target;
        }
        journal.Count = kept;
    }
    std::free(classing.Slots);
    std::free(classing.There);
    std::free(classing.Found);
    return outcome;
}

// Tells whether an opened item lies where its name says: no reparse point, and a final path that
// is the game folder's with the name added. With listed set the attributes are not asked for and
// stay 0, so the caller must already know from a listing that the item is no link; the path is
// compared either way.
bool inPlace(const FolderTransaction& transaction, platform::Handle item, const char16_t* name,
             std::size_t length, bool listed) {
    std::uint32_t attributes = 0;
    char16_t finalPath[PathRoom] = {};
    return (listed || platform::GetItemAttributes(item, &attributes)) &&
           (attributes & platform::FileAttributeReparsePoint) == 0 &&
           platform::GetItemName(item, finalPath) &&
           namedBelow(transaction.GameFolder.Where, name, length, finalPath);
}

// Opens an item through its held parent, so the folders above it are not looked up by name again.
// The parent has to be held beforehand, by holdWayTo for instance, or the answer is Failed. The
// caller gets a handle to close only with Inside; with any other answer item is null.
Reached openBelow(FolderTransaction& transaction, const char16_t* name, std::size_t length,
                  const platform::ItemRequest& request, platform::Handle* item, bool listed) {
    *item = nullptr;
    std::uint32_t parent = heldParentOf(transaction, name, length);
    if (parent == NoFolder) {
        return Reached::Failed;
    }
    std::size_t leafLength = 0;
    const char16_t* leaf = leafOf(name, length, &leafLength);
    platform::Handle opened = nullptr;
    platform::ItemStatus status = platform::OpenItemAt(transaction.Folders[parent].Handle, leaf,
                                                       leafLength, request, &opened);
    if (status != platform::ItemStatus::Opened) {
        return reachedOf(status);
    }
    // The handle is checked after opening, not the name before it, so what was checked is the very
    // item the caller goes on to use.
    if (!inPlace(transaction, opened, name, length, listed)) {
        platform::CloseHandle(opened);
        return Reached::Elsewhere;
    }
    *item = opened;
    return Reached::Inside;
}

// Makes one new folder in a held parent and holds it. The name must already be in the journal's
// names, since the held entry keeps only its offset; made receives the entry's index, also when
// the outcome is Link.
TransactionOutcome makeHeldFolder(FolderTransaction& transaction, std::uint32_t nameOffset,
                                  std::uint16_t nameLength, bool backup, std::uint32_t* made) {
    const char16_t* name = transaction.Journal.Names + nameOffset;
    std::uint32_t parent = heldParentOf(transaction, name, nameLength);
    std::size_t leafLength = 0;
    const char16_t* leaf = leafOf(name, nameLength, &leafLength);
    // Held as the folders that were there are: without the right to remove it, which would
    // keep anyone else from even listing it (their listing does not share deletion).
    platform::ItemRequest request = HeldFolderRequest;
    // Only a new folder will do: if something has taken the name, the opening fails and the run
    // does not adopt it as its own.
    request.Creation = platform::ItemCreation::New;
    platform::Handle item = nullptr;
    platform::ItemStatus status = parent == NoFolder
                                      ? platform::ItemStatus::Failed
                                      : platform::OpenItemAt(transaction.Folders[parent].Handle,
                                                             leaf, leafLength, request, &item);
    if (status != platform::ItemStatus::Opened) {
        logItemCause(transaction.Folder, name, nameLength,
                     status == platform::ItemStatus::Taken ? " was made by another"
                                                           : " could not be made");
        return TransactionOutcome::CannotWrite;
    }
    // Made where its name says, and still there: a folder swapped for a link the moment it
    // is made would take every file written into it elsewhere.
    std::uint64_t index = 0;
    // The name is opened a second time through the parent and both indexes are compared. A
    // difference means the name now leads to something other than the folder just made.
    std::uint64_t again = 0;
    platform::Handle look = nullptr;
    bool placed = inPlace(transaction, item, name, nameLength) &&
                  platform::GetItemIndex(item, &index) &&
                  platform::OpenItemAt(transaction.Folders[parent].Handle, leaf, leafLength,
                                       LookAtFolder, &look) == platform::ItemStatus::Opened &&
                  platform::GetItemIndex(look, &again) && again == index;
    if (look != nullptr) {
        platform::CloseHandle(look);
    }
    HeldFolder held = {item, nameOffset, nameLength, index, backup};
    *made = keepHeldFolder(transaction, held);
    if (*made == NoFolder) {
        logCauseText("out of memory");
        return TransactionOutcome::CannotWrite;
    }
    if (!placed) {
        // Held all the same, for the undo to leave: nothing is written into it.
        logItemCause(transaction.Folder, name, nameLength, " is a link since it was made");
        return TransactionOutcome::Link;
    }
    return TransactionOutcome::Done;
}

// Holds every folder along a name that is not held yet, from the top down. The folders must exist.
// Those held before a failure stay held, and a later call starts from them.
Reached holdFolder(FolderTransaction& transaction, const char16_t* named, std::size_t length,
                   bool backup) {
    // The names of the folders held go into the journal's names, which may move meanwhile.
    char16_t name[EntryNameRoom] = {};
    if (length >= EntryNameRoom) {
        return Reached::Failed;
    }
    std::memcpy(name, named, length * sizeof(char16_t));
    // The deepest folder on the way that is held; then each one below it.
    std::size_t held = length;
    // Shortens the name a component at a time: with only "data" held, "data\maps\eu" goes from 12
    // to 9 to 4. At 0 it stands for the game folder.
    while (held > 0 && findHeldFolder(transaction, name, held) == NoFolder) {
        --held;
        while (held > 0 && name[held] != u'\\') {
            --held;
        }
    }
    // Nothing on the way is held, not even the game folder, so there is no handle to start from.
    if (findHeldFolder(transaction, name, held) == NoFolder) {
        return Reached::Failed;
    }
    while (held < length) {
        // From held 4 in "data\maps\eu" this starts at 5 and stops at 9, so "maps" is opened in
        // "data" and the next turn starts from 9. Below the game folder itself there is no
        // separator to skip.
        std::size_t next = held == 0 ? 0 : held + 1;
        while (next < length && name[next] != u'\\') {
            ++next;
        }
        std::uint32_t parent = findHeldFolder(transaction, name, held);
        platform::Handle item = nullptr;
        platform::ItemStatus status = platform::OpenItemAt(
            transaction.Folders[parent].Handle, name + (held == 0 ? 0 : held + 1),
            next - (held == 0 ? 0 : held + 1), HeldFolderRequest, &item);
        if (status != platform::ItemStatus::Opened) {
            return reachedOf(status);
        }
        // Itself no link, on the game folder's volume, its final path its name's.
        platform::ItemWhereabouts where = {};
        std::uint64_t index = 0;
        std::uint32_t offset = 0;
        bool placed = platform::GetItemFinalPath(item, &where) &&
                      (where.Attributes & platform::FileAttributeReparsePoint) == 0 &&
                      where.Volume == transaction.GameFolder.Where.Volume &&
                      namedBelow(transaction.GameFolder.Where, name, next, where.FinalPath);
        // placed separates the two refusals: a folder that lies elsewhere gives Elsewhere, which
        // classify reports as a link, while a missing index or no room for the name gives Failed.
        if (!placed || !platform::GetItemIndex(item, &index) ||
            !appendJournalName(transaction.Journal, name, next, &offset)) {
            platform::CloseHandle(item);
            return placed ? Reached::Failed : Reached::Elsewhere;
        }
        HeldFolder kept = {item, offset, static_cast<std::uint16_t>(next), index, backup};
        if (keepHeldFolder(transaction, kept) == NoFolder) {
            return Reached::Failed;
        }
        held = next;
    }
    return Reached::Inside;
}

// Holds the folders above an item but not the item. For "data\a.txt" the part before the leaf is 5
// units, 4 without its separator; for "a.txt" it is 0, which asks only that the game folder be
// held.
Reached holdWayTo(FolderTransaction& transaction, const char16_t* name, std::size_t length) {
    std::size_t leafLength = 0;
    leafOf(name, length, &leafLength);
    std::size_t folder = length - leafLength;
    return holdFolder(transaction, name, folder > 0 ? folder - 1 : 0, false);
}

// Verifies that the paths still lead to the folders the run holds. The game folder is reached by a
// second walk from the root, the others by name through their held parents. The first mismatch
// ends the check with Link.
TransactionOutcome checkHeldFolders(FolderTransaction& transaction) {
    // Half the path's room is enough: each component takes at least one unit and a separator.
    platform::Handle way[platform::PathBufferSize / 2] = {};
    std::uint32_t wayCount = 0;
    ItemReference again = {};
    std::uint64_t index = 0;
    bool same = walkTo(transaction.Folder, way, &wayCount, again) == TransactionOutcome::Done &&
                platform::GetItemIndex(again.Handle, &index) &&
                index == transaction.Folders[0].Index;
    // The second walk's handles serve the comparison alone and are closed whatever it found; the
    // run's own stay open.
    if (again.Handle != nullptr) {
        platform::CloseHandle(again.Handle);
    }
    closeWay(way, wayCount);
    if (!same) {
        logPathCause(transaction.Folder, " is no longer the folder the run held");
        return TransactionOutcome::Link;
    }
    // Starts at 1, as entry 0 is the game folder compared above. Entries without a handle hold
    // nothing to compare.
    for (std::uint32_t i = 1; i < transaction.FolderCount; ++i) {
        const HeldFolder& folder = transaction.Folders[i];
        if (folder.Handle == nullptr) {
            continue;
        }
        const char16_t* name = transaction.Journal.Names + folder.NameOffset;
        std::uint32_t parent = heldParentOf(transaction, name, folder.NameLength);
        std::size_t leafLength = 0;
        const char16_t* leaf = leafOf(name, folder.NameLength, &leafLength);
        platform::Handle look = nullptr;
        std::uint64_t found = 0;
        bool there = parent != NoFolder &&
                     platform::OpenItemAt(transaction.Folders[parent].Handle, leaf, leafLength,
                                          LookAtFolder, &look) == platform::ItemStatus::Opened &&
                     platform::GetItemIndex(look, &found) && found == folder.Index;
        if (look != nullptr) {
            platform::CloseHandle(look);
        }
        if (!there) {
            logItemCause(transaction.Folder, name, folder.NameLength,
                         " is no longer the folder the run held");
            return TransactionOutcome::Link;
        }
    }
    return TransactionOutcome::Done;
}

// Removes a folder the run held, if it is still the same one. The entry and its name are copied
// first because both are needed after the entry is dropped.
void removeHeldFolder(FolderTransaction& transaction, std::uint32_t folder) {
    const HeldFolder held = transaction.Folders[folder];
    char16_t name[EntryNameRoom] = {};
    std::memcpy(name, transaction.Journal.Names + held.NameOffset,
                held.NameLength * sizeof(char16_t));
    // The hold goes first: it was opened without the right to remove the folder, so the folder is
    // opened again below with a request that has it.
    dropHeldFolder(transaction, folder);
    platform::Handle item = nullptr;
    std::uint64_t index = 0;
    if (openBelow(transaction, name, held.NameLength, RemovedFolder, &item) == Reached::Inside) {
        // With the hold gone another folder may have taken the name; a different index means it is
        // left alone. Failures are passed over silently, and the folder then stays.
        if (platform::GetItemIndex(item, &index) && index == held.Index) {
            platform::RemoveOpenedItem(item);
        }
        platform::CloseHandle(item);
    }
}
