#include "extract/patch_journal.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/case_fold.h"
#include "core/landing_rules.h"
#include "core/sha256.h"
#include "extract/backup_removal.h"
#include "extract/folder_guard.h"
#include "extract/game_folder_paths.h"
#include "extract/held_folders.h"
#include "extract/journal_format.h"
#include "extract/journal_records.h"
#include "extract/patch_targets.h"
#include "extract/run_record.h"
#include "extract/transaction_log.h"
#include "platform/platform.h"

namespace {

using platform::ItemCreation;
using platform::ItemRequest;
using platform::ItemType;

// Only the journal's own run reads or writes it while it lives. The run that writes it
// and a later run that takes it over rewrite its progress room in place.
constexpr ItemRequest NewJournal = {ItemType::File,
                                    ItemCreation::New,
                                    platform::GenericRead | platform::GenericWrite |
                                        platform::AccessDelete,
                                    platform::FileShareNone,
                                    0,
                                    0};
constexpr ItemRequest TakenJournal = {ItemType::File,
                                      ItemCreation::Existing,
                                      platform::GenericRead | platform::GenericWrite |
                                          platform::AccessDelete,
                                      platform::FileShareNone,
                                      0,
                                      0};
constexpr ItemRequest Attributes = {ItemType::File,
                                    ItemCreation::Existing,
                                    platform::ItemReadAttributes | platform::ItemWriteAttributes,
                                    platform::FileShareAll,
                                    0,
                                    0};
const char16_t* targetName(const FolderTransaction& transaction, std::uint32_t index) {
    return transaction.Journal.Names + transaction.Journal.Targets[index].NameOffset;
}

bool endsWith(const char16_t* name, std::size_t length, const char16_t* suffix) {
    std::size_t suffixLength = wideLength(suffix, 8);
    return length >= suffixLength && sameFolded(name + length - suffixLength, suffix, suffixLength);
}

// Lifts a read-only mark through the handle, which the run holds with the right to.
int lifted(platform::Handle file, std::uint32_t attributes) {
    std::uint32_t unmarked = attributes & ~platform::FileAttributeReadOnly;
    return platform::SetItemBasics(file, 0,
                                   unmarked != 0 ? unmarked : platform::FileAttributeNormal);
}

// Removes a file the run opened itself, and makes sure it is gone: Wine says a delete
// by handle succeeded even when it removed nothing.
bool removeOpened(FolderTransaction& transaction, platform::Handle file, const char16_t* name,
                  std::size_t length) {
    std::uint32_t attributes = 0;
    bool removed =
        platform::GetItemAttributes(file, &attributes) &&
        ((attributes & platform::FileAttributeReadOnly) == 0 || lifted(file, attributes)) &&
        platform::RemoveOpenedItem(file);
    platform::CloseHandle(file);
    platform::Handle look = nullptr;
    Reached after = openBelow(transaction, name, length, LookAtFile, &look);
    if (look != nullptr) {
        platform::CloseHandle(look);
    }
    return removed && after == Reached::Missing;
}

// The run's record at the given stage.
int recordStage(const FolderTransaction& transaction, RunStage stage, const unsigned char* digest,
                std::uint64_t headSize) {
    RunRecord record = {};
    record.Stage = stage;
    record.Tag = transaction.Journal.Tag;
    record.HeadSize = headSize;
    std::memcpy(record.HeadDigest, digest, Sha256DigestSize);
    if (!writeRunRecord(transaction.Folder, record)) {
        logCauseError("the run's record could not be written: error ");
        return 0;
    }
    return 1;
}

int settle(const FolderTransaction& transaction) {
    const unsigned char none[Sha256DigestSize] = {};
    return recordStage(transaction, RunStage::Settled, none, 0);
}

// Notes the journal's Moved, UndoBegun and Undone over the older of its two slots;
// flushed when asked. The file never grows: a disk filled since takes nothing from it.
int noteProgress(FolderTransaction& transaction, bool flush) {
    PatchJournal& journal = transaction.Journal;
    JournalNote note = {journal.Notes + 1, journal.Moved, journal.UndoBegun, journal.Undone};
    unsigned char slot[JournalSlotSize] = {};
    encodeProgressSlot(note, slot);
    platform::Handle file = journal.File;
    if (file == nullptr ||
        platform::WriteFileAt(file, journal.HeadSize + progressSlotOffset(note.Sequence), slot,
                              sizeof slot) != sizeof slot ||
        (flush && !platform::FlushFileBuffers(file))) {
        logCauseError("the journal could not be written: error ");
        return 0;
    }
    journal.Notes = note.Sequence;
    return 1;
}

void closeJournalFile(FolderTransaction& transaction, bool remove) {
    platform::Handle& file = transaction.Journal.File;
    if (file != nullptr) {
        if (remove) {
            platform::RemoveOpenedItem(file);
        }
        platform::CloseHandle(file);
        file = nullptr;
    }
}

// Writes the journal's head and its progress room in one write into a file made new for
// it, flushed, and keeps the file held: every note after it is written in that room, so
// nothing the undo writes needs room on the disk. The record says Starting before the
// file exists and Live once it is whole, so a run killed in between left nothing but an
// unfinished journal.
int writeJournal(FolderTransaction& transaction) {
    PatchJournal& journal = transaction.Journal;
    std::uint64_t size = 0;
    unsigned char* head = encodeJournalHead(journal, &size);
    unsigned char* bytes =
        head == nullptr
            ? nullptr
            : static_cast<unsigned char*>(std::realloc(head, size + JournalProgressRoom));
    if (bytes == nullptr) {
        std::free(head);
        logCauseText("out of memory");
        return 0;
    }
    head = bytes;
    journal.HeadSize = size;
    journal.Notes = 0;
    const JournalNote made = {0, journal.Moved, journal.UndoBegun, journal.Undone};
    encodeProgressRoom(made, head + size);
    char16_t name[OwnNameRoom] = {};
    std::size_t length = ownName(transaction.Journal.Tag, OwnItem::Journal, name);
    unsigned char digest[Sha256DigestSize] = {};
    sha256Of(head, static_cast<std::size_t>(size), digest);
    int written = recordStage(transaction, RunStage::Starting, digest, size);
    platform::Handle file = nullptr;
    if (written && platform::OpenItemAt(transaction.GameFolder.Handle, name, length, NewJournal,
                                        &file) != platform::ItemStatus::Opened) {
        logItemError(transaction.Folder, name, length, " could not be made: error ");
        written = 0;
    }
    std::size_t whole = static_cast<std::size_t>(size) + JournalProgressRoom;
    if (written &&
        (platform::WriteFile(file, head, whole) != whole || !platform::FlushFileBuffers(file))) {
        logItemError(transaction.Folder, name, length, " could not be written: error ");
        written = 0;
    }
    written = written && recordStage(transaction, RunStage::Live, digest, size);
    std::free(head);
    if (written) {
        transaction.Journal.File = file;
        return 1;
    }
    if (file != nullptr) {
        platform::RemoveOpenedItem(file);
        platform::CloseHandle(file);
    }
    removeRunRecord(transaction.Folder);
    return 0;
}

// The name below the game folder of target index's copy in the backup.
std::size_t backupCopyName(std::uint32_t tag, std::uint32_t index, char16_t* name) {
    std::size_t length = ownName(tag, OwnItem::Backup, name);
    name[length++] = u'\\';
    length += backupFolderName(index, name + length);
    name[length++] = u'\\';
    length += backupFileName(index, name + length);
    return length;
}

// Holds the backup's root (made new when making).
std::uint32_t backupRootFor(FolderTransaction& transaction, bool making) {
    if (transaction.BackupRoot == NoFolder) {
        char16_t name[OwnNameRoom] = {};
        std::size_t length = ownName(transaction.Journal.Tag, OwnItem::Backup, name);
        transaction.BackupRoot = holdBackupFolder(transaction, name, length, making);
    }
    return transaction.BackupRoot;
}

// Holds the backup's folder of target index's copy, and its root first.
std::uint32_t backupFolderFor(FolderTransaction& transaction, std::uint32_t index, bool making) {
    if (backupRootFor(transaction, making) == NoFolder) {
        return NoFolder;
    }
    char16_t name[OwnNameRoom + 24] = {};
    std::size_t rootLength = ownName(transaction.Journal.Tag, OwnItem::Backup, name);
    std::size_t length = rootLength;
    name[length++] = u'\\';
    length += backupFolderName(index, name + length);
    return holdBackupFolder(transaction, name, length, making);
}

// Opens target index's old file once in its held folder: the one handle is checked (its
// final path; its folder's listing said it is no link), the running-image test is made on
// it, and it is moved through it.
TransactionOutcome setAside(FolderTransaction& transaction, std::uint32_t index,
                            std::uint32_t backup) {
    const JournalTarget& target = transaction.Journal.Targets[index];
    const char16_t* name = targetName(transaction, index);
    std::size_t length = target.NameLength;
    // A running program's image can be renamed but not written: moving the game's own
    // program aside would let the patch finish around a game that keeps its old code. So
    // a program or library is opened for writing too; only those, which keeps the test to
    // one a program. A read-only mark would refuse the writer whatever runs, so it is
    // lifted for the test and put back after it.
    bool image = endsWith(name, length, u".exe") || endsWith(name, length, u".dll");
    ItemRequest request = RemovedFile;
    request.Access |= image ? platform::ItemWriteData : 0;
    platform::Handle file = nullptr;
    Reached reached = openBelow(transaction, name, length, request, &file, true);
    if (reached == Reached::Denied && image) {
        reached = openBelow(transaction, name, length, RemovedFile, &file, true);
        std::uint32_t attributes = 0;
        if (reached == Reached::Inside && platform::GetItemAttributes(file, &attributes) &&
            (attributes & platform::FileAttributeReadOnly) != 0 && lifted(file, attributes)) {
            std::size_t leafLength = 0;
            const char16_t* leaf = leafOf(name, length, &leafLength);
            ItemRequest writer = {ItemType::File,
                                  ItemCreation::Existing,
                                  platform::ItemWriteData,
                                  platform::FileShareAll,
                                  0,
                                  0};
            platform::Handle test = nullptr;
            platform::ItemStatus status = platform::OpenItemAt(
                transaction.Folders[heldParentOf(transaction, name, length)].Handle, leaf,
                leafLength, writer, &test);
            if (test != nullptr) {
                platform::CloseHandle(test);
            }
            platform::SetItemBasics(file, 0, attributes);
            if (status != platform::ItemStatus::Opened) {
                platform::CloseHandle(file);
                reached = Reached::InUse;
            }
        } else if (reached == Reached::Inside) {
            platform::CloseHandle(file);
            reached = Reached::Denied;
        }
    }
    if (reached != Reached::Inside) {
        // By what the open found, in Reached's order: why, and what the run's end is.
        struct Refusal {
            const char* Why;
            TransactionOutcome Outcome;
        };
        static const Refusal refusals[] = {
            {"", TransactionOutcome::Done},
            {" went away", TransactionOutcome::CannotWrite},
            {" is a folder where the patch has a file", TransactionOutcome::InTheWay},
            {" is in use by another program, or running", TransactionOutcome::InUse},
            {" could not be opened: error ", TransactionOutcome::CannotWrite},
            {" could not be opened: error ", TransactionOutcome::CannotWrite},
            {" is a link", TransactionOutcome::Link},
            {" could not be opened: error ", TransactionOutcome::CannotWrite},
        };
        const Refusal& refusal = refusals[static_cast<int>(reached)];
        logItemError(transaction.Folder, name, length, refusal.Why);
        return refusal.Outcome;
    }
    char16_t leaf[16] = {};
    std::size_t leafLength = backupFileName(index, leaf);
    char16_t copy[OwnNameRoom + 24] = {};
    std::size_t copyLength = backupCopyName(transaction.Journal.Tag, index, copy);
    if (!platform::RenameItem(file, transaction.Folders[backup].Handle, leaf, leafLength, 0)) {
        logItemError(transaction.Folder, name, length, " could not be moved aside: error ");
        platform::CloseHandle(file);
        return TransactionOutcome::CannotWrite;
    }
    // Wine moves by names: a backup folder renamed away from outside and replaced by a link
    // would take the file elsewhere. It comes back at once. The move left the handle's
    // item what it was, so only its final path is asked.
    if (!inPlace(transaction, file, copy, copyLength, true)) {
        logItemCause(transaction.Folder, copy, copyLength, " is not where its name says");
        std::size_t nameLeafLength = 0;
        const char16_t* nameLeaf = leafOf(name, length, &nameLeafLength);
        platform::RenameItem(file,
                             transaction.Folders[heldParentOf(transaction, name, length)].Handle,
                             nameLeaf, nameLeafLength, 0);
        platform::CloseHandle(file);
        return TransactionOutcome::Link;
    }
    platform::CloseHandle(file);
    return TransactionOutcome::Done;
}

// Whether target index was moved aside for certain, by the run's own count.
bool surelyMoved(const FolderTransaction& transaction, std::uint32_t index) {
    return index < transaction.Journal.Moved;
}

// Whether the item at target index's name was never moved: whatever is there, the run's
// moves put what they move in the backup (a link it refused to move stays where it was).
bool stillThere(FolderTransaction& transaction, const char16_t* name, std::size_t length) {
    if (holdWayTo(transaction, name, length) != Reached::Inside) {
        return false;
    }
    platform::Handle look = nullptr;
    Reached reached = openBelow(transaction, name, length, LookAtFile, &look);
    if (look != nullptr) {
        platform::CloseHandle(look);
    }
    return reached == Reached::Inside || reached == Reached::Elsewhere;
}

// A folder the run made is removed as the very folder it held; one an earlier run made,
// opened again itself. One that is not empty holds something of the player's own, and
// stays; one that became a link is not the run's any more, and stays too.
bool undoFolder(FolderTransaction& transaction, const char16_t* name, std::size_t length) {
    if (holdFolder(transaction, name, length, false) == Reached::Inside) {
        removeHeldFolder(transaction, findHeldFolder(transaction, name, length));
    }
    return true;
}

// A file the run wrote is removed. One that became a link itself since is not the
// run's any more and stays; one whose name leads elsewhere without being a link (under
// Wine, its folder renamed away from outside) cannot be removed for certain.
bool undoNewFile(FolderTransaction& transaction, const char16_t* name, std::size_t length) {
    Reached way = holdWayTo(transaction, name, length);
    if (way == Reached::Missing || way == Reached::Elsewhere) {
        return true;
    }
    std::uint32_t parent = heldParentOf(transaction, name, length);
    if (way != Reached::Inside || parent == NoFolder) {
        logItemCause(transaction.Folder, name, length, " could not be reached");
        return false;
    }
    std::size_t leafLength = 0;
    const char16_t* leaf = leafOf(name, length, &leafLength);
    platform::Handle file = nullptr;
    platform::ItemStatus status = platform::OpenItemAt(transaction.Folders[parent].Handle, leaf,
                                                       leafLength, RemovedFile, &file);
    if (status == platform::ItemStatus::Missing) {
        return true;
    }
    if (status != platform::ItemStatus::Opened) {
        logItemError(transaction.Folder, name, length, " could not be opened: error ");
        return false;
    }
    std::uint32_t attributes = 0;
    if (platform::GetItemAttributes(file, &attributes) &&
        (attributes & platform::FileAttributeReparsePoint) != 0) {
        platform::CloseHandle(file);
        return true;
    }
    if (!inPlace(transaction, file, name, length)) {
        platform::CloseHandle(file);
        logItemCause(transaction.Folder, name, length, " is not where its name says");
        return false;
    }
    if (!removeOpened(transaction, file, name, length)) {
        logItemCause(transaction.Folder, name, length, " could not be removed");
        return false;
    }
    return true;
}

// The old file comes back from the backup itself, in one move that replaces the new one,
// and only into the folder its name says: a link at either end would move another
// folder's file. Nothing is removed before what takes its place is there.
bool undoReplaced(FolderTransaction& transaction, std::uint32_t index, const char16_t* name,
                  std::size_t length) {
    char16_t copy[OwnNameRoom + 24] = {};
    std::size_t copyLength = backupCopyName(transaction.Journal.Tag, index, copy);
    std::uint32_t backup = backupFolderFor(transaction, index, false);
    platform::Handle file = nullptr;
    Reached reached = backup == NoFolder
                          ? Reached::Missing
                          : openBelow(transaction, copy, copyLength, RemovedFile, &file);
    if (reached == Reached::Missing) {
        // Never moved, when the count does not say it was and the old file is where it
        // was; anything else is a copy lost.
        if (!surelyMoved(transaction, index) && stillThere(transaction, name, length)) {
            return true;
        }
        logItemCause(transaction.Folder, copy, copyLength, " is missing from the backup");
        return false;
    }
    if (reached != Reached::Inside) {
        logItemCause(transaction.Folder, copy, copyLength, " is not where its name says");
        return false;
    }
    std::uint32_t parent = holdWayTo(transaction, name, length) == Reached::Inside
                               ? heldParentOf(transaction, name, length)
                               : NoFolder;
    platform::Handle there = nullptr;
    Reached taken = parent == NoFolder ? Reached::Failed
                                       : openBelow(transaction, name, length, Attributes, &there);
    std::uint32_t attributes = 0;
    if (taken == Reached::Inside && platform::GetItemAttributes(there, &attributes) &&
        (attributes & platform::FileAttributeReadOnly) != 0) {
        lifted(there, attributes);
    }
    if (there != nullptr) {
        platform::CloseHandle(there);
    }
    std::size_t leafLength = 0;
    const char16_t* leaf = leafOf(name, length, &leafLength);
    bool back = (taken == Reached::Inside || taken == Reached::Missing) &&
                platform::RenameItem(file, transaction.Folders[parent].Handle, leaf, leafLength, 1);
    if (!back) {
        logItemError(transaction.Folder, name, length, " could not be put back: error ");
        platform::CloseHandle(file);
        return false;
    }
    bool placed = inPlace(transaction, file, name, length);
    platform::CloseHandle(file);
    if (!placed) {
        logItemCause(transaction.Folder, name, length, " is not where its name says");
        return false;
    }
    // Flushed once a backup folder's worth: what a power cut can take of the notes is no
    // more than countUnnotedPutBacks looks for.
    transaction.Journal.Undone = index;
    return noteProgress(transaction, (transaction.Journal.Notes + 1) % BackupFolderRoom == 0) != 0;
}

// Puts one target back as the journal found it; true when it is.
bool undoTarget(FolderTransaction& transaction, std::uint32_t index) {
    const JournalTarget& target = transaction.Journal.Targets[index];
    // The names of what the undo holds go into the journal's names, which may move.
    char16_t name[EntryNameRoom] = {};
    std::size_t length = target.NameLength;
    std::memcpy(name, targetName(transaction, index), length * sizeof(char16_t));
    switch (target.Kind) {
    case TargetKind::NewFolder:
        return undoFolder(transaction, name, length);
    case TargetKind::NewFile:
        return undoNewFile(transaction, name, length);
    default:
        return undoReplaced(transaction, index, name, length);
    }
}

// What is at target index's copy in the backup, whose name it gives.
Reached lookAtCopy(FolderTransaction& transaction, std::uint32_t index, char16_t* copy,
                   std::size_t* copyLength) {
    *copyLength = backupCopyName(transaction.Journal.Tag, index, copy);
    platform::Handle look = nullptr;
    Reached reached = backupFolderFor(transaction, index, false) == NoFolder
                          ? Reached::Missing
                          : openBelow(transaction, copy, *copyLength, LookAtFile, &look);
    if (look != nullptr) {
        platform::CloseHandle(look);
    }
    return reached;
}

// Before anything is put back: every copy the run surely moved is in the backup.
// One missing would leave the folder mixed whatever else is undone.
bool everyCopyThere(FolderTransaction& transaction) {
    const PatchJournal& journal = transaction.Journal;
    for (std::uint32_t i = 0; i < journal.Count && i < journal.Undone; ++i) {
        if (journal.Targets[i].Kind != TargetKind::ReplacedFile || !surelyMoved(transaction, i)) {
            continue;
        }
        char16_t copy[OwnNameRoom + 24] = {};
        std::size_t copyLength = 0;
        if (lookAtCopy(transaction, i, copy, &copyLength) != Reached::Inside) {
            logItemCause(transaction.Folder, copy, copyLength, " is missing from the backup");
            return false;
        }
    }
    return true;
}

// A note the disk had not kept when the power went may lag the put-backs: each is
// written after its move, in the undo's order, and flushed once a backup folder's worth.
// What the latest note kept leaves out is at most that many replaced files just below it,
// whose copies are gone from the backup and whose names hold a file again; they are
// counted as put back, up to the first still in the backup. Before the undo has begun a
// copy missing is a copy lost, and so is one past that reach: nothing more is counted.
void countUnnotedPutBacks(FolderTransaction& transaction) {
    PatchJournal& journal = transaction.Journal;
    std::uint32_t reach = BackupFolderRoom;
    for (std::uint32_t i = journal.Undone; journal.UndoBegun && reach > 0 && i-- > 0;) {
        if (journal.Targets[i].Kind != TargetKind::ReplacedFile) {
            continue;
        }
        --reach;
        // Holding the way to a name adds to the journal's names, which may move.
        char16_t name[EntryNameRoom] = {};
        std::size_t length = journal.Targets[i].NameLength;
        std::memcpy(name, targetName(transaction, i), length * sizeof(char16_t));
        char16_t copy[OwnNameRoom + 24] = {};
        std::size_t copyLength = 0;
        if (lookAtCopy(transaction, i, copy, &copyLength) != Reached::Missing ||
            !stillThere(transaction, name, length)) {
            return;
        }
        journal.Undone = i;
    }
}

// A name read back from a journal must be one the list pass could have made: one
// that lands as it is, with no stream, so that the path made of it lies below the
// game folder.
bool landsBelowGameFolder(const char16_t* name, std::uint16_t length) {
    char16_t stored[EntryNameRoom] = {};
    char16_t landed[EntryNameRoom] = {};
    std::memcpy(stored, name, length * sizeof(char16_t));
    if (landingName(stored, landed) != length ||
        std::memcmp(stored, landed, length * sizeof(char16_t)) != 0) {
        return false;
    }
    for (std::uint16_t i = 0; i < length; ++i) {
        if (stored[i] == u':' || stored[i] < 0x20) {
            return false;
        }
    }
    return true;
}

enum class JournalReading { Taken, Missing, Held, Foreign };

// Takes the journal a Live record names into the transaction, if its head is the one
// the record's digest is of and every name in it lands below the folder.
JournalReading takeRecordedJournal(FolderTransaction& transaction, const RunRecord& record) {
    char16_t name[OwnNameRoom] = {};
    std::size_t length = ownName(record.Tag, OwnItem::Journal, name);
    platform::Handle file = nullptr;
    Reached reached = openBelow(transaction, name, length, TakenJournal, &file);
    if (reached == Reached::Missing) {
        return JournalReading::Missing;
    }
    if (reached == Reached::InUse) {
        return JournalReading::Held;
    }
    if (reached != Reached::Inside) {
        return JournalReading::Foreign;
    }
    std::uint64_t size = 0;
    unsigned char* bytes = nullptr;
    bool matches = platform::GetFileSizeEx(file, &size) && record.HeadSize <= LargestJournal &&
                   size == record.HeadSize + JournalProgressRoom;
    if (matches) {
        bytes = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
        matches = bytes != nullptr &&
                  platform::ReadFileAt(file, 0, bytes, static_cast<std::size_t>(size)) == size;
    }
    unsigned char digest[Sha256DigestSize] = {};
    if (matches) {
        sha256Of(bytes, static_cast<std::size_t>(record.HeadSize), digest);
        matches = std::memcmp(digest, record.HeadDigest, Sha256DigestSize) == 0;
    }
    PatchJournal& journal = transaction.Journal;
    std::uint32_t tag = 0;
    matches = matches &&
              decodeJournalHead(journal, bytes, record.HeadSize, &tag) == JournalDecoding::Whole &&
              tag == record.Tag;
    for (std::uint32_t i = 0; matches && i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        matches = landsBelowGameFolder(journal.Names + target.NameOffset, target.NameLength);
    }
    JournalNote note = {};
    matches = matches && decodeProgressRoom(bytes + record.HeadSize, &note) &&
              note.Moved <= journal.Count && note.PutBack <= journal.Count;
    std::free(bytes);
    journal.Moved = note.Moved;
    journal.Undone = note.PutBack;
    journal.UndoBegun = note.UndoBegun;
    journal.HeadSize = record.HeadSize;
    journal.Notes = note.Sequence;
    if (!matches) {
        platform::CloseHandle(file);
        releaseJournal(journal);
        return JournalReading::Foreign;
    }
    journal.Tag = tag;
    journal.File = file;
    journal.Written = 1;
    return JournalReading::Taken;
}

// Removes the journal of the run tagged so, if it is there and where its name says.
void removeJournalOf(FolderTransaction& transaction, std::uint32_t tag) {
    char16_t name[OwnNameRoom] = {};
    std::size_t length = ownName(tag, OwnItem::Journal, name);
    platform::Handle file = nullptr;
    if (openBelow(transaction, name, length, RemovedFile, &file) == Reached::Inside) {
        removeOpened(transaction, file, name, length);
    }
}

// Clears what a settled run left: its journal, its backup, then its record.
void clearSettledRun(FolderTransaction& transaction, std::uint32_t tag) {
    removeJournalOf(transaction, tag);
    if (removeBackupOf(transaction, tag)) {
        removeRunRecord(transaction.Folder);
    }
}

// What an earlier run's journal made the transaction hold goes before the run's own
// journal is listed: the held folders' names are in the journal's memory.
void forgetEarlierRun(FolderTransaction& transaction) {
    closeJournalFile(transaction, false);
    for (std::uint32_t i = transaction.FolderCount; i-- > 1;) {
        dropHeldFolder(transaction, i);
    }
    transaction.FolderCount = transaction.FolderCount > 0 ? 1 : 0;
    transaction.BackupRoot = NoFolder;
    releaseJournal(transaction.Journal);
}

} // namespace

