#pragma once

// Writes the Start Menu shortcut to the game's settings program; silent on failure.
void createSettingsShortcut();
