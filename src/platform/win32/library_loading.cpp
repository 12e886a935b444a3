#include <windows.h>

#include "platform/platform.h"

namespace platform {

Module LoadLibraryA(const char* path) {
    return ::LoadLibraryA(path);
}

Procedure GetProcAddress(Module module, const char* name) {
    return reinterpret_cast<Procedure>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

int FreeLibrary(Module module) {
    return ::FreeLibrary(static_cast<HMODULE>(module));
}

} // namespace platform
