// Two ways to replace a folder's files all or nothing, timed under the same Wine:
//
//   write_aside.exe moves|aside FOLDER FILES SIZE RESULT.txt
//
// FOLDER holds FILES files of SIZE bytes, 100 a subfolder (NN\fileNNNN.dat), which are
// replaced by new bytes.
//   moves: what the package does: each old file moved into a backup folder beside them (128
//          a subfolder), the new one made in its place; the commit is removing the backup.
//   aside: what dpkg does: each new file written beside its target (NAME.new); the commit is
//          renaming each over its target, which replaces it in one step.
// RESULT.txt gets "write_ms=... commit_ms=... total_ms=... status=ok|failed".
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

double nowMs(const LARGE_INTEGER& frequency) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void targetName(wchar_t* out, const wchar_t* folder, int index, const wchar_t* suffix) {
    swprintf(out, MAX_PATH, L"%ls\\%02d\\file%04d.dat%ls", folder, index / 100, index, suffix);
}

void backupFolder(wchar_t* out, const wchar_t* folder, int index) {
    swprintf(out, MAX_PATH, L"%ls\\~backup\\%d", folder, index / 128);
}

bool writeNew(const wchar_t* path, const char* data, DWORD size) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, data, size, &written, nullptr) && written == size;
    return CloseHandle(file) && ok;
}

bool moves(const wchar_t* folder, int files, const char* data, DWORD size, double* commitStart,
           const LARGE_INTEGER& frequency) {
    wchar_t backup[MAX_PATH];
    swprintf(backup, MAX_PATH, L"%ls\\~backup", folder);
    if (!CreateDirectoryW(backup, nullptr)) {
        return false;
    }
    wchar_t target[MAX_PATH];
    wchar_t aside[MAX_PATH];
    for (int i = 0; i < files; ++i) {
        backupFolder(aside, folder, i);
        if (i % 128 == 0 && !CreateDirectoryW(aside, nullptr)) {
            return false;
        }
        targetName(target, folder, i, L"");
        swprintf(aside + wcslen(aside), MAX_PATH - wcslen(aside), L"\\%d", i);
        if (!MoveFileExW(target, aside, 0) || !writeNew(target, data, size)) {
            return false;
        }
    }
    *commitStart = nowMs(frequency);
    for (int i = 0; i < files; ++i) {
        backupFolder(aside, folder, i);
        swprintf(aside + wcslen(aside), MAX_PATH - wcslen(aside), L"\\%d", i);
        if (!DeleteFileW(aside)) {
            return false;
        }
        if (i % 128 == 127 || i + 1 == files) {
            backupFolder(aside, folder, i);
            if (!RemoveDirectoryW(aside)) {
                return false;
            }
        }
    }
    return RemoveDirectoryW(backup) != 0;
}

bool aside(const wchar_t* folder, int files, const char* data, DWORD size, double* commitStart,
           const LARGE_INTEGER& frequency) {
    wchar_t target[MAX_PATH];
    wchar_t fresh[MAX_PATH];
    for (int i = 0; i < files; ++i) {
        targetName(fresh, folder, i, L".new");
        if (!writeNew(fresh, data, size)) {
            return false;
        }
    }
    *commitStart = nowMs(frequency);
    for (int i = 0; i < files; ++i) {
        targetName(fresh, folder, i, L".new");
        targetName(target, folder, i, L"");
        if (!MoveFileExW(fresh, target, MOVEFILE_REPLACE_EXISTING)) {
            return false;
        }
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        return 2;
    }
    const wchar_t* folder = argv[2];
    int files = _wtoi(argv[3]);
    DWORD size = static_cast<DWORD>(_wtoi(argv[4]));
    static char data[4 * 1024 * 1024];
    if (size > sizeof data) {
        return 2;
    }
    std::memset(data, 'n', size);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double start = nowMs(frequency);
    double commitStart = start;
    bool ok = wcscmp(argv[1], L"moves") == 0
                  ? moves(folder, files, data, size, &commitStart, frequency)
                  : aside(folder, files, data, size, &commitStart, frequency);
    double end = nowMs(frequency);
    FILE* out = _wfopen(argv[5], L"w");
    if (out == nullptr) {
        return 2;
    }
    std::fprintf(out, "write_ms=%.1f commit_ms=%.1f total_ms=%.1f status=%s\n", commitStart - start,
                 end - commitStart, end - start, ok ? "ok" : "failed");
    std::fclose(out);
    return ok ? 0 : 1;
}
