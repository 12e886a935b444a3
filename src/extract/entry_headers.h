// The library's header records of the entry last read, in both its layouts (the worker's
// own, lent to the list pass and the writer), and the one reader of them both use.
#pragma once

#include <cstdint>

#include "core/extraction_library.h"
#include "core/landing_rules.h"

struct EntryHeaders {
    RARHeaderData Header;
    RARHeaderDataEx HeaderEx;
    // The 8-bit header's name, decoded from the OEM code page.
    char16_t DecodedName[EntryNameRoom];
};

// What a header says of its entry.
struct EntryHeader {
    // RARReadHeader's result: 0 when a header was read.
    int Result;
    const char16_t* StoredName;
    bool Folder;
    std::uint64_t Unpacked;
    std::uint64_t Packed;
};

// Reads the next header into headers: the library's extended header where it has one
// (wide names, 64-bit sizes), the 8-bit one otherwise.
EntryHeader readEntryHeader(const ExtractionLibrary& library, void* archive, EntryHeaders& headers);
