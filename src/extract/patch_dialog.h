#pragma once

#include <cstdint>

#include "core/command_line.h"
#include "extract/folder_transaction.h"
#include "platform/platform.h"
#include "resource_ids.h"

constexpr int PatchDialogTemplate = IDD_PATCH_DIALOG;
constexpr int ProgressControlId = IDC_PROGRESS;
// The dialog's thread pulls the bar from the worker's count on this timer: the bar
// is never more than a tick behind, and the thread is free for Cancel in between.
constexpr std::uintptr_t BarTimer = 1;
constexpr unsigned BarTickMilliseconds = 30;

// What the driver hands the dialog as its initialisation parameter: the run's switches and
// the game folder's transaction, which the worker owns while it runs.
struct PatchDialogInput {
    const RunSwitches* Switches;
    FolderTransaction* Transaction;
};

// The dialog is given a PatchDialogInput* as its initialisation parameter, and ends with
// the run's end (a RunEnd) as its result; runEndFrom reads it back.
std::intptr_t patchDialogProcedure(platform::Window window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t lParam);
