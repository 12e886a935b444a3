// An image file of any bytes compared with a fixed mapping (one that names base
// relocations, laid at an address other than its base, so the file's relocation blocks
// are walked), and its headers read as a layout: nothing is read or written outside
// the buffers, whatever the file claims.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/pe_image.h"

namespace {

void put(std::vector<unsigned char>& image, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        image[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Headers in the first 512 bytes, one read-only section of 2,048 bytes from file offset
// 0x200 at address 0x1000, a relocation directory of 64 bytes at 0x1010 (file offset 0x210); mapped
// in 0x2000.
std::vector<unsigned char> mapping() {
    std::vector<unsigned char> image(0x2000, 0);
    const std::size_t optional = 0x58, table = optional + 224;
    image[0] = 'M';
    image[1] = 'Z';
    put(image, 0x3C, 0x40, 4);
    put(image, 0x40, 0x00004550, 4);
    put(image, 0x44, 0x14C, 2);
    put(image, 0x46, 1, 2);
    put(image, 0x54, 224, 2);
    put(image, optional, 0x10B, 2);
    put(image, optional + 28, 0x400000, 4);
    put(image, optional + 56, 0x2000, 4);
    put(image, optional + 60, 0x200, 4);
    put(image, optional + 92, 16, 4);
    put(image, optional + 96 + 8 * 5, 0x1010, 4);
    put(image, optional + 96 + 8 * 5 + 4, 64, 4);
    put(image, table + 8, 0x800, 4);
    put(image, table + 12, 0x1000, 4);
    put(image, table + 16, 0x800, 4);
    put(image, table + 20, 0x200, 4);
    put(image, table + 36, 0x40000040, 4);
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<unsigned char> mapped = mapping();
    std::vector<unsigned char> file(data, data + size);
    compareMappedImage(file.data(), file.size(), mapped.data());
    ImageLayout layout;
    if (readImageLayout(data, size, layout)) {
        fileOffsetToRva(layout, 0x200, 96);
    }
    return 0;
}
