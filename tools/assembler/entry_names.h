// Entry names as the UnRAR library gives them (wide, one code point a wchar_t
// on this host), turned to UTF-8 for output.
#pragma once

#include <string>

// Every code point as it is; one UTF-8 cannot hold (a surrogate, past U+10FFFF)
// as U+FFFD.
std::string utf8Of(const wchar_t* wide);

// For messages: as utf8Of, but bytes the library could not decode (it marks the
// name with U+FFFE and keeps each such byte at U+E000 + byte) shown as \xNN.
std::string shownName(const wchar_t* wide);

// Whether the library kept undecodable bytes in the name (the U+FFFE mark).
int holdsUndecodedBytes(const wchar_t* wide);