TransactionOutcome setOldFilesAside(FolderTransaction& transaction, StopTest stopRequested) {
    PatchJournal& journal = transaction.Journal;
    if (!platform::GenerateRandom(&journal.Tag, sizeof journal.Tag)) {
        logCauseText("no random tag could be had");
        return TransactionOutcome::CannotWrite;
    }
    // Made new: a folder of that name that was there is not the run's own.
    std::uint32_t root = backupRootFor(transaction, true);
    if (root == NoFolder) {
        return TransactionOutcome::CannotWrite;
    }
    journal.Moved = 0;
    journal.Undone = journal.Count;
    journal.UndoBegun = 0;
    if (!writeJournal(transaction)) {
        // Nothing has moved: the run ends here, and the backup's root it made goes.
        removeHeldFolder(transaction, root);
        transaction.BackupRoot = NoFolder;
        return TransactionOutcome::CannotWrite;
    }
    journal.Written = 1;
    platform::markPhase(platform::Phase::JournalWritten);
    std::uint32_t madeFolder = 0xFFFFFFFFu;
    std::uint32_t backup = NoFolder;
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        if (journal.Targets[i].Kind != TargetKind::ReplacedFile) {
            continue;
        }
        if (stopRequested()) {
            return TransactionOutcome::Stopped;
        }
        if (i / BackupFolderRoom != madeFolder) {
            // A folder's worth of moves is noted at once: what the count leaves out
            // is told apart by where its file is.
            if (madeFolder != 0xFFFFFFFFu && !noteProgress(transaction, false)) {
                return TransactionOutcome::CannotWrite;
            }
            madeFolder = i / BackupFolderRoom;
            backup = backupFolderFor(transaction, i, true);
            if (backup == NoFolder) {
                return TransactionOutcome::CannotWrite;
            }
        }
        // A file another program holds, or a running program's image, cannot be
        // moved: found here, before a single game file has changed.
        TransactionOutcome moved = setAside(transaction, i, backup);
        if (moved != TransactionOutcome::Done) {
            return moved;
        }
        journal.Moved = i + 1;
    }
    // From here every old file is surely in the backup: one missing later is lost.
    journal.Moved = journal.Count;
    if (!noteProgress(transaction, true)) {
        return TransactionOutcome::CannotWrite;
    }
    platform::markPhase(platform::Phase::MovedAside);
    return TransactionOutcome::Done;
}

