// Every way a run can end, and what each one tells the player: the box, if any, and the
// process's exit status. The ends and their reports are data (resources/run_ends.tsv), from
// which the build makes RunEnd and its table (core/run_ends.h). The parts that end a run
// name its end; the driver alone tells it, on the main thread.
#pragma once

#include <cstdint>

#include "core/run_ends.h"

RunEndReport reportOf(RunEnd end);
// The end a dialog's result carries; a result that names none (the dialog's own
// failure) is DialogFailed.
RunEnd runEndFrom(std::intptr_t result);
