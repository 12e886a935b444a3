/*
 * Reads the held file's program region into a heap buffer and compares it with the mapped running
 * image; a failed allocation, short read or mismatch leaves the answer at Other.
 */
#include "package/started_image.h"

#include <cstdlib>

#include "core/pe_image.h"
#include "package/package_file.h"
#include "package/package_layout.h"
#include "platform/platform.h"

StartedFile checkStartedFile() {
    unsigned char* region = static_cast<unsigned char*>(std::malloc(ProgramImageSize));
    StartedFile found = StartedFile::Other;
    if (region != nullptr && readPackage(0, region, ProgramImageSize) == ProgramImageSize &&
        compareMappedImage(region, ProgramImageSize, platform::ModuleImage(nullptr)) ==
            ImageMatch::Matches) {
        found = StartedFile::Same;
    }
    std::free(region);
    return found;
}
