// Whether a character separates the components of a path. Windows takes "/" for "\" in a
// path it is given, and the library does the same in an entry's stored name, so every
// reader of a path or a name that came from outside splits it at both.
#pragma once

inline bool isPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}
