// The floor for the package's extraction: the same UnRAR DLL driven through the same four
// entry points over the same archive, with no dialog, no worker thread and no progress bar.
//
//   bare_extract.exe [--test] LIBRARY.dll ARCHIVE DEST_FOLDER RESULT.txt
//
// RESULT.txt gets "load_ms=... extract_ms=... user_ms=... kernel_ms=... entries=... status=...
// code=..."; extract_ms covers RAROpenArchive to RARCloseArchive, the span the package spends
// after the answer Yes; user_ms and kernel_ms are the whole process's CPU times at that point;
// code is the library's result for the entry that failed (0 when none did). --test decodes
// every entry without writing it (RAR_TEST), the library's own speed without the disk's.
// Exit status: 0 the archive's end was reached, 1 the library or the archive failed, 2 usage.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/extraction_library.h"

namespace {

// The program's own declarations of the library's records and entry points, so that both
// sides call the DLL alike.
using OpenFn = RAROpenArchiveFunction;
using ReadFn = RARReadHeaderFunction;
using ProcessFn = RARProcessFileFunction;
using CloseFn = RARCloseArchiveFunction;

double now_ms(const LARGE_INTEGER& freq) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)freq.QuadPart;
}

double asMs(const FILETIME& time) {
    return (double)((unsigned long long)time.dwHighDateTime << 32 | time.dwLowDateTime) / 10000.0;
}

int report(const char* path, double load_ms, double extract_ms, int entries, const char* status,
           int library_code, int code) {
    FILETIME created, exited, kernel, user;
    double user_ms = -1, kernel_ms = -1;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        user_ms = asMs(user);
        kernel_ms = asMs(kernel);
    }
    FILE* f = std::fopen(path, "wb");
    if (f) {
        std::fprintf(f,
                     "load_ms=%.1f extract_ms=%.1f user_ms=%.1f kernel_ms=%.1f entries=%d "
                     "status=%s code=%d\n",
                     load_ms, extract_ms, user_ms, kernel_ms, entries, status, library_code);
        std::fclose(f);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    int operation = RAR_EXTRACT;
    if (argc == 6 && std::strcmp(argv[1], "--test") == 0) {
        operation = RAR_TEST;
        ++argv;
        --argc;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: bare_extract [--test] LIBRARY ARCHIVE DEST RESULT\n");
        return 2;
    }
    const char* result = argv[4];
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);

    double t0 = now_ms(freq);
    HMODULE lib = LoadLibraryA(argv[1]);
    OpenFn open = lib ? (OpenFn)(void*)GetProcAddress(lib, "RAROpenArchive") : nullptr;
    ReadFn read = lib ? (ReadFn)(void*)GetProcAddress(lib, "RARReadHeader") : nullptr;
    ProcessFn process = lib ? (ProcessFn)(void*)GetProcAddress(lib, "RARProcessFile") : nullptr;
    CloseFn close = lib ? (CloseFn)(void*)GetProcAddress(lib, "RARCloseArchive") : nullptr;
    double load_ms = now_ms(freq) - t0;
    if (!open || !read || !process || !close)
        return report(result, load_ms, 0, 0, "no-library", 0, 1);

    // The library takes paths in the OEM code page, as the package hands them over.
    char dest[MAX_PATH];
    CharToOemA(argv[3], dest);
    static char comment[16384];
    RAROpenArchiveData od{};
    od.ArcName = argv[2];
    od.OpenMode = RAR_OM_EXTRACT;
    od.CmtBuf = comment;
    od.CmtBufSize = sizeof comment;
    static RARHeaderData header;

    double t1 = now_ms(freq);
    HANDLE arc = open(&od);
    if (!arc || od.OpenResult != 0)
        return report(result, load_ms, now_ms(freq) - t1, 0, "open-failed", (int)od.OpenResult, 1);
    int entries = 0;
    int r;
    while ((r = read(arc, &header)) == 0) {
        int processed = process(arc, operation, operation == RAR_TEST ? nullptr : dest, nullptr);
        if (processed != 0) {
            close(arc);
            return report(result, load_ms, now_ms(freq) - t1, entries, "process-failed", processed,
                          1);
        }
        ++entries;
    }
    close(arc);
    double extract_ms = now_ms(freq) - t1;
    return report(result, load_ms, extract_ms, entries,
                  r == ERAR_END_ARCHIVE ? "end" : "header-failed", r == ERAR_END_ARCHIVE ? 0 : r,
                  r == ERAR_END_ARCHIVE ? 0 : 1);
}
