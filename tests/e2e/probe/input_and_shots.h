// What the probe does as a player's hands and eyes: keys, Shift held across an answer, and
// pictures of the windows it answers.
#pragma once

#include <windows.h>

#include "json_log.h"

namespace probe {

void key(WORD vk, bool up);
void shift(bool down);
void hold_shift();
void release_shift();
void shot(HWND h, const char* event, Json& j);

} // namespace probe
