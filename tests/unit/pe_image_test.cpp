/*
 * Checks the comparison of a loaded PE image with the file it came from, and the translation of
 * file offsets into image addresses. The tests share one small synthetic image; mappedImageOf
 * turns it into the bytes of a mapping, and a test then alters one side or both. The moment of
 * that call matters: a change made to the file earlier reaches both sides, a later one only the
 * side it is made on.
 */
#include "test_support.h"

#include <functional>

#include "core/pe_image.h"

namespace {

// Two sections behind the headers: read-only data from 0x200 and the program's own
// writable data from 0x1200, each 4,096 bytes in the file.
Bytes twoSectionImage() {
    Bytes file(0x2200, 0);
    writeImageHeaders(file, 0, 0x2200, false);
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    // The PE header starts at 0x40, so the section count lies at 0x46 and the optional header at
    // 0x58. Its 224 bytes end at 0x138, where the 40-byte section headers begin.
    const std::size_t optional = 0x58, table = optional + 224;
    file[0x46] = 2; // two sections
    // The image size has to cover the second section, which runs from 0x2000 to 0x3000.
    put(optional + 56, 0x3000);
    put(table + 8, 0x1000);
    put(table + 16, 0x1000);
    std::size_t second = table + 40;
    put(second + 8, 0x1000);
    put(second + 12, 0x2000);
    put(second + 16, 0x1000);
    put(second + 20, 0x1200);
    // Initialized data that can be read and written; the case that changes 0x2010 relies on this
    // section being writable.
    put(second + 36, 0xC0000040);
    // Neighbouring bytes differ, so content laid one byte off is noticed. The pattern repeats
    // every 256 bytes, so a shift by a multiple of that is not.
    for (std::size_t i = 0x200; i < file.size(); ++i) {
        file[i] = static_cast<unsigned char>(i * 7);
    }
    return file;
}

// Adds a relocation block naming the 32-bit words at the given addresses.
void addRelocations(Bytes& file, std::initializer_list<std::uint32_t> addresses) {
    // The block goes at the read-only section's end (address 0x1F00, file 0x1100).
    const std::uint32_t blockRva = 0x1F00, blockAt = 0x1100;
    // Eight bytes of block header and two for each entry: two addresses give 12.
    std::uint32_t size = 8 + 2 * static_cast<std::uint32_t>(addresses.size());
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    put(blockAt, 0x1000, 4);
    put(blockAt + 4, size, 4);
    std::size_t at = blockAt + 8;
    for (std::uint32_t address : addresses) {
        // Type 3, in the top four bits, moves a whole 32-bit word; the low twelve bits are the
        // offset in page 0x1000, so 0x1400 becomes 0x3400. An address outside 0x1000 to 0x1FFF
        // would spill into the type.
        put(at, 0x3000 | (address - 0x1000), 2);
        at += 2;
    }
    // Directory 5 locates the relocations; the directories start 96 bytes into the optional
    // header, 8 bytes each.
    put(0x58 + 96 + 8 * 5, blockRva, 4);
    put(0x58 + 96 + 8 * 5 + 4, size, 4);
}

TEST(PeImageTest, AMappingMatchesTheFileItCameFromWhateverItsWritableDataHolds) {
    struct Case {
        const char* Name;
        std::function<void(Bytes& file, Bytes& mapped)> Change;
        ImageMatch Expected;
    };
    // Indexes into f are file offsets, those into m are image addresses: f[0x300] belongs to
    // address 0x1100. The last case lowers the image size from 0x3000 to 0x2000, which leaves the
    // second section outside.
    const Case cases[] = {
        {"the same file", [](Bytes&, Bytes&) {}, ImageMatch::Matches},
        {"the program's data changed since", [](Bytes&, Bytes& m) { m[0x2010] ^= 1; },
         ImageMatch::Matches},
        {"the loader recorded another base", [](Bytes&, Bytes& m) { m[0x58 + 28 + 2] = 0x50; },
         ImageMatch::Matches},
        {"a code byte differs", [](Bytes& f, Bytes&) { f[0x300] ^= 1; }, ImageMatch::Differs},
        {"the loader filled the import addresses in a read-only section",
         [](Bytes& f, Bytes& m) {
             // Directory 12: 16 bytes at address 0x1800.
             for (Bytes* image : {&f, &m}) {
                 (*image)[0x58 + 96 + 8 * 12 + 1] = 0x18;
                 (*image)[0x58 + 96 + 8 * 12 + 4] = 16;
             }
             for (int i = 0; i < 16; ++i) {
                 m[0x1800 + i] = 0xEE;
             }
         },
         ImageMatch::Matches},
        {"a byte beside the import addresses differs",
         [](Bytes& f, Bytes& m) {
             for (Bytes* image : {&f, &m}) {
                 (*image)[0x58 + 96 + 8 * 12 + 1] = 0x18;
                 (*image)[0x58 + 96 + 8 * 12 + 4] = 16;
             }
             // The first byte after the directory's 0x1800 to 0x180F, so an exempt range one byte
             // too long would be caught.
             m[0x1810] ^= 1;
         },
         ImageMatch::Differs},
        {"the last read-only byte differs", [](Bytes& f, Bytes&) { f[0x11FF] ^= 1; },
         ImageMatch::Differs},
        {"a header byte differs", [](Bytes& f, Bytes&) { f[0x100] = 9; }, ImageMatch::Differs},
        {"the file is cut inside a section", [](Bytes& f, Bytes&) { f.resize(0x1000); },
         ImageMatch::Differs},
        {"the file is cut inside its headers", [](Bytes& f, Bytes&) { f.resize(0x100); },
         ImageMatch::Differs},
        {"the mapping has no image", [](Bytes&, Bytes& m) { m[0] = 'X'; }, ImageMatch::NotAnImage},
        {"the mapping names too many sections", [](Bytes&, Bytes& m) { m[0x46] = 97; },
         ImageMatch::NotAnImage},
        {"a section past the image's end", [](Bytes&, Bytes& m) { m[0x58 + 56 + 1] = 0x20; },
         ImageMatch::NotAnImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = twoSectionImage();
        // Mapped before the change, so a case that edits only the file leaves the mapping as it
        // was.
        Bytes mapped = mappedImageOf(file);
        c.Change(file, mapped);
        EXPECT_EQ(compareMappedImage(file.data(), file.size(), mapped.data()), c.Expected);
    }
    Bytes file = twoSectionImage();
    EXPECT_EQ(compareMappedImage(file.data(), file.size(), nullptr), ImageMatch::NotAnImage);
}

TEST(PeImageTest, ARelocatedMappingMatchesOnceTheFileIsMovedToItsAddress) {
    Bytes file = twoSectionImage();
    addRelocations(file, {0x1010, 0x1400});
    Bytes mapped = mappedImageOf(file);
    // Where the mapping lies, its words moved by the loader as the relocations say.
    std::uint32_t base =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mapped.data()));
    // Unsigned arithmetic wraps, so a mapping below 0x400000 works too: base 0x300000 gives
    // 0xFFF00000, and adding that takes 0x100000 off.
    std::uint32_t delta = base - 0x400000;
    for (std::uint32_t rva : {0x1010u, 0x1400u}) {
        std::uint32_t word = 0;
        std::memcpy(&word, mapped.data() + rva, 4);
        word += delta;
        std::memcpy(mapped.data() + rva, &word, 4);
    }
    // Each comparison gets a fresh copy, so nothing it does to its buffer can reach the next one.
    Bytes copy = file;
    EXPECT_EQ(compareMappedImage(copy.data(), copy.size(), mapped.data()), ImageMatch::Matches);
    // A word the relocations do not name must not have moved.
    mapped[0x1020] ^= 1;
    copy = file;
    EXPECT_EQ(compareMappedImage(copy.data(), copy.size(), mapped.data()), ImageMatch::Differs);
    // A relocation block that runs past its directory is no image's.
    Bytes broken = file;
    // The block now claims 0xFF bytes while its directory still says 12. The mapping is made
    // afterwards and carries the same size byte.
    broken[0x1100 + 4] = 0xFF;
    Bytes brokenMapped = mappedImageOf(broken);
    EXPECT_EQ(compareMappedImage(broken.data(), broken.size(), brokenMapped.data()),
              delta == 0 ? ImageMatch::Matches : ImageMatch::Differs);
}

