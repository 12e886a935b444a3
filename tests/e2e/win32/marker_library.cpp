// A library that only records that it was loaded: copied beside the package under the
// name of a DLL the process loads by name, it proves whether the loader took it from
// there. Each load appends the loading program's path to "<this file>.loaded".
#include <windows.h>

namespace {

void appendMark(HINSTANCE self) {
    wchar_t mark[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(self, mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    lstrcpynW(mark + length, L".loaded", 8);
    char program[MAX_PATH + 2];
    DWORD programLength = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (programLength >= MAX_PATH) {
        programLength = 0;
    }
    program[programLength++] = '\r';
    program[programLength++] = '\n';
    HANDLE file = CreateFileW(mark, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, program, programLength, &written, nullptr);
    CloseHandle(file);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        appendMark(self);
    }
    return TRUE;
}
