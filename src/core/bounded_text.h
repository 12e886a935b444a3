// Copies into fixed buffers that never write past their size.
#pragma once

#include <cstddef>

// Appends text to the NUL-terminated string in buffer. Gives 1 when all of it fit,
// 0 (with buffer unchanged) when it did not.
int appendText(char* buffer, std::size_t size, const char* text);
