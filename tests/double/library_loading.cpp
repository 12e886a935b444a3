#include <memory>
#include <string>
#include <vector>

#include "double/double_internals.h"

using namespace double_internals;

namespace platform {

Module LoadLibraryExW(const char16_t* widePath) {
    PlatformDouble& d = fake();
    std::string path = hostPath(widePath);
    d.log("LoadLibraryExW " + path);
    if (d.LoadableLibraries.count(path) == 0) {
        return nullptr;
    }
    Module module = &ModuleObjects[internals().Modules.size() % 8];
    internals().Modules[module] = path;
    return module;
}

Procedure GetProcAddress(Module module, const char* name) {
    PlatformDouble& d = fake();
    d.log(std::string("GetProcAddress ") + name);
    const std::vector<std::string>& exported = d.LoadableLibraries[internals().Modules[module]];
    for (const std::string& item : exported) {
        if (item == name) {
            return d.Exports.count(name) ? d.Exports[name] : nullptr;
        }
    }
    return nullptr;
}

int FreeLibrary(Module) {
    PlatformDouble& d = fake();
    d.log("FreeLibrary");
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.FreeLibraryCount;
    return 1;
}

} // namespace platform
