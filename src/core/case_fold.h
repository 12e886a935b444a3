// NTFS's "equal but for case": each UTF-16 unit compared by its upper case, where
// that is one unit. So "ß" and "ss" are two names, and the Kelvin sign, already
// upper case, stays apart from "K".
#pragma once

// The unit's simple upper case, or the unit itself when it has none of one unit.
char16_t foldCase(char16_t c);
