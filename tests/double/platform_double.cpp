/*
 * Holds the state behind the platform double: one record built at first use, the call log, and the
 * helpers by which a test drives the dialog. Logging and reading the log share a mutex, since the
 * program's threads log too.
 */
#include "double/platform_double.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "core/patch_state.h"
#include "double/double_internals.h"

using namespace double_internals;

namespace double_internals {

char DialogWindowObject;
char ProgressWindowObject;
char CancelButtonObject;
char ItemObject;
char LinkObject;
char PersistObject;
char ModuleObjects[8];

DoubleInternals& internals() {
    static DoubleInternals instance;
    return instance;
}

} // namespace double_internals

void PlatformDouble::log(const std::string& call) {
    std::lock_guard<std::mutex> lock(Mutex);
    Calls.push_back(call);
}

// Returns a copy, so the caller can walk it while other threads go on logging.
std::vector<std::string> PlatformDouble::calls() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Calls;
}

int PlatformDouble::countCalls(const std::string& call) {
    int count = 0;
    for (const std::string& made : calls()) {
        count += made == call;
    }
    return count;
}

void PlatformDouble::joinThreads() {
    for (auto& thread : internals().Threads) {
        if (thread->Runner.joinable()) {
            thread->Runner.join();
        }
    }
}

void PlatformDouble::loseUnflushedRegistry() {
    // A key with no saved values did not exist on the disk, so it is erased rather than left
    // empty.
    for (auto& [path, disk] : Unflushed) {
        if (disk) {
            Registry[path] = *disk;
        } else {
            Registry.erase(path);
        }
    }
    Unflushed.clear();
}

PlatformDouble& platformDouble() {
    return fake();
}

void resetPlatformDouble() {
    DoubleInternals& in = internals();
    // Threads are joined first, because they may still be using the tables and the double released
    // below.
    in.Current->joinThreads();
    in.Threads.clear();
    // The handles go with the files behind them, as a process's do.
    in.Files.clear();
    in.Mutexes.clear();
    in.Keys.clear();
    in.Modules.clear();
    in.ModuleImages.clear();
    in.Sent.clear();
    in.Procedure = nullptr;
    in.Current = std::make_unique<PlatformDouble>();
    // A staged image's copy goes with the record; what was written stays on disk. The
    // handles a run still held went with the double's objects.
    in.Items.clear();
    // Rebuilt in place, so the record keeps its address and starts again from its defaults.
    State.~PatchState();
    new (&State) PatchState();
}

void sendToDialog(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    internals().Procedure(&DialogWindowObject, message, wParam, lParam);
}

void tickTimer() {
    PlatformDouble& d = fake();
    std::uintptr_t id = 0;
    {
        // The lock ends before the message is sent: a handler that logs a call takes the same
        // mutex and would deadlock.
        std::lock_guard<std::mutex> lock(d.Mutex);
        if (d.TimerPeriod == 0) {
            return;
        }
        id = d.TimerId;
        ++d.TimerTicks;
    }
    sendToDialog(platform::WmTimer, id, 0);
}
