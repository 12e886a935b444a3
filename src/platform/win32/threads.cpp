#include <windows.h>

#include "platform/platform.h"

namespace {

DWORD WINAPI threadTrampoline(void* entry) {
    reinterpret_cast<platform::ThreadEntry>(entry)();
    return 0;
}

} // namespace

namespace platform {

Handle CreateThread(ThreadEntry entry, bool suspended) {
    return ::CreateThread(nullptr, 0, threadTrampoline, reinterpret_cast<void*>(entry),
                          suspended ? CREATE_SUSPENDED : 0, nullptr);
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
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(name));
    // Asked at once: any later call may change the last error.
    *alreadyExisted = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return mutex;
}

} // namespace platform
