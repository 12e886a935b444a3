// Reading a path from the registry, for the game's folder and the Start Menu's.
#pragma once

#include "platform/platform.h"

// Reads the value `name` of `subKey` under `root` into text, a buffer of
// PathBufferSize UTF-16 units. Gives 1 only when the value was read whole and
// ends within the buffer; a value that fills it without a NUL is refused rather
// than cut, so a cut-off path is never taken. On 0 the buffer is all zero.
int readRegistryText(platform::RootKey root, const char* subKey, const char16_t* name,
                     char16_t* text);
