#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "resource_ids.h"

constexpr int PatchDialogTemplate = IDD_PATCH_DIALOG;
constexpr int ProgressControlId = IDC_PROGRESS;

// The dialog is given the run's switches (a RunSwitches*) as its initialisation parameter,
// and ends with the run's end (a RunEnd) as its result; runEndFrom reads it back.
std::intptr_t patchDialogProcedure(platform::Window window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t lParam);
