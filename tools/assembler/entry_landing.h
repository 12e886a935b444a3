// Whether an archive entry lands on Windows as what it is here: the program
// extracts with the same library, which would turn a link into a file or a
// failure, write a file version under the name "name;N", and read an 8-bit name
// in the player's code page.
#pragma once

#include <string>

#include "core/landing_rules.h"

struct RARHeaderDataEx;

// Why a name as the archive stores it does not land on Windows as it is, by the
// program's own rules, in words that follow the name; empty when it lands.
// fault is the rule it breaks.
std::string nameProblem(const std::u16string& stored, LandingFault& fault);

// Why the entry cannot land as it is, naming it; empty when it can. Expects the
// header read in the "C" locale, where a name of 8-bit bytes without the
// Unicode field keeps its bytes undecoded (a name from the Unicode field or a
// RAR5 name is decoded the same in every locale); redirectionTarget is what the
// library wrote to the header's RedirName. With checkName, the name itself is
// held to nameProblem's rules.
std::string landingProblem(const RARHeaderDataEx& header, const wchar_t* redirectionTarget,
                           bool checkName);
