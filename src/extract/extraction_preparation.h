// What comes before the worker, behind the dialog or in an unattended run alike.
#pragma once

#include "core/command_line.h"
#include "core/run_end.h"

// The archive opened, the game folder found and accepted, and the archive measured for the
// bar. Completed when the worker may start; else the run's end, its cause logged. What it
// leaves open the closing steps close.
RunEnd prepareExtraction(const RunSwitches& switches);
