#include <string>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

// The one log a run opens; it stands for the file, whose lines the double keeps.
int LogSentinel;

} // namespace

namespace platform {

Handle OpenRunLog() {
    PlatformDouble& d = fake();
    Lock lock(d.Mutex);
    if (d.RunLogUnavailable) {
        return nullptr;
    }
    d.RunLogOpen = true;
    return &LogSentinel;
}

void AppendRunLog(Handle log, const char* text, std::size_t size) {
    PlatformDouble& d = fake();
    Lock lock(d.Mutex);
    if (log == &LogSentinel && d.RunLogOpen) {
        d.RunLog.emplace_back(text, size);
    }
}

void CloseRunLog(Handle log) {
    PlatformDouble& d = fake();
    Lock lock(d.Mutex);
    if (log == &LogSentinel) {
        d.RunLogOpen = false;
    }
}

std::uint64_t GetSystemTimeAsFileTime() {
    PlatformDouble& d = fake();
    Lock lock(d.Mutex);
    std::uint64_t now = d.SystemTime;
    d.SystemTime += d.SystemTimeStep;
    return now;
}

} // namespace platform
