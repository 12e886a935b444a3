// Copies into fixed buffers that never write past their size.
#pragma once

#include <cstddef>

// Appends text to the NUL-terminated string in buffer. Gives 1 when all of it fit,
// 0 (with buffer unchanged) when it did not.
int appendText(char* buffer, std::size_t size, const char* text);
// The same for UTF-16 text; size counts UTF-16 units.
int appendWide(char16_t* buffer, std::size_t size, const char16_t* text);
// Units before the NUL, at most size.
std::size_t wideLength(const char16_t* text, std::size_t size);
// Whether two NUL-terminated UTF-16 texts are equal, within size units.
int sameWide(const char16_t* a, const char16_t* b, std::size_t size);
// Two lower-case hexadecimal digits for each of count bytes, first byte first, into
// digits (2 * count units; no NUL is added).
void putHexDigits(const unsigned char* bytes, std::size_t count, char* digits);
void putHexDigits(const unsigned char* bytes, std::size_t count, char16_t* digits);
