#include <cstdint>
#include <cstdio>

#include "assembler/commands.h"
#include "assembler/file_io.h"
#include "assembler/pe_headers.h"
#include "core/pe_image.h"
#include "package/package_layout.h"

namespace {

// The DOS header's pointer to the PE header, and the PE header's own mark.
constexpr std::size_t PeHeaderPointerAt = 0x3C;
const Bytes PeMark = {'P', 'E', 0, 0};

int isExecutableImage(const Bytes& image) {
    if (image.size() < PeHeaderPointerAt + 4 || image[0] != 'M' || image[1] != 'Z') {
        return 0;
    }
    std::uint32_t peAt = 0;
    for (int i = 3; i >= 0; --i) {
        peAt = peAt << 8 | image[PeHeaderPointerAt + static_cast<std::size_t>(i)];
    }
    if (peAt > image.size() || image.size() - peAt < PeMark.size()) {
        return 0;
    }
    return std::equal(PeMark.begin(), PeMark.end(), image.begin() + peAt) ? 1 : 0;
}

constexpr std::size_t SectionTableInHeaders = 24; // after the mark and the file header
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::size_t ImageSizeInOptional = 56;
constexpr std::size_t InitializedDataInOptional = 8;

std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Grows the last section over the zeros behind the linked image up to the region's
// end, so that the loader maps the seal's bytes: the program reads its seal from its
// own image, and the code signature covers it there. The last section must end the
// linked file and be initialised data the program does not write.
std::string mapTheSeal(Bytes& image, std::size_t linked) {
    ImageLayout layout;
    if (!readImageLayout(image.data(), image.size(), layout)) {
        return "its PE headers cannot be read";
    }
    std::uint32_t pe = littleEndian32(image.data() + 0x3C);
    std::uint32_t optionalSize = image[pe + 20] | image[pe + 21] << 8;
    std::uint32_t optional = pe + static_cast<std::uint32_t>(SectionTableInHeaders);
    int last = 0;
    for (int i = 1; i < layout.SectionCount; ++i) {
        if (layout.Sections[i].VirtualAddress > layout.Sections[last].VirtualAddress) {
            last = i;
        }
    }
    unsigned char* header = image.data() + optional + optionalSize + SectionHeaderSize * last;
    std::uint32_t rawOffset = littleEndian32(header + 20);
    std::uint32_t rawSize = littleEndian32(header + 16);
    const ImageSection& section = layout.Sections[last];
    if (rawOffset + rawSize != linked || (section.Characteristics & ImageSectionWritable) != 0) {
        return "its last section does not end the file as read-only data";
    }
    std::uint32_t grown = static_cast<std::uint32_t>(ProgramImageSize) - rawOffset;
    std::uint32_t sectionAlignment = littleEndian32(image.data() + optional + 32);
    putLittleEndian32(header + 16, grown);
    if (section.VirtualSize < grown) {
        putLittleEndian32(header + 8, grown);
    }
    std::uint32_t virtualSize = littleEndian32(header + 8);
    putLittleEndian32(image.data() + optional + ImageSizeInOptional,
                      alignUp(section.VirtualAddress + virtualSize, sectionAlignment));
    unsigned char* initialised = image.data() + optional + InitializedDataInOptional;
    putLittleEndian32(initialised, littleEndian32(initialised) + (grown - rawSize));
    return "";
}

} // namespace

int padProgram(const char* linkedPath, const char* outputPath) {
    Bytes image;
    std::string problem;
    if (!readWholeFile(linkedPath, image, problem)) {
        return refuse(problem);
    }
    std::string name = linkedPath;
    if (!isExecutableImage(image)) {
        return refuse(name + ": not an MZ/PE executable image");
    }
    long signatureAt = findBytes(image, librarySignature(), image.size());
    if (signatureAt >= 0) {
        return refuse(name + ": program image holds the library signature " +
                      librarySignatureText() + " at offset " + std::to_string(signatureAt));
    }
    std::size_t linked = image.size();
    if (linked > SealOffset) {
        return refuse(name + ": program image is " + withThousands(linked) + " bytes, over its " +
                      withThousands(SealOffset) + "-byte room before the seal");
    }
    // The zeros behind the image are where the assembler writes the seal.
    image.resize(ProgramImageSize, 0);
    problem = mapTheSeal(image, linked);
    if (!problem.empty()) {
        return refuse(name + ": the seal's bytes cannot be mapped: " + problem);
    }
    if (!writeWholeFile(outputPath, image, problem)) {
        return refuse(problem);
    }
    std::printf("program image: %s bytes linked (room %s), padded to %s\n",
                withThousands(linked).c_str(), withThousands(SealOffset).c_str(),
                withThousands(ProgramImageSize).c_str());
    return 0;
}
