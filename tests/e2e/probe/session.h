// What one run of the probe shares between its parts: the options, the program under test,
// the deadline and the windows already answered.
#pragma once

#include <windows.h>

#include <set>

#include "options.h"

namespace probe {

// How long every wait sleeps before it looks again; a press waiting for the bar's position
// looks at the bar alone, and more often.
const int kPollMs = 20;
const int kBarPollMs = 5;

extern Options g_opt;
extern PROCESS_INFORMATION g_child;
extern ULONGLONG g_deadline;
// Windows already answered: they stay visible for a moment while closing and must not be
// answered or reported twice.
extern std::set<HWND> g_handled;

} // namespace probe
