#include <cstring>
#include <string>

#include "double/double_internals.h"

using namespace double_internals;

namespace platform {

const char* GetCommandLineA() {
    PlatformDouble& d = fake();
    return d.CommandLineIsNull ? nullptr : d.CommandLine.c_str();
}

unsigned GetModuleFileNameA(Module, char* path, unsigned size) {
    const std::string& name = fake().ModuleFileName;
    if (name.size() >= size) {
        std::memcpy(path, name.data(), size - 1);
        path[size - 1] = '\0';
        return size;
    }
    std::memcpy(path, name.c_str(), name.size() + 1);
    return static_cast<unsigned>(name.size());
}

} // namespace platform
