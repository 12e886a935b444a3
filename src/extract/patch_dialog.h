#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int PatchDialogTemplate = 101;
constexpr int ProgressControlId = 1000;

std::intptr_t patchDialogProcedure(platform::Window window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t lParam);
void measureArchive();
