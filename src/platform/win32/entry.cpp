#include <windows.h>

#include "platform/platform.h"

namespace {

using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);

// The package runs elevated from wherever it was downloaded to, a folder anyone may have
// left a DLL in named after one that Windows' own DLLs load by name (the extraction
// library's imports, a shell extension's). By default such a name is looked up in the
// program's folder first, so this runs before anything else can load a DLL: from here on
// a bare name is looked up in System32 alone. SetDefaultDllDirectories is missing on
// Windows 7 without KB2533623, so it is resolved at run time; there an empty DLL
// directory at least takes the current folder out of the search. Vista, where the call
// breaks COM's loading of the shell-link object, is not supported (the manifest).
void restrictDllSearchToSystem32() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (found != nullptr) {
        // FARPROC stands for any signature; this one is the call's own.
        auto setDefault =
            reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)()>(found));
        if (setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            return;
        }
    }
    SetDllDirectoryW(L"");
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    restrictDllSearchToSystem32();
    return runPatch(instance);
}
