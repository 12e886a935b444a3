// Entry names as the UnRAR library gives them (wide, one code point a wchar_t
// on this host), turned to UTF-8 for output and to UTF-16 for the landing rules
// the program applies.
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

// As the program's library gives the name on Windows: a code point past U+FFFF
// as two surrogates.
std::u16string utf16Of(const wchar_t* wide);

// UTF-8 read into UTF-16; 0 when text is not UTF-8 (an overlong form, a
// surrogate, a stray or missing continuation byte, past U+10FFFF).
int utf16OfUtf8(const std::string& text, std::u16string& wide);

// UTF-16 as UTF-8, for messages; a lone surrogate as U+FFFD.
std::string utf8OfUtf16(const std::u16string& wide);
