/*
 * Looks up a DLL's entry point anew on each call, with no cache.
 */
#include "platform/win32/late_binding.h"

namespace platform {

FARPROC boundLater(const wchar_t* library, const char* name) {
    HMODULE module = ::LoadLibraryW(library);
    return module != nullptr ? ::GetProcAddress(module, name) : nullptr;
}

} // namespace platform
