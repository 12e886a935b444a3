/*
 * Reads the headers of a 32-bit PE image into an ImageLayout and compares a file's bytes with a
 * mapped image. compareMappedImage takes the layout from the mapping through readImageLayout, then
 * edits the file's buffer in place, with applyRelocations and with bytes copied from the mapping,
 * before comparing the headers and the sections that are not writable. The buffer is therefore no
 * faithful copy of the file afterwards. fileOffsetToRva translates offsets with the same layout.
 */
#include "core/pe_image.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t NewHeaderPointerAt = 0x3C;
constexpr std::uint32_t PeMark = 0x00004550;
constexpr std::uint32_t FileHeaderSize = 20;
constexpr std::uint32_t Pe32Magic = 0x10B;
constexpr std::uint32_t ImageBaseInOptional = 28;
constexpr std::uint32_t ImageSizeInOptional = 56;
constexpr std::uint32_t HeadersSizeInOptional = 60;
constexpr std::uint32_t DirectoryCountInOptional = 92;
constexpr std::uint32_t DirectoriesInOptional = 96;
// Directory numbers index entries of 8 bytes, an address and then a size: entry 5 begins at 96 + 8
// * 5 = 136 in the optional header, entry 12 at 192.
constexpr std::uint32_t RelocationDirectory = 5;
constexpr std::uint32_t ImportAddressDirectory = 12;
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint16_t RelocationHighLow = 3;
constexpr std::uint16_t RelocationNone = 0;

