#pragma once

#include "platform/platform.h"

// Runs one patch from start to exit; gives the process exit status.
int runPatch(platform::Module module);
