#pragma once

// Fills both forms of InstallPath from the game's uninstall entry, else from the
// folder the user picks. Gives 1 when filled, 0 when no folder resulted or when
// the folder has no exact OEM form for the library to write into.
int locateInstallation();
