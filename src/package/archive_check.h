// The sealed archive checked against its seal on a thread of its own, started as
// soon as the seal is read, so that the check runs while the player reads the
// question; nothing is written before its verdict.
#pragma once

// Whether a long loop should stop: 1 to stop.
using StopTest = int (*)();

// Gives 1 when the package's bytes from ArchiveOffset, over the sealed length,
// have the sealed SHA-256 digest; 0 when they do not, when they cannot be read, or when
// stopRequested said so between two reads.
int checkArchive(StopTest stopRequested);
// Starts the check for a sealed package (an unsealed one is judged whole at
// once); 1 when it runs or is not needed, 0 when no thread could be had, which
// counts as a damaged archive.
int startArchiveCheck();
// Waits for the verdict: ArchiveWhole, ArchiveDamaged or ArchiveCheckStopped.
int awaitArchiveVerdict();
// Asks a running check to stop, and waits until it has.
void stopArchiveCheck();
