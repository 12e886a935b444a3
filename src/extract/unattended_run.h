// The patch with no one at the screen (/S): no box, no dialog, no window at all.
#pragma once

#include "core/command_line.h"
#include "core/run_end.h"
#include "extract/folder_transaction.h"

// The same steps as behind the patch dialog, the same worker and its all or nothing, with the
// main thread waiting for the worker where a player's run handles the dialog. Gives the run's
// end once the closing steps have run. The worker owns the game folder's transaction while
// it runs.
RunEnd runUnattended(const RunSwitches& switches, FolderTransaction& transaction);
