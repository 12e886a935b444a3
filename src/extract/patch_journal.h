// All or nothing: before its first change to the game folder the run writes a journal
// there of everything it will write, and moves the files it replaces aside into a backup
// folder beside it. Both carry the run's random tag, and the run's record in the registry
// (extract/run_record.h) holds the tag and the journal's digest, so that only the run's
// own journal is ever acted on. A failure, Cancel, or the next run after one that never
// ended puts the folder back as it was from the journal; success settles the record and
// removes the journal, and the backup after it.
#pragma once

#include "extract/folder_transaction.h"

// Records the run, writes the journal, then moves every file that the journal replaces
// into the backup folder, each opened once in its held folder: the one handle serves its
// check, the running-image test and the move. On anything but Done, rollBack puts back
// what was moved.
TransactionOutcome setOldFilesAside(FolderTransaction& transaction, StopTest stopRequested);
// Undoes the run the journal describes: the files it wrote removed, the old ones moved
// back over them, the folders it made removed, then the backup, the journal and the
// record. Done when the folder is as it was; NotRestored (a copy lost, a move back
// refused) stops at once and leaves the journal, its record and the backup for the next
// run to try again.
TransactionOutcome rollBack(FolderTransaction& transaction);
// The run's files are all in place: settling the record makes them the game's, and the
// journal goes. The backup is then left for removeBackup.
TransactionOutcome commitRun(FolderTransaction& transaction);
// Acts on what the run's record says an earlier run on this folder left: a killed run's
// journal rolled back, a settled run's leftovers removed. Any journal-like file without a
// matching record is left alone. Done when the folder may be patched.
TransactionOutcome recoverEarlierRun(FolderTransaction& transaction);