TEST(PeImageTest, AFileOffsetMapsThroughTheSectionThatHoldsItWhole) {
    Bytes file = twoSectionImage();
    ImageLayout layout;
    ASSERT_EQ(readImageLayout(file.data(), file.size(), layout), 1);
    EXPECT_EQ(layout.SectionCount, 2);
    // Address is offset less 0x200 plus 0x1000. The range at 0x11F0 ends exactly at the section's
    // end and still maps; 0 means that no section holds the range whole.
    EXPECT_EQ(fileOffsetToRva(layout, 0x200, 16), 0x1000u);
    EXPECT_EQ(fileOffsetToRva(layout, 0x11F0, 16), 0x1FF0u);
    EXPECT_EQ(fileOffsetToRva(layout, 0x11F8, 16), 0u); // across two sections
    EXPECT_EQ(fileOffsetToRva(layout, 0x100, 4), 0u);   // the headers
    EXPECT_EQ(fileOffsetToRva(layout, 0x2200, 4), 0u);  // past the file
    // The cuts fall inside the 64-byte DOS header, the optional header and the section table.
    for (std::size_t cut : {std::size_t{0x3F}, std::size_t{0x60}, std::size_t{0x150}}) {
        EXPECT_EQ(readImageLayout(file.data(), cut, layout), 0) << cut;
    }
}

} // namespace
