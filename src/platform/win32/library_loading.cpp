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

const char* GetCommandLineA() {
    return ::GetCommandLineA();
}

unsigned GetModuleFileNameA(Module module, char* path, unsigned size) {
    return ::GetModuleFileNameA(static_cast<HMODULE>(module), path, size);
}

} // namespace platform
