/*
 * Passes a run's causes to the run log, first joining folder and name into a path where an item is
 * named. The error variants read the system's last error themselves, so they must directly follow
 * the call that failed.
 */
#include "extract/transaction_log.h"

#include "core/run_log.h"
#include "extract/game_folder_paths.h"
#include "platform/platform.h"

void logCauseText(const char* text) {
    logCause(text);
}

void logCauseNumber(const char* text, std::uint64_t number) {
    logCause(text, number);
}

void logCauseError(const char* text) {
    logCauseNumber(text, platform::GetLastError());
}

void logPathCause(const char16_t* path, const char* what) {
    logCause(path, what);
}

void logItemCause(const char16_t* folder, const char16_t* name, std::size_t length,
                  const char* what) {
    char16_t path[platform::LongPathBufferSize];
    itemPath(folder, name, length, path);
    logCause(path, what);
}

void logItemError(const char16_t* folder, const char16_t* name, std::size_t length,
                  const char* what) {
    // Read before the path is built, since a system call made on the way could replace it.
    std::uint64_t error = platform::GetLastError();
    char16_t path[platform::LongPathBufferSize];
    itemPath(folder, name, length, path);
    // A text that does not ask for the error (it ends otherwise than in a blank) has none.
    std::size_t end = 0;
    while (what[end] != '\0') {
        ++end;
    }
    // The length test comes first so that an empty text never reads what[-1].
    if (end > 0 && what[end - 1] == ' ') {
        logCause(path, what, error);
    } else {
        logCause(path, what);
    }
}
