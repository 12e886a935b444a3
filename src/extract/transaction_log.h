// The causes a transaction gives for a run's end, in the run's log (core/run_log.h): each
// in plain words, an item named by its path as the player knows it, and the system's
// error where it helps.
#pragma once

#include <cstddef>
#include <cstdint>

void logCauseText(const char* text);
// The text followed by a number: the library's result, or the system's last error.
void logCauseNumber(const char* text, std::uint64_t number);
void logCauseError(const char* text);
// A path (NUL-terminated) followed by what of it.
void logPathCause(const char16_t* path, const char* what);
// The item named so below folder, followed by what of it; and by the system's last error
// when what ends in a blank (": error ").
void logItemCause(const char16_t* folder, const char16_t* name, std::size_t length,
                  const char* what);
void logItemError(const char16_t* folder, const char16_t* name, std::size_t length,
                  const char* what);
