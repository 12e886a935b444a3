// Whether an archive entry lands on Windows as what it is here: the program
// extracts with the same library, which would turn a link into a file or a
// failure, write a file version under the name "name;N", and read an 8-bit name
// in the player's code page.
#pragma once

#include <string>

struct RARHeaderDataEx;

// Why the entry cannot land as it is, naming it; empty when it can. Expects the
// header read in the "C" locale, where a name of 8-bit bytes without the
// Unicode field keeps its bytes undecoded (a name from the Unicode field or a
// RAR5 name is decoded the same in every locale); redirectionTarget is what the
// library wrote to the header's RedirName.
std::string landingProblem(const RARHeaderDataEx& header, const wchar_t* redirectionTarget);
