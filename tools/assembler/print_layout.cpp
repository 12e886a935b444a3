/*
 * Prints the package layout's constants on the standard output as key=value lines, numbers in
 * decimal and the library signature in hex.
 */
#include <cstdio>

#include "assembler/commands.h"
#include "package/package_layout.h"

// Host scripts read the layout from here rather than restating it.
int printLayout() {
    std::printf("program_image_size=%u\n", ProgramImageSize);
    std::printf("library_image_size=%u\n", LibraryImageSize);
    std::printf("archive_offset=%u\n", ArchiveOffset);
    std::printf("region_alignment=%u\n", RegionAlignment);
    std::printf("library_search_window=%u\n", LibrarySearchWindow);
    std::printf("library_signature=");
    // Two digits for each byte, with a leading zero where needed, so that the hex string can be
    // split back into bytes without separators.
    for (int index = 0; index < static_cast<int>(LibrarySignatureLength); ++index) {
        std::printf("%02x", librarySignatureByte(index));
    }
    std::printf("\n");
    std::printf("seal_offset=%u\n", SealOffset);
    std::printf("seal_size=%u\n", SealSize);
    std::printf("entry_path_limit=%u\n", EntryPathLimit);
    std::printf("classic_path_limit=%u\n", ClassicPathLimit);
    return 0;
}
