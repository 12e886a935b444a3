#include <cstdint>
#include <cstdio>

#include "assembler/commands.h"
#include "assembler/file_io.h"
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

} // namespace

int padProgram(const char* linkedPath, const char* outputPath) {
    Bytes image;
    if (!readWholeFile(linkedPath, image)) {
        return refuse(std::string("cannot read ") + linkedPath);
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
    std::string problem;
    if (!writeWholeFile(outputPath, image, problem)) {
        return refuse(problem);
    }
    std::printf("program image: %s bytes linked (room %s), padded to %s\n",
                withThousands(linked).c_str(), withThousands(SealOffset).c_str(),
                withThousands(ProgramImageSize).c_str());
    return 0;
}
