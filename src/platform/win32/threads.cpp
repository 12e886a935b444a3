/*
 * Starts threads and wraps the waits, priorities and mutexes around them. Windows hands a new
 * thread one pointer, so a plain entry travels as that pointer, while a task with a parameter
 * travels in a heap record that passes from CreateThreadFor to taskTrampoline. Handles returned
 * here are the caller's to close with CloseHandle.
 */
#include <windows.h>

#include "platform/platform.h"

namespace {

DWORD WINAPI threadTrampoline(void* entry) {
    reinterpret_cast<platform::ThreadEntry>(entry)();
    return 0;
}

// A task and what it works on, from the thread's creation to its start.
struct Task {
    platform::ThreadTask Run;
    void* Parameter;
};

DWORD WINAPI taskTrampoline(void* started) {
    // Copied out first so that the record can be freed before the task runs; a task that ends its
    // thread without returning then leaks nothing.
    Task task = *static_cast<Task*>(started);
    ::HeapFree(::GetProcessHeap(), 0, started);
    task.Run(task.Parameter);
    return 0;
}

} // namespace

namespace platform {

Handle CreateThread(ThreadEntry entry, bool suspended) {
    return ::CreateThread(nullptr, 0, threadTrampoline, reinterpret_cast<void*>(entry),
                          suspended ? CREATE_SUSPENDED : 0, nullptr);
}

Handle CreateThreadFor(ThreadTask task, void* parameter, bool suspended) {
    Task* started = static_cast<Task*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(Task)));
    if (started == nullptr) {
        return nullptr;
    }
    started->Run = task;
    started->Parameter = parameter;
    HANDLE thread = ::CreateThread(nullptr, 0, taskTrampoline, started,
                                   suspended ? CREATE_SUSPENDED : 0, nullptr);
    // With no thread there is no taskTrampoline to free the record, so it is freed here.
    if (thread == nullptr) {
        ::HeapFree(::GetProcessHeap(), 0, started);
    }
    return thread;
}

unsigned long ResumeThread(Handle thread) {
    return ::ResumeThread(static_cast<HANDLE>(thread));
}

void SwitchToThread() {
    ::SwitchToThread();
}

int SetThreadPriority(Handle thread, int priority) {
    return ::SetThreadPriority(static_cast<HANDLE>(thread), priority);
}

unsigned WaitForSingleObject(Handle object, unsigned milliseconds) {
    return ::WaitForSingleObject(static_cast<HANDLE>(object), milliseconds);
}

int CloseHandle(Handle object) {
    return ::CloseHandle(static_cast<HANDLE>(object));
}

Handle CreateMutexW(const char16_t* name, int* alreadyExisted) {
    // TRUE asks for ownership at creation, but Windows grants it just to the call that creates the
    // mutex; when the name existed, the caller has a handle and not the mutex.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(name));
    // Asked at once: any later call may change the last error.
    *alreadyExisted = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return mutex;
}

} // namespace platform
