// Holds a file open with no sharing and its whole range locked, so that another process of the
// same Wine prefix cannot create, replace or write it: root ignores Unix permission bits, but
// wineserver enforces share modes and byte locks for every process of the prefix.
//
// Usage: lock_file.exe FILE READY STOP [MAX_MS]
//   FILE is opened (created if missing); READY is written once the lock is held; the lock is
//   dropped when STOP appears or after MAX_MS (default 120000), so a lost test ends it anyway.
// Exit status: 0 released, 1 the file could not be opened or locked, 64 bad command line.
//
// Build: i686-w64-mingw32-g++ -O2 -municode -static -o lock_file.exe lock_file.cpp
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc > 5) {
        fwprintf(stderr, L"usage: lock_file.exe FILE READY STOP [MAX_MS]\n");
        return 64;
    }
    DWORD max_ms = argc == 5 ? (DWORD)_wtoi(argv[4]) : 120000;
    HANDLE h = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"lock_file: cannot open %ls (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    if (!LockFile(h, 0, 0, MAXDWORD, MAXDWORD)) {
        fwprintf(stderr, L"lock_file: cannot lock %ls (%lu)\n", argv[1], GetLastError());
        CloseHandle(h);
        return 1;
    }
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE)
        CloseHandle(ready);
    ULONGLONG until = GetTickCount64() + max_ms;
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < until)
        Sleep(50);
    UnlockFile(h, 0, 0, MAXDWORD, MAXDWORD);
    CloseHandle(h);
    return 0;
}
