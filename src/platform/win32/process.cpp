#include <windows.h>

#include "platform/platform.h"

namespace platform {

const char* GetCommandLineA() {
    return ::GetCommandLineA();
}

unsigned GetModuleFileNameA(Module module, char* path, unsigned size) {
    return ::GetModuleFileNameA(static_cast<HMODULE>(module), path, size);
}

} // namespace platform
