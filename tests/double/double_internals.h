// What the parts of the platform double share: the objects behind the handles it gives out,
// the sentinel objects that stand for windows, items and modules, and the double in use.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "double/platform_double.h"
#include "platform/platform.h"

namespace double_internals {

using Lock = std::unique_lock<std::mutex>;
constexpr auto Patience = std::chrono::seconds(20);

struct FakeHandle {
    enum Kind { Thread, File, Item, Mutex } HandleKind;
    explicit FakeHandle(Kind kind) : HandleKind(kind) {}
};

struct FakeThread : FakeHandle {
    FakeThread() : FakeHandle(Thread) {}
    platform::ThreadEntry Entry = nullptr;
    std::thread Runner;
    bool Started = false;
    bool Finished = false;
};

struct FakeFile : FakeHandle {
    FakeFile() : FakeHandle(File) {}
    int Descriptor = -1;
    std::string Path;
    std::size_t Written = 0;
    bool DeleteOnClose = false;
    bool Held = false;
    // A run's leftover handles do not outlive the test that opened them.
    ~FakeFile() {
        if (Descriptor >= 0) {
            close(Descriptor);
        }
    }
};

// A file or folder opened itself, without following a link: held against renaming
// and deletion until closed.
struct FakeItem : FakeHandle {
    FakeItem() : FakeHandle(Item) {}
    std::string Path;
    bool Itself = true;
    bool Closed = false;
    // Opened to be removed: held against others' removal and opening for it, and removed
    // at its close once marked.
    bool ForRemoval = false;
    bool RemoveAtClose = false;
};

struct FakeMutex : FakeHandle {
    FakeMutex() : FakeHandle(Mutex) {}
    std::u16string Name;
};

struct SentMessage {
    unsigned Message;
    std::uintptr_t WParam;
    std::intptr_t LParam;
    bool Done = false;
};

// Their addresses are the windows, the picker's item, the shell link, its file interface and
// the modules the double hands out.
extern char DialogWindowObject;
extern char ProgressWindowObject;
extern char CancelButtonObject;
extern char ItemObject;
extern char LinkObject;
extern char PersistObject;
extern char ModuleObjects[8];

struct DoubleInternals {
    std::unique_ptr<PlatformDouble> Current = std::make_unique<PlatformDouble>();
    std::vector<std::unique_ptr<FakeThread>> Threads;
    std::vector<std::unique_ptr<FakeFile>> Files;
    std::vector<std::unique_ptr<FakeItem>> Items;
    std::vector<std::unique_ptr<FakeMutex>> Mutexes;
    std::vector<std::unique_ptr<std::string>> Keys;
    std::map<platform::Module, std::string> Modules;
    std::map<platform::Module, std::vector<unsigned char>> ModuleImages;
    std::deque<SentMessage*> Sent;
    platform::DialogProcedure Procedure = nullptr;
    std::thread::id DialogThread;
};

DoubleInternals& internals();

inline PlatformDouble& fake() {
    return *internals().Current;
}

} // namespace double_internals
