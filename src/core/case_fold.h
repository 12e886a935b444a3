// "Equal but for case" for names below the game folder, one rule for the program and the
// tools: each UTF-16 unit is compared by its upper case where that is one unit, Unicode 14's
// as Python 3.11's str.upper() gives it (tools/package_names.py folds names so, and the
// tools' tests hold the two to each other over every unit, and to
// tests/fixtures/case_fold_cases.tsv). So "ß" and "ss" are two names, the Kelvin sign stays
// apart from "K", and a character past U+FFFF, two units, has no case.
//
// NTFS compares names by the upcase table written on the volume when it was formatted, of
// the Unicode its Windows knew; it is one unit to one unit, as this rule is, and agrees with
// it for the letters names are made of, but may differ for letters whose case Unicode gave
// or changed later (Georgian's capitals, Cherokee's small letters) and for those whose upper
// case is only a longer one in str.upper() (the Greek letters with ypogegrammeni). Where a
// volume takes two names this rule holds apart for one, the second file cannot be made new
// and the run fails and is undone: never a file written under another's name.
#pragma once

// The unit's upper case by that rule, or the unit itself when it has none of one unit.
char16_t foldCase(char16_t c);