// Assembled byte by byte, so neither the alignment of the offset nor the host's byte order
// matters.
std::uint32_t read16(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

std::uint32_t read32(const unsigned char* bytes) {
    return read16(bytes) | read16(bytes + 2) << 16;
}

void write32(unsigned char* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Subtracts rather than adds, so that no sum can wrap: at 100, length 20, size 110 fails because
// only 10 bytes remain. A zero length at the very end passes.
bool within(std::uint64_t at, std::uint64_t length, std::uint64_t size) {
    return at <= size && length <= size - at;
}

// Adds delta to every 32-bit address the relocation blocks name inside the file's
// sections; 0 when a block runs outside the file or names an address no section holds.
int applyRelocations(unsigned char* file, std::size_t size, const ImageLayout& layout,
                     std::uint32_t delta) {
    // The directory gives an address in the image, but the blocks are read from the file, so it is
    // translated through the section that holds it. 0 stands for not found.
    std::uint32_t blocksAt = 0;
    for (int i = 0; i < layout.SectionCount; ++i) {
        const ImageSection& s = layout.Sections[i];
        if (layout.RelocationsAt >= s.VirtualAddress &&
            layout.RelocationsAt - s.VirtualAddress < s.RawSize) {
            blocksAt = s.RawOffset + (layout.RelocationsAt - s.VirtualAddress);
        }
    }
    if (blocksAt == 0 || !within(blocksAt, layout.RelocationsSize, size)) {
        return 0;
    }
    std::uint32_t done = 0;
    while (done + 8 <= layout.RelocationsSize) {
        const unsigned char* block = file + blocksAt + done;
        std::uint32_t page = read32(block);
        std::uint32_t blockSize = read32(block + 4);
        // The size counts the 8-byte block header. A smaller one is refused, as a size of 0 would
        // keep the loop on the same block for ever; a larger one would run past the table.
        if (blockSize < 8 || blockSize > layout.RelocationsSize - done) {
            return 0;
        }
        for (std::uint32_t entry = 8; entry + 2 <= blockSize; entry += 2) {
            // The top four bits are the kind, the low twelve the offset in the page: 0x3A10 on
            // page 0x2000 is kind 3 at address 0x2A10.
            std::uint32_t value = read16(block + entry);
            std::uint32_t kind = value >> 12;
            // Entries of this kind only pad a block to its alignment and name no address.
            if (kind == RelocationNone) {
                continue;
            }
            if (kind != RelocationHighLow) {
                return 0;
            }
            std::uint32_t rva = page + (value & 0xFFF);
            std::uint32_t offset = 0;
            int found = 0;
            for (int i = 0; i < layout.SectionCount && !found; ++i) {
                const ImageSection& s = layout.Sections[i];
                if (rva >= s.VirtualAddress && rva - s.VirtualAddress + 4 <= s.RawSize) {
                    offset = s.RawOffset + (rva - s.VirtualAddress);
                    found = 1;
                }
            }
            if (!found || !within(offset, 4, size)) {
                return 0;
            }
            // The sum wraps at 32 bits, so a delta can also move addresses down: 0x10001000 plus
            // 0xF0400000 gives 0x00401000. Entries already changed stay changed if a later one
            // fails.
            write32(file + offset, read32(file + offset) + delta);
        }
        done += blockSize;
    }
    return 1;
}

} // namespace

// Clears layout first, but a later refusal can leave it partly filled, so it is to be used only
// after a 1. size is the number of readable bytes, which may be just the start of an image.
int readImageLayout(const unsigned char* file, std::size_t size, ImageLayout& layout) {
    layout = ImageLayout{};
    if (size < NewHeaderPointerAt + 4 || file[0] != 'M' || file[1] != 'Z') {
        return 0;
    }
    std::uint32_t pe = read32(file + NewHeaderPointerAt);
    if (!within(pe, 4 + FileHeaderSize, size) || read32(file + pe) != PeMark) {
        return 0;
    }
    std::uint32_t sections = read16(file + pe + 6);
    std::uint32_t optionalSize = read16(file + pe + 20);
    std::uint32_t optional = pe + 4 + FileHeaderSize;
    // The section count must fit the fixed Sections array, and the optional header must reach past
    // directory 5, so at least 96 + 8 * 6 = 144 bytes. The range test comes before the reads that
    // depend on it.
    if (sections == 0 || sections > ImageSectionRoom ||
        optionalSize < DirectoriesInOptional + 8 * (RelocationDirectory + 1) ||
        !within(optional, optionalSize + std::uint64_t{SectionHeaderSize} * sections, size) ||
        read16(file + optional) != Pe32Magic ||
        read32(file + optional + DirectoryCountInOptional) <= RelocationDirectory) {
        return 0;
    }
    // This directory is optional: without it both fields stay 0, and compareMappedImage copies no
    // import addresses.
    if (read32(file + optional + DirectoryCountInOptional) > ImportAddressDirectory &&
        optionalSize >= DirectoriesInOptional + 8 * (ImportAddressDirectory + 1)) {
        const unsigned char* addresses =
            file + optional + DirectoriesInOptional + 8 * ImportAddressDirectory;
        layout.ImportAddressesAt = read32(addresses);
        layout.ImportAddressesSize = read32(addresses + 4);
    }
    layout.ImageBaseAt = optional + ImageBaseInOptional;
    layout.ImageBase = read32(file + layout.ImageBaseAt);
    layout.ImageSize = read32(file + optional + ImageSizeInOptional);
    layout.HeadersSize = read32(file + optional + HeadersSizeInOptional);
    const unsigned char* relocations =
        file + optional + DirectoriesInOptional + 8 * RelocationDirectory;
    layout.RelocationsAt = read32(relocations);
    layout.RelocationsSize = read32(relocations + 4);
    std::uint32_t table = optional + optionalSize;
    // The headers must cover the whole section table and lie within both the given bytes and the
    // image, which keeps the table reads below in bounds.
    if (layout.HeadersSize < table + SectionHeaderSize * sections || layout.HeadersSize > size ||
        layout.HeadersSize > layout.ImageSize) {
        return 0;
    }
    layout.SectionCount = static_cast<int>(sections);
    for (std::uint32_t i = 0; i < sections; ++i) {
        const unsigned char* header = file + table + SectionHeaderSize * i;
        ImageSection& s = layout.Sections[i];
        s.VirtualSize = read32(header + 8);
        s.VirtualAddress = read32(header + 12);
        s.RawSize = read32(header + 16);
        s.RawOffset = read32(header + 20);
        s.Characteristics = read32(header + 36);
        // Only the mapped part of the raw bytes is the loader's copy.
        if (s.RawSize > s.VirtualSize) {
            // With 0x400 raw bytes and a virtual size of 0x3A0, the last 0x60 are file padding and
            // are left out.
            s.RawSize = s.VirtualSize;
        }
        // Together with the trimmed RawSize this keeps reads of a section's raw length inside the
        // image. RawOffset is not tested here; compareMappedImage holds it against the file's
        // size.
        if (!within(s.VirtualAddress, s.VirtualSize, layout.ImageSize) ||
            s.VirtualAddress < layout.HeadersSize) {
            return 0;
        }
    }
    return 1;
}

// With RawOffset 0x400 and VirtualAddress 0x1000, offset 0x450 gives 0x1050. The whole range must
// lie in one section's mapped raw bytes. 0 can mean failure because every section starts at or
// after the headers' end.
std::uint32_t fileOffsetToRva(const ImageLayout& layout, std::uint32_t at, std::uint32_t length) {
    for (int i = 0; i < layout.SectionCount; ++i) {
        const ImageSection& s = layout.Sections[i];
        if (at >= s.RawOffset && within(at - s.RawOffset, length, s.RawSize)) {
            return s.VirtualAddress + (at - s.RawOffset);
        }
    }
    return 0;
}

ImageMatch compareMappedImage(unsigned char* file, std::size_t size, const unsigned char* mapped) {
    // The layout is the mapping's own, whose first page the loader always maps: a file
    // that claims other sizes cannot lead the comparison past the mapping's end.
    ImageLayout layout;
    if (mapped == nullptr || !readImageLayout(mapped, MappedHeaderRoom, layout)) {
        return ImageMatch::NotAnImage;
    }
    // The image base field and the header comparison below both lie within HeadersSize, so this
    // test has to come before them.
    if (size < layout.HeadersSize) {
        return ImageMatch::Differs;
    }
    // Every section's raw range is tested before the buffer is changed; the copies and comparisons
    // below rely on it.
    for (int i = 0; i < layout.SectionCount; ++i) {
        const ImageSection& s = layout.Sections[i];
        if (!within(s.RawOffset, s.RawSize, size)) {
            return ImageMatch::Differs;
        }
    }
    // The address arithmetic of a 32-bit image: the low 32 bits of where it lies.
    std::uint32_t delta =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mapped)) - layout.ImageBase;
    if (delta != 0 && layout.RelocationsSize != 0 && !applyRelocations(file, size, layout, delta)) {
        return ImageMatch::Differs;
    }
    // The loader may record where it put the image; the headers must match but there.
    std::memcpy(file + layout.ImageBaseAt, mapped + layout.ImageBaseAt, 4);
    // The section table is part of these bytes, so a match also shows that the file has the same
    // section offsets as the layout used here.
    if (std::memcmp(file, mapped, layout.HeadersSize) != 0) {
        return ImageMatch::Differs;
    }
    // The loader's own writes, as the mapping has them, stand in for the file's bytes.
    std::uint64_t addressesEnd =
        std::uint64_t{layout.ImportAddressesAt} + layout.ImportAddressesSize;
    for (int i = 0; i < layout.SectionCount; ++i) {
        const ImageSection& s = layout.Sections[i];
        // A program may write to these sections while it runs, so they are left out and Matches
        // says nothing about them.
        if ((s.Characteristics & ImageSectionWritable) != 0) {
            continue;
        }
        // Cuts the import addresses to this section: addresses 0x2000 to 0x2120 in a section at
        // 0x2000 copy 0x120 bytes, while a section ending at 0x1800 gives from above to and copies
        // none.
        std::uint64_t from = std::max<std::uint64_t>(s.VirtualAddress, layout.ImportAddressesAt);
        std::uint64_t to =
            std::min<std::uint64_t>(std::uint64_t{s.VirtualAddress} + s.RawSize, addressesEnd);
        if (layout.ImportAddressesSize != 0 && from < to) {
            std::memcpy(file + s.RawOffset + (from - s.VirtualAddress), mapped + from,
                        static_cast<std::size_t>(to - from));
        }
        if (std::memcmp(file + s.RawOffset, mapped + s.VirtualAddress, s.RawSize) != 0) {
            return ImageMatch::Differs;
        }
    }
    return ImageMatch::Matches;
}
