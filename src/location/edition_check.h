#pragma once

#include "core/command_line.h"

// 1 when some backslash after the path's first byte is followed by the Russian
// title; reads nothing past the path's NUL.
int isRussianEdition(const char* path);
// 1 when the patch may go on: the edition passes, or the user held Shift while
// dismissing the warning. With no one at the screen there is no warning, and no Shift.
int confirmEdition(Attendance mode = Attendance::Player);
