// A PE image as its file holds it and as the loader maps it: where the headers and
// sections lie, and whether a mapping is the image of given file bytes. Read by the
// program about its own module and the library it loads, so that the file it reads
// or staged is known to be the very one that runs.
#pragma once

#include <cstddef>
#include <cstdint>

// The most sections the Windows loader maps.
constexpr int ImageSectionRoom = 96;
// The loader maps at least the first page, which holds every header of the images
// compared here.
constexpr std::size_t MappedHeaderRoom = 4096;
// IMAGE_SCN_MEM_WRITE: a section the program itself changes at run time.
constexpr std::uint32_t ImageSectionWritable = 0x80000000;

struct ImageSection {
    std::uint32_t VirtualAddress;
    std::uint32_t VirtualSize;
    std::uint32_t RawOffset;
    std::uint32_t RawSize;
    std::uint32_t Characteristics;
};

struct ImageLayout {
    std::uint32_t HeadersSize;
    std::uint32_t ImageBase;
    // Where ImageBase lies in the headers: a loader that moves the image may write it.
    std::uint32_t ImageBaseAt;
    std::uint32_t ImageSize;
    std::uint32_t RelocationsAt;
    std::uint32_t RelocationsSize;
    // The import address table, which the loader writes even where a linker put it in
    // a read-only section.
    std::uint32_t ImportAddressesAt;
    std::uint32_t ImportAddressesSize;
    int SectionCount;
    ImageSection Sections[ImageSectionRoom];
};

// Reads a 32-bit image's headers from the first size bytes of its file; 0 when they
// are no such headers, or name more sections than ImageSectionRoom.
int readImageLayout(const unsigned char* file, std::size_t size, ImageLayout& layout);

// The mapped address of the byte at file offset `at` (length bytes from it), through
// the section whose file bytes hold them; 0 when no section maps them whole.
std::uint32_t fileOffsetToRva(const ImageLayout& layout, std::uint32_t at, std::uint32_t length);

enum class ImageMatch {
    // Headers and every section the program does not write hold the file's bytes.
    Matches,
    // The file holds no image the loader could have mapped.
    NotAnImage,
    // A byte differs: the mapping is of another file.
    Differs,
};

// Compares the mapping at `mapped` with the image in file[0, size), by the layout the
// mapping's headers give (NotAnImage when they give none). The file's copy is moved to the
// mapping's address first (its base relocations applied), so a relocated image still matches;
// writable sections are skipped, being the program's own data by now.
ImageMatch compareMappedImage(unsigned char* file, std::size_t size, const unsigned char* mapped);
