// Tries, from another process, what a program steering the patch would do to the package file
// while it runs: rename it, open it for writing, truncate it, delete it; and open it to read,
// which the patch leaves allowed. Each try is undone if it got through, so the run goes on.
//
// Usage: share_check.exe FILE AFTER REPORT [MAX_MS]
//   waits until AFTER exists (made by the probe's mark: step), then writes one line a try to
//   REPORT: "NAME=done" or "NAME=denied ERROR".
// Exit status: 0 tried, 1 AFTER never came, 64 bad command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void line(FILE* report, const char* name, bool done, DWORD error) {
    if (done)
        fprintf(report, "%s=done\n", name);
    else
        fprintf(report, "%s=denied %lu\n", name, error);
}

bool open_and_close(const wchar_t* file, DWORD access, DWORD disposition, DWORD& error) {
    HANDLE h =
        CreateFileW(file, access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = GetLastError();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc > 5) {
        fwprintf(stderr, L"usage: share_check.exe FILE AFTER REPORT [MAX_MS]\n");
        return 64;
    }
    const wchar_t* file = argv[1];
    DWORD max_ms = argc == 5 ? (DWORD)_wtoi(argv[4]) : 120000;
    ULONGLONG until = GetTickCount64() + max_ms;
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() >= until)
            return 1;
        Sleep(10);
    }
    std::wstring moved = std::wstring(file) + L".moved";
    // Written to a side name first, so that the test never reads half a report.
    std::wstring partial = std::wstring(argv[3]) + L".part";
    FILE* report = _wfopen(partial.c_str(), L"w");
    if (report == nullptr)
        return 1;
    DWORD error = 0;
    bool done = MoveFileW(file, moved.c_str()) != FALSE;
    error = GetLastError();
    line(report, "rename", done, error);
    if (done)
        MoveFileW(moved.c_str(), file);
    done = open_and_close(file, GENERIC_WRITE, OPEN_EXISTING, error);
    line(report, "write", done, error);
    // Truncation needs write access too, asked for here the way a single call can.
    done = open_and_close(file, GENERIC_WRITE, TRUNCATE_EXISTING, error);
    line(report, "truncate", done, error);
    done = open_and_close(file, DELETE, OPEN_EXISTING, error);
    line(report, "delete_access", done, error);
    done = open_and_close(file, GENERIC_READ, OPEN_EXISTING, error);
    line(report, "read", done, error);
    fclose(report);
    MoveFileW(partial.c_str(), argv[3]);
    return 0;
}
