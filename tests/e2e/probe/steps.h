// The steps of a scenario: each waits for the window it answers and answers it as a player
// would, writing what it saw to the log.
#pragma once

#include <windows.h>

#include "options.h"
#include "waiting.h"

namespace probe {

void dismiss_unexpected(HWND h);
bool run_step(const Step& st, Failure& f);

} // namespace probe
