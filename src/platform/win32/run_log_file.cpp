#include <windows.h>

#include "platform/platform.h"

namespace platform {

namespace {

// The folder, then the name; 0 when the two do not fit.
int joinName(const wchar_t* folder, const wchar_t* name, wchar_t* path) {
    if (lstrlenW(folder) + lstrlenW(name) >= static_cast<int>(PathBufferSize)) {
        return 0;
    }
    lstrcpyW(path, folder);
    lstrcatW(path, name);
    return 1;
}

} // namespace

// The log is made under a name nobody can know before (random digits), which no link can
// stand at; only then is it given its own name, by renames, which move whatever stands at a
// name itself and never write through it. The run before's log becomes the old one.
Handle OpenRunLog() {
    wchar_t folder[PathBufferSize] = {};
    DWORD length = ::GetTempPathW(PathBufferSize, folder);
    if (length == 0 || length >= PathBufferSize) {
        return nullptr;
    }
    unsigned char random[4] = {};
    if (!GenerateRandom(random, sizeof random)) {
        return nullptr;
    }
    wchar_t fresh[PathBufferSize] = {};
    wchar_t named[PathBufferSize] = {};
    wchar_t previous[PathBufferSize] = {};
    wchar_t drawn[32] = L"Tarvens Patch.";
    const wchar_t hex[] = L"0123456789abcdef";
    int at = lstrlenW(drawn);
    for (unsigned char byte : random) {
        drawn[at++] = hex[byte >> 4];
        drawn[at++] = hex[byte & 0xF];
    }
    lstrcpyW(drawn + at, L".log");
    if (!joinName(folder, drawn, fresh) ||
        !joinName(folder, reinterpret_cast<const wchar_t*>(RunLogName), named) ||
        !joinName(folder, reinterpret_cast<const wchar_t*>(RunLogPreviousName), previous)) {
        return nullptr;
    }
    // Appending only: each write lands whole at the end, whichever thread makes it. Delete
    // sharing lets the log be renamed while it is open (by the renames below, or by a later
    // run that starts while this one goes on).
    HANDLE file =
        ::CreateFileW(fresh, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    ::MoveFileExW(named, previous, MOVEFILE_REPLACE_EXISTING);
    // Should another name have been put there meanwhile, the log keeps its drawn name.
    ::MoveFileExW(fresh, named, 0);
    return file;
}

// Windows puts each write through an append-only handle whole at the end. Wine does not:
// it writes at the size it last saw, so two threads appending at once overwrite each other's
// lines (two threads of 20,000 lines each kept 21,951). The lines go one at a time.
void AppendRunLog(Handle log, const char* text, std::size_t size) {
    static SRWLOCK appending = SRWLOCK_INIT;
    DWORD written = 0;
    ::AcquireSRWLockExclusive(&appending);
    ::WriteFile(static_cast<HANDLE>(log), text, static_cast<DWORD>(size), &written, nullptr);
    ::ReleaseSRWLockExclusive(&appending);
}

void CloseRunLog(Handle log) {
    ::CloseHandle(static_cast<HANDLE>(log));
}

std::uint64_t GetSystemTimeAsFileTime() {
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

} // namespace platform
