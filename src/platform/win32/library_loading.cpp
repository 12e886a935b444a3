#include <windows.h>

#include "platform/platform.h"

namespace platform {

Module LoadLibraryExW(const char16_t* path) {
    // Systems that know the search flags also have SetDefaultDllDirectories; on an
    // older one the flags would make the load fail, and the program's start has
    // already emptied the DLL search path there.
    DWORD flags = 0;
    if (::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories") !=
        nullptr) {
        flags = LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    }
    return ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(path), nullptr, flags);
}

Procedure GetProcAddress(Module module, const char* name) {
    return reinterpret_cast<Procedure>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

int FreeLibrary(Module module) {
    return ::FreeLibrary(static_cast<HMODULE>(module));
}

} // namespace platform
