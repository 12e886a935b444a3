// The game folder as one transaction. It is made from the canonical folder, passed by
// parameter from the driver to the worker while it runs and back, and holds all a run
// needs of the folder: the lock that keeps every other run off it, the run's record in
// the registry, the journal of what the run writes, the backup of the files it
// replaces, and the folders it holds. Every item below the game folder is reached
// through the handle of a folder the run holds, opened and checked once: nothing is
// looked up again by a full path after its check.
//
// Its steps: prepare (an earlier run's leftovers recovered, every entry listed, the
// folders on the way held, the room, the journal, the old files set aside), commit,
// roll back; and the backup's removal once committed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/item_place.h"
#include "core/run_end.h"
#include "extract/entry_headers.h"
#include "package/archive_check.h"
#include "platform/platform.h"

// One file or folder that the patch writes, as its journal records it.
enum class TargetKind : unsigned char { NewFile = 1, ReplacedFile = 2, NewFolder = 3 };

struct JournalTarget {
    // The path below the game folder, in PatchJournal::Names (UTF-16 units).
    std::uint32_t NameOffset;
    std::uint16_t NameLength;
    TargetKind Kind;
    // Unpacked bytes of a file, for the room it needs.
    std::uint64_t Size;
};

// What the run will write, in the order it writes it: folders before what they
// hold. Replaced files are moved aside under backup names marked with Tag.
struct PatchJournal {
    JournalTarget* Targets;
    std::uint32_t Count;
    std::uint32_t Room;
    char16_t* Names;
    std::uint32_t NamesUsed;
    std::uint32_t NamesRoom;
    std::uint32_t Tag;
    // Set once the journal's file is in the game folder: from then on a failure
    // must undo the run.
    int Written;
    // The journal's file, held open by the run unshared from its writing to its
    // end; nullptr when no file is held.
    platform::Handle File;
    // Every replaced file below index Moved has been moved aside; every target
    // from Undone on has been put back (Count while none has).
    std::uint32_t Moved;
    std::uint32_t Undone;
    // Set once the undo has begun: Undone is noted from then on.
    int UndoBegun;
    // The head's bytes in the file, which the progress room follows, and the sequence
    // number of the latest note written there.
    std::uint64_t HeadSize;
    std::uint32_t Notes;
};

// A folder the run holds, opened without delete sharing so that no one else can
// rename, remove or replace it until the run lets it go.
struct HeldFolder {
    platform::Handle Handle;
    // Its path below the game folder, in the journal's Names; 0 units: the game folder.
    std::uint32_t NameOffset;
    std::uint16_t NameLength;
    // Its file index when it was checked: whatever takes its name later is told apart.
    std::uint64_t Index;
    // The backup's root or one of its folders.
    bool Backup;
};

constexpr std::uint32_t NoFolder = 0xFFFFFFFFu;

struct FolderTransaction {
    // The canonical game folder, wide, at most PathBufferSize units with its NUL.
    const char16_t* Folder;
    // The named lock, held from before the run's first look at the folder to the end.
    platform::Handle Lock;
    PatchJournal Journal;
    // The game folder, opened by walking its path (a link on the way followed only where
    // an administrator made it), with its volume and final path: the reference every item
    // below it is checked against. Folders[0] holds the same handle.
    ItemReference GameFolder;
    // The folders above it on its path, held too, so that none of them is renamed or
    // replaced under it: at most one a component of a path of PathBufferSize units.
    platform::Handle Way[platform::PathBufferSize / 2];
    std::uint32_t WayCount;
    HeldFolder* Folders;
    std::uint32_t FolderCount;
    std::uint32_t FolderRoom;
    // Folders' index of the backup's root, NoFolder until it is held.
    std::uint32_t BackupRoot;
};

// How a step of the transaction ended; the worker turns it into the run's end in one
// place. The cause behind each is in the run's log.
enum class TransactionOutcome {
    Done,
    // Cancel's stop request.
    Stopped,
    // A header that cannot be read, or names that cannot land as they are stored, or
    // two names that land as one.
    Damaged,
    // Another copy of the package holds the folder.
    Locked,
    // What an earlier run left could not be undone.
    NotRestored,
    // A link, or a folder not where its name says, on the way to what the run writes.
    Link,
    // A folder where a file goes, or a file where a folder goes.
    InTheWay,
    NoRoom,
    // A file another program holds, or a running program's image.
    InUse,
    // Anything else the folder would not take: a journal, a record, a move, a write.
    CannotWrite,
};

RunEnd runEndOf(TransactionOutcome outcome);

// A transaction on folder, nothing held yet.
void openTransaction(FolderTransaction& transaction, const char16_t* folder);
// Everything that can be known and done before the first byte of the patch is written:
// the lock, an earlier run's leftovers, the list, the folders held, the room, the journal,
// the old files moved aside. On anything but Done, rollBackTransaction puts the folder back.
TransactionOutcome prepareTransaction(FolderTransaction& transaction, EntryHeaders& headers,
                                      StopTest stopRequested);
// Every held folder still where its name says, then the record settled and the journal
// removed: the run's files are the game's. The backup stays for its removal.
TransactionOutcome commitTransaction(FolderTransaction& transaction);
// Undoes the run the journal describes (nothing when none was written). NotRestored when
// a copy is lost or a move back refused: the journal, the record and the backup stay.
TransactionOutcome rollBackTransaction(FolderTransaction& transaction);
// Lets go of every folder held but the game folder and the backup's (a committed run's
// backup is removed through them).
void releaseTransaction(FolderTransaction& transaction);
// Removes a committed run's backup through the folders it holds, then the record; what
// cannot go (a file still in use) stays, with the record, for the next run to clear.
void removeBackup(FolderTransaction& transaction);
// Lets go of everything, the lock last.
void closeTransaction(FolderTransaction& transaction);
