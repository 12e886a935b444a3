#include <windows.h>

#include "platform/platform.h"

namespace platform {

const char* GetCommandLineA() {
    return ::GetCommandLineA();
}

unsigned GetModuleFileNameA(Module module, char* path, unsigned size) {
    return ::GetModuleFileNameA(static_cast<HMODULE>(module), path, size);
}

unsigned GetModuleFileNameW(Module module, char16_t* path, unsigned size) {
    return ::GetModuleFileNameW(static_cast<HMODULE>(module), reinterpret_cast<wchar_t*>(path),
                                size);
}

const unsigned char* ModuleImage(Module module) {
    // A module handle is the address its image is mapped at.
    HMODULE image = module != nullptr ? static_cast<HMODULE>(module) : ::GetModuleHandleW(nullptr);
    return reinterpret_cast<const unsigned char*>(image);
}

} // namespace platform
