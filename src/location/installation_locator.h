#pragma once

#include "core/patch_state.h"

// Fills forms from the game's uninstall entry, else from the folder the user
// picks: the wide name made canonical once, and the 8-bit forms made from it.
// Gives 1 when filled, 0 when no folder resulted or when the folder has no exact
// OEM form for the library to write into.
int locateInstallation(InstallPathForms& forms);
