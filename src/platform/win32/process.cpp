/*
 * Gives the program its command line, its standard error stream, and the paths and mapped images
 * of its modules. The wide calls pass text through by pointer cast alone, as char16_t and Windows'
 * wchar_t are both 16 bits.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

const char* GetCommandLineA() {
    return ::GetCommandLineA();
}

const char16_t* GetCommandLineW() {
    return reinterpret_cast<const char16_t*>(::GetCommandLineW());
}

int WriteStandardError(const char* text) {
    HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
        return 0;
    }
    wchar_t wide[1024] = {};
    // The length counts the terminating null, whose place the carriage return takes: "ab" gives 3,
    // so the line is 4 units long. The limit of 1021 leaves room for the line feed; longer text
    // fails and nothing is written.
    int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 1021);
    if (length == 0) {
        return 0;
    }
    wide[length - 1] = L'\r';
    wide[length] = L'\n';
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode succeeds for a console alone; a file or pipe gets bytes in the OEM code page
    // instead.
    if (::GetConsoleMode(stream, &mode)) {
        return ::WriteConsoleW(stream, wide, static_cast<DWORD>(length + 1), &written, nullptr);
    }
    char bytes[2048] = {};
    int size =
        ::WideCharToMultiByte(CP_OEMCP, 0, wide, length + 1, bytes, sizeof bytes, nullptr, nullptr);
    return size > 0 && ::WriteFile(stream, bytes, static_cast<DWORD>(size), &written, nullptr) &&
           written == static_cast<DWORD>(size);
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
