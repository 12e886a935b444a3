// The moments of a run's end that its log marks, in the words the log gives them. Support
// reads from them when Cancel came and what it found; the end-to-end tests judge a run by
// them against the time of each press (the Wine toolkit reads the words from this file).
#pragma once

// The dialog's thread has handled a press of Cancel (the button, Esc or the close box):
// its claim of the end won, which makes it the run's cause of its end, or the end was
// already claimed (by the worker, or by an earlier press).
constexpr char MarkCancelStops[] = "the player cancelled (Cancel, Esc or the close box)";
constexpr char MarkCancelNoEffect[] = "Cancel pressed once the end was claimed: no effect";
// The worker has written the archive's last entry.
constexpr char MarkLastEntryWritten[] = "the last entry written";
// The worker found Cancel's claim and stopped.
constexpr char MarkWorkerStopped[] = "the worker stopped for Cancel";
// The undo has ended: the game folder as it was, or not.
constexpr char MarkFolderPutBack[] = "the game folder put back as it was";
constexpr char MarkFolderNotPutBack[] =
    "the game folder could not be put back: its journal and backup stay for the next run";
// The patch dialog has ended.
constexpr char MarkDialogEnded[] = "the patch dialog ended";
