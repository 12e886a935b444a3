// Where the extraction library writes an archive entry on Windows, and whether
// that is the name the entry is stored under. The program lists every entry by
// these rules before it writes, and the assembler refuses to join an archive
// that breaks them, so a patch that a build accepts is one the program runs.
#pragma once

#include <cstddef>

// Why an entry does not land as it is stored, the first reason found.
enum class LandingFault {
    None,
    // Longer than the room given for the name.
    TooLong,
    // Two separators in a row, or a separator in front of nothing.
    EmptyComponent,
    // Windows drops a trailing dot or blank from a file or folder name.
    TrailingDotOrBlank,
    // A name resources/device_names.txt lists (core/device_names.h), in any case
    // and with any extension.
    DeviceName,
    // One of * ? " < > |, which the library writes as something else.
    ForbiddenCharacter,
    // Below U+0020.
    ControlCharacter,
    // "a:b" writes stream b of file a.
    StreamName,
    // The library lands the entry under a shorter name: a drive, a root, "..\"
    // or leading dots dropped. It still lands, so the program follows it there.
    PrefixDropped,
    // A component longer than NTFS holds. It lands by name, but no volume the
    // game is on can write it: the list pass ends the run as a write failure
    // before anything is written.
    ComponentTooLong,
};

// A landing name's room with its NUL, in UTF-16 units: the library's wide header
// holds a stored name of up to 1,023 units, and the program's and the assembler's
// name buffers hold as much.
constexpr std::size_t EntryNameRoom = 1024;

// The longest file or folder name NTFS holds, in UTF-16 units.
constexpr std::size_t LongestComponent = 255;

struct Landing {
    // The landing name's length; 0 when nothing lands (a name of only a drive,
    // a root or dots).
    std::size_t Length;
    LandingFault Fault;
};

// The name below the game folder at which the library writes an entry stored
// as `stored` (storedLength units, no NUL needed), with "\" between its
// components, into name (room units, zero-filled past the name); and the first
// reason it differs from the stored name. With TooLong, nothing is written.
Landing landEntry(const char16_t* stored, std::size_t storedLength, char16_t* name,
                  std::size_t room);

// Whether the library would write an entry with this fault under another name
// than the one it lands at, or fail: such an archive is damaged for the program.
bool changesOnLanding(LandingFault fault);

// A fixed word for each fault, for the tools' output and the shared case table.
const char* landingFaultKey(LandingFault fault);
