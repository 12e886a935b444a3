/*
 * Answers the platform's library calls from the script in PlatformDouble, without loading any
 * code. A load picks an address from ModuleObjects as the module and records the path and mapped
 * image under it; a lookup goes from that address back to the path and its exported names.
 */
#include <memory>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "core/pe_image.h"
#include "double/double_internals.h"

using namespace double_internals;

namespace platform {

Module LoadLibraryExW(const char16_t* widePath) {
    PlatformDouble& d = fake();
    std::string path = hostPath(widePath);
    d.log("LoadLibraryExW " + path);
    if (d.BeforeLoad) {
        d.BeforeLoad(path);
    }
    if (d.LoadableLibraries.count(path) == 0) {
        return nullptr;
    }
    // The number of modules on record picks the slot, so the third load gets index 2. FreeLibrary
    // leaves the record in place.
    Module module = &ModuleObjects[internals().Modules.size() % 8];
    internals().Modules[module] = path;
    // A loadable path needs no file behind it: one that cannot be opened reads as zero bytes.
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    internals().ModuleImages[module] = mappedImageOf(bytes);
    return module;
}

Procedure GetProcAddress(Module module, const char* name) {
    PlatformDouble& d = fake();
    d.log(std::string("GetProcAddress ") + name);
    const std::vector<std::string>& exported = d.LoadableLibraries[internals().Modules[module]];
    for (const std::string& item : exported) {
        if (item == name) {
            // A listed name without a registered function gives null; the count check keeps the
            // lookup from adding an empty entry.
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

std::vector<unsigned char> mappedImageOf(const std::vector<unsigned char>& file) {
    ImageLayout layout;
    if (!readImageLayout(file.data(), file.size(), layout)) {
        return file;
    }
    std::vector<unsigned char> image(layout.ImageSize, 0);
    std::copy(file.begin(), file.begin() + layout.HeadersSize, image.begin());
    for (int i = 0; i < layout.SectionCount; ++i) {
        const ImageSection& s = layout.Sections[i];
        // Raw data is cut at the file's end: offset 600 and size 512 in a 1000-byte file copy 400
        // bytes, and the rest stays zero.
        std::size_t end = std::min<std::size_t>(file.size(), std::size_t{s.RawOffset} + s.RawSize);
        if (s.RawOffset < end) {
            std::copy(file.begin() + s.RawOffset, file.begin() + static_cast<long>(end),
                      image.begin() + s.VirtualAddress);
        }
    }
    return image;
}
