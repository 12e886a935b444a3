/*
 * Runs the requested threads as real std::thread objects and models waiting, priorities, named
 * mutexes and closing around them. A Handle points to a fake object whose HandleKind tells
 * CloseHandle what to undo. internals() owns the threads and mutexes made here, and CloseHandle
 * does not remove them, so their addresses outlast the close. A finishing thread sets Finished
 * under d.Mutex and signals Changed, which is what WaitForSingleObject waits for.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "double/double_internals.h"

using namespace double_internals;

namespace platform {

namespace {

FakeThread* madeThread(bool suspended) {
    PlatformDouble& d = fake();
    d.log(std::string("CreateThread") + (suspended ? " suspended" : ""));
    if (d.CreateThreadFails) {
        return nullptr;
    }
    // The raw pointer serves as the handle and is also used by the running thread, so the object
    // is allocated apart from the list, which may move its elements as it grows.
    internals().Threads.push_back(std::make_unique<FakeThread>());
    return internals().Threads.back().get();
}

FakeThread* started(FakeThread* thread, bool suspended) {
    if (thread != nullptr && !suspended) {
        platform::ResumeThread(thread);
    }
    return thread;
}

} // namespace

Handle CreateThread(ThreadEntry entry, bool suspended) {
    FakeThread* thread = madeThread(suspended);
    if (thread != nullptr) {
        thread->Entry = entry;
    }
    return started(thread, suspended);
}

Handle CreateThreadFor(ThreadTask task, void* parameter, bool suspended) {
    FakeThread* thread = madeThread(suspended);
    if (thread != nullptr) {
        // A Task that is not null makes the runner choose it over Entry. It must be stored before
        // started() is called, as the thread may begin there at once.
        thread->Task = task;
        thread->Parameter = parameter;
    }
    return started(thread, suspended);
}

unsigned long ResumeThread(Handle handle) {
    PlatformDouble& d = fake();
    d.log("ResumeThread");
    FakeThread* thread = static_cast<FakeThread*>(handle);
    std::lock_guard<std::mutex> lock(d.Mutex);
    // A second resume finds Started set and does not launch the work again.
    if (!thread->Started) {
        thread->Started = true;
        // The work runs without the lock, so it can call the double itself. The lock is taken only
        // afterwards, so that a waiter cannot miss the change of Finished.
        thread->Runner = std::thread([thread, &d] {
            if (thread->Task != nullptr) {
                thread->Task(thread->Parameter);
            } else {
                thread->Entry();
            }
            std::lock_guard<std::mutex> done(d.Mutex);
            thread->Finished = true;
            d.Changed.notify_all();
        });
    }
    return 1;
}

void SwitchToThread() {
    PlatformDouble& d = fake();
    {
        // The inner block lets the lock go before the yield, so that the threads given a turn can
        // use it.
        std::lock_guard<std::mutex> lock(d.Mutex);
        ++d.Yields;
    }
    std::this_thread::yield();
}

int SetThreadPriority(Handle, int priority) {
    PlatformDouble& d = fake();
    d.log("SetThreadPriority " + std::to_string(priority));
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.ThreadPriorities.push_back(priority);
    return 1;
}

unsigned WaitForSingleObject(Handle handle, unsigned milliseconds) {
    PlatformDouble& d = fake();
    d.log("WaitForSingleObject");
    FakeThread* thread = static_cast<FakeThread*>(handle);
    Lock lock(d.Mutex);
    // A look without waiting sees the thread as it is.
    if (milliseconds == 0) {
        return thread->Finished ? 0 : 0x102;
    }
    // Any timeout other than zero waits up to Patience, whatever its length. Changed is also
    // signalled for dialog events, so the condition is checked again at each wake. 0x102 is
    // WAIT_TIMEOUT.
    if (!d.Changed.wait_for(lock, Patience, [&] { return thread->Finished; })) {
        d.Calls.push_back("WaitForSingleObject timed out");
        return 0x102;
    }
    return 0;
}

int CloseHandle(Handle handle) {
    PlatformDouble& d = fake();
    FakeHandle* object = static_cast<FakeHandle*>(handle);
    if (object->HandleKind == FakeHandle::Item) {
        FakeItem* item = static_cast<FakeItem*>(object);
        d.log("CloseHandle item " + item->Path);
        std::lock_guard<std::mutex> lock(d.Mutex);
        // A second close of an item is counted and changes nothing else about it.
        if (item->Closed) {
            ++d.ItemsClosedTwice;
        } else if (item->ForRemoval) {
            item->Closed = true;
            auto held = d.HeldPaths.find(item->Path);
            if (held != d.HeldPaths.end()) {
                // Erasing through the iterator drops a single hold, not every equal entry.
                d.HeldPaths.erase(held);
            }
            struct stat info = {};
            // lstat does not follow a symbolic link, so the link itself is removed and not its
            // target. rmdir removes a directory only when it is empty.
            if (item->RemoveAtClose && lstat(item->Path.c_str(), &info) == 0) {
                S_ISDIR(info.st_mode) ? rmdir(item->Path.c_str()) : unlink(item->Path.c_str());
            }
        } else {
            item->Closed = true;
            if (item->Held) {
                --d.HeldItems[item->Path];
            }
            // This takes the descriptor, so it has to come before the close, here as for files
            // below.
            finishPendingDelete(item->Descriptor, item->Relative);
            if (item->Descriptor >= 0) {
                close(item->Descriptor);
                item->Descriptor = -1;
            }
        }
        ++d.CloseHandleCount;
        return 1;
    }
    d.log(object->HandleKind == FakeHandle::Thread  ? "CloseHandle thread"
          : object->HandleKind == FakeHandle::Mutex ? "CloseHandle mutex"
                                                    : "CloseHandle file");
    if (object->HandleKind == FakeHandle::Mutex) {
        std::lock_guard<std::mutex> lock(d.Mutex);
        auto held = d.Mutexes.find(static_cast<FakeMutex*>(object)->Name);
        // The count is the number of open handles to the name. After two creates the first close
        // leaves 1, and the second removes the name, so a later create finds it new.
        if (held != d.Mutexes.end() && --held->second == 0) {
            d.Mutexes.erase(held);
        }
    }
    if (object->HandleKind == FakeHandle::File) {
        FakeFile* file = static_cast<FakeFile*>(object);
        finishPendingDelete(file->Descriptor, file->Relative);
        close(file->Descriptor);
        file->Descriptor = -1;
        // The file's own hold goes first, so that the check below sees only the holds of others;
        // while one remains, the file is not deleted.
        if (file->Held) {
            auto held = d.HeldPaths.find(file->Path);
            if (held != d.HeldPaths.end()) {
                d.HeldPaths.erase(held);
            }
        }
        if (file->DeleteOnClose && d.HeldPaths.count(file->Path) == 0) {
            unlink(file->Path.c_str());
        }
    }
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.CloseHandleCount;
    return 1;
}

Handle CreateMutexW(const char16_t* name, int* alreadyExisted) {
    PlatformDouble& d = fake();
    d.log("CreateMutexW " + hostPath(name));
    *alreadyExisted = 0;
    if (d.CreateMutexFails) {
        return nullptr;
    }
    // The count before the increment decides: the first create of a name sees 0 and reports it
    // new, the second sees 1 and reports that it existed.
    std::lock_guard<std::mutex> lock(d.Mutex);
    *alreadyExisted = d.Mutexes[name]++ > 0 ? 1 : 0;
    internals().Mutexes.push_back(std::make_unique<FakeMutex>());
    internals().Mutexes.back()->Name = name;
    return internals().Mutexes.back().get();
}

} // namespace platform