TransactionOutcome rollBack(FolderTransaction& transaction) {
    PatchJournal& journal = transaction.Journal;
    if (!journal.Written) {
        return TransactionOutcome::Done;
    }
    if (!everyCopyThere(transaction)) {
        return TransactionOutcome::NotRestored;
    }
    // On the disk before anything is put back, with the exact count of the moves: from
    // here a later run knows the undo's notes may lag the put-backs (countUnnotedPutBacks).
    if (!journal.UndoBegun) {
        journal.UndoBegun = 1;
        if (!noteProgress(transaction, true)) {
            return TransactionOutcome::NotRestored;
        }
    }
    std::uint32_t from = journal.Undone < journal.Count ? journal.Undone : journal.Count;
    for (std::uint32_t i = from; i > 0; --i) {
        if (!undoTarget(transaction, i - 1)) {
            // The journal, its record and the backup stay for the next run.
            return TransactionOutcome::NotRestored;
        }
        journal.Undone = i - 1;
    }
    if (!settle(transaction)) {
        return TransactionOutcome::NotRestored;
    }
    closeJournalFile(transaction, true);
    journal.Written = 0;
    clearSettledRun(transaction, journal.Tag);
    return TransactionOutcome::Done;
}

TransactionOutcome commitRun(FolderTransaction& transaction) {
    // The record settles the run: from here a journal or backup left is only to be removed.
    if (!settle(transaction)) {
        return TransactionOutcome::CannotWrite;
    }
    closeJournalFile(transaction, true);
    transaction.Journal.Written = 0;
    return TransactionOutcome::Done;
}

