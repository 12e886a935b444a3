/*
 * Answers questions about the process itself (command line, module path, running image, standard
 * error) from fields a test sets on the PlatformDouble that fake() returns. The wide calls prefer
 * a wide field and otherwise decode the narrow one through MultiByteToWideChar.
 */
#include <cstring>
#include <string>
#include <vector>

#include "double/double_internals.h"

using namespace double_internals;

namespace platform {

const char* GetCommandLineA() {
    PlatformDouble& d = fake();
    return d.CommandLineIsNull ? nullptr : d.CommandLine.c_str();
}

const char16_t* GetCommandLineW() {
    PlatformDouble& d = fake();
    if (d.CommandLineIsNull) {
        return nullptr;
    }
    // The caller gets a bare pointer, so the text lives in internals() and not in a local. The
    // next call assigns the same string again, so an earlier pointer must not be relied on after
    // it.
    std::u16string& line = internals().CommandLineRead;
    line = d.CommandLineWide;
    if (line.empty()) {
        // Each byte decodes to one UTF-16 unit, so the byte count plus a terminator is room
        // enough.
        std::vector<char16_t> decoded(d.CommandLine.size() + 1);
        MultiByteToWideChar(CpAcp, 0, d.CommandLine.c_str(), -1, decoded.data(),
                            static_cast<int>(decoded.size()));
        line = decoded.data();
    }
    return line.c_str();
}

int WriteStandardError(const char* text) {
    PlatformDouble& d = fake();
    d.log(std::string("WriteStandardError ") + text);
    if (!d.HasStandardError) {
        return 0;
    }
    d.StandardError += std::string(text) + "\r\n";
    return 1;
}

unsigned GetModuleFileNameA(Module, char* path, unsigned size) {
    const std::string& name = fake().ModuleFileName;
    // A name of exactly size characters leaves no room for the terminator and is cut: with size 4,
    // "abcd" gives "abc" and returns 4, while "abc" fits and returns 3.
    if (name.size() >= size) {
        std::memcpy(path, name.data(), size - 1);
        path[size - 1] = '\0';
        return size;
    }
    std::memcpy(path, name.c_str(), name.size() + 1);
    return static_cast<unsigned>(name.size());
}

unsigned GetModuleFileNameW(Module, char16_t* path, unsigned size) {
    PlatformDouble& d = fake();
    std::u16string name = d.ModuleFileNameWide;
    if (name.empty() && !d.ModuleFileName.empty()) {
        std::vector<char16_t> decoded(d.ModuleFileName.size() + 1);
        MultiByteToWideChar(CpAcp, 0, d.ModuleFileName.c_str(), -1, decoded.data(),
                            static_cast<int>(decoded.size()));
        name = decoded.data();
    }
    if (name.size() >= size) {
        std::memcpy(path, name.data(), (size - 1) * sizeof(char16_t));
        path[size - 1] = u'\0';
        return size;
    }
    std::memcpy(path, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return static_cast<unsigned>(name.size());
}

const unsigned char* ModuleImage(Module module) {
    // A null module means the running program.
    if (module != nullptr) {
        auto found = internals().ModuleImages.find(module);
        return found == internals().ModuleImages.end() ? nullptr : found->second.data();
    }
    const std::vector<unsigned char>& image = fake().RunningImage;
    return image.empty() ? nullptr : image.data();
}

} // namespace platform
