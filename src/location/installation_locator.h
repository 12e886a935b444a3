#pragma once

#include "core/command_line.h"
#include "core/patch_state.h"

// Fills forms from the folder the command line's /D= names, else from the game's
// uninstall entry, else, with a player at the screen, from the folder the player picks:
// the wide name made canonical once, and the 8-bit forms made from it. Gives 1 when
// filled, 0 when no folder resulted or when the folder has no exact OEM form for the
// library to write into.
int locateInstallation(InstallPathForms& forms, const RunSwitches& switches = NoSwitches);