TransactionOutcome recoverEarlierRun(FolderTransaction& transaction) {
    RunRecord record = {};
    switch (readRunRecord(transaction.Folder, &record)) {
    case RecordReading::None:
        // No run of this folder left anything: whatever looks like a journal here
        // is not one of ours, and is left alone.
        return TransactionOutcome::Done;
    case RecordReading::Unreadable:
        logCauseText("an earlier run's record cannot be read");
        return TransactionOutcome::NotRestored;
    case RecordReading::Found:
        break;
    }
    TransactionOutcome outcome = TransactionOutcome::Done;
    transaction.Journal.Tag = record.Tag;
    if (record.Stage == RunStage::Settled) {
        clearSettledRun(transaction, record.Tag);
    } else if (record.Stage == RunStage::Starting) {
        // Nothing moved: what the run made is its unfinished journal and an empty
        // backup folder.
        removeJournalOf(transaction, record.Tag);
        char16_t name[OwnNameRoom] = {};
        std::size_t length = ownName(record.Tag, OwnItem::Backup, name);
        platform::Handle folder = nullptr;
        if (openBelow(transaction, name, length, RemovedFolder, &folder) == Reached::Inside) {
            platform::RemoveOpenedItem(folder);
            platform::CloseHandle(folder);
        }
        if (!removeRunRecord(transaction.Folder)) {
            logCauseText("an earlier run's record could not be removed");
            outcome = TransactionOutcome::NotRestored;
        }
    } else {
        char16_t name[OwnNameRoom] = {};
        std::size_t length = ownName(record.Tag, OwnItem::Journal, name);
        JournalReading reading = takeRecordedJournal(transaction, record);
        switch (reading) {
        case JournalReading::Taken:
            countUnnotedPutBacks(transaction);
            outcome = rollBack(transaction);
            if (outcome != TransactionOutcome::Done) {
                logCauseText("an earlier run could not be undone");
            }
            break;
        default: {
            static const char* const why[] = {"", " is gone", " is held by another program",
                                              " is not the journal its record names"};
            logItemCause(transaction.Folder, name, length, why[static_cast<int>(reading)]);
            outcome = TransactionOutcome::NotRestored;
            break;
        }
        }
    }
    forgetEarlierRun(transaction);
    return outcome;
}
