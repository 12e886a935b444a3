// All or nothing: before its first change to the game folder the run writes a
// journal there of everything it will write, and moves the files it replaces
// aside into a backup folder beside it. Both carry the run's random tag, and the
// run's record in the registry (extract/run_record.h) holds the tag and the
// journal's digest, so that only the run's own journal is ever acted on. A
// failure, Cancel, or the next run after one that never ended puts the folder
// back as it was from the journal; success settles the record and removes the
// journal, and the backup after it.
#pragma once

#include "package/archive_check.h"

enum class SetAsideOutcome { Done, CannotWrite, Stopped };

// Records the run, writes the journal, then moves every file that State.Journal
// replaces into the backup folder. On anything but Done, rollBack puts back what
// was moved.
SetAsideOutcome setOldFilesAside(StopTest stopRequested);
// Undoes the run the journal describes: the files it wrote removed, the old ones
// moved back over them, the folders it made removed, then the backup, the journal
// and the record. 1 when the folder is as it was; 0 (a copy lost, a move back
// refused) stops at once and leaves the journal, its record and the backup for
// the next run to try again.
int rollBack();
// The run's files are all in place: settling the record makes them the game's.
// 1 when it is settled; the backup is then left for removeBackup.
int commitRun();
// Acts on what the run's record says an earlier run on this folder left: a
// killed run's journal rolled back, a settled run's leftovers removed. Any
// journal-like file without a matching record is left alone. 1 when the folder
// may be patched; 0 when an earlier run could not be undone.
int recoverEarlierRun();
// Removes the backup of the run tagged State.CleanupTag, as far as it can, and
// then its record: a file still in use (a running program's image) stays, and
// so does the record, for the next run to clear.
void removeBackup();
