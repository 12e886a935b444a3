// Every way a run can end, and what each one tells the player: the box, if any,
// and the process's exit status. The parts that end a run name its end; the
// driver alone tells it, on the main thread.
#pragma once

#include <cstdint>

#include "core/message_catalogue.h"

// Numbered from 1: the end travels through the dialog's result, where 0 and -1
// are the dialog's own failures and name no end.
enum class RunEnd : int {
    // Every entry written and the journal gone.
    Completed = 1,
    // No at the question: nothing written.
    Declined,
    // The library could not be staged or bound.
    LibraryNotFound,
    // No usable game folder: none named and none picked, or one without exact
    // 8-bit forms.
    InstallationNotFound,
    // The player was warned of another edition and did not hold Shift; the
    // warning was the box.
    AnotherEdition,
    // The archive failed its seal, its opening, a header, an entry's data, or a
    // name that cannot land as stored.
    Damaged,
    // The game folder cannot take the patch: no room, a file in use or in the way,
    // a path too long, a write, a journal or a move that failed.
    WriteFailed,
    // Cancel, Esc or the close box: the game folder put back, nothing to tell.
    Cancelled,
    // The patch dialog or its worker could not be made.
    DialogFailed,
};

// What the player is told of an end.
struct RunEndReport {
    // 1 when a box is shown, with this message and kind.
    int Shown;
    MessageId Message;
    MessageKind Kind;
    int ExitStatus;
    // The end in plain words, for the run's log.
    const char* Words;
};

RunEndReport reportOf(RunEnd end);
// The end a dialog's result carries; a result that names none (the dialog's own
// failure) is DialogFailed.
RunEnd runEndFrom(std::intptr_t result);
