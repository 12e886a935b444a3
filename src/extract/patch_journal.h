// All or nothing: before its first change to the game folder the run writes a
// journal there of everything it will write, and moves the files it replaces
// aside into a backup folder beside it. A failure, Cancel, or the next run after
// one that never ended puts the folder back as it was from the journal; success
// removes the journal, and the backup after it.
#pragma once

#include "package/archive_check.h"

enum class SetAsideOutcome { Done, CannotWrite, Stopped };

// Writes the journal, then moves every file that State.Journal replaces into the
// backup folder. On anything but Done, rollBack puts back what was moved.
SetAsideOutcome setOldFilesAside(StopTest stopRequested);
// Undoes the run the journal describes: the files it wrote removed, the old ones
// moved back, the folders it made removed, then the backup and the journal. 1
// when the folder is as it was; 0 leaves the journal for the next run to finish.
int rollBack();
// The run's files are all in place: removing the journal makes them the game's.
// 1 when it is gone; the backup is then left for removeBackup.
int commitRun();
// Rolls back a run that a killed process or a lost power left half done, from
// the journal it left, and removes a backup a finished run could not. 1 when the
// folder may be patched.
int recoverEarlierRun();
// Removes the backup folder and what it holds, as far as it can: a file still in
// use (a running program's image) stays for the next run to clear.
void removeBackup();
