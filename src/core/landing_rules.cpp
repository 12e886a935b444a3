/*
 * Works out the name under which a stored archive name lands and the first reason it differs.
 * landEntry unifies the separators in the caller's buffer, lets landingStart skip the prefix,
 * moves the rest to the front and passes it to landedFault, which splits it at backslashes and has
 * componentFault judge each part. Nothing is kept between calls. changesOnLanding and
 * landingFaultKey turn the resulting fault into a decision and a fixed word.
 */
#include "core/landing_rules.h"

#include <cstring>

#include "core/case_fold.h"
#include "core/device_names.h"
#include "core/path_separator.h"

namespace {

// Whether base (its units up to the first dot, trailing blanks off) spells
// word, case-blind; word is upper case.
bool spells(const char16_t* base, std::size_t length, const char16_t* word) {
    std::size_t i = 0;
    for (; i < length && word[i] != u'\0'; ++i) {
        if (foldCase(base[i]) != word[i]) {
            return false;
        }
    }
    return i == length && word[i] == u'\0';
}

// Device names stand for devices in every folder and with any extension;
// Windows also takes the blanks in front of the extension off first.
bool isDeviceName(const char16_t* component, std::size_t length) {
    std::size_t base = 0;
    while (base < length && component[base] != u'.') {
        ++base;
    }
    // For "con .txt" the base ends at the dot as "con " and is trimmed to "con"; "con.tar.gz"
    // gives "con" as well.
    while (base > 0 && component[base - 1] == u' ') {
        --base;
    }
    for (const char16_t* device : DeviceNames) {
        if (spells(component, base, device)) {
            return true;
        }
    }
    return false;
}

bool isForbidden(char16_t c) {
    return c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

LandingFault componentFault(const char16_t* component, std::size_t length) {
    if (length == 0) {
        return LandingFault::EmptyComponent;
    }
    // The leftmost bad character decides: a:b* is a StreamName, a*b: a ForbiddenCharacter. The
    // ending and the device names are looked at only when every character passes.
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = component[i];
        if (c < 0x20) {
            return LandingFault::ControlCharacter;
        }
        if (c == u':') {
            return LandingFault::StreamName;
        }
        if (isForbidden(c)) {
            return LandingFault::ForbiddenCharacter;
        }
    }
    if (component[length - 1] == u'.' || component[length - 1] == u' ') {
        return LandingFault::TrailingDotOrBlank;
    }
    return isDeviceName(component, length) ? LandingFault::DeviceName : LandingFault::None;
}

// The first fault of the landing name's components, those that the library
// changes before those it only fails on.
LandingFault landedFault(const char16_t* name, std::size_t length) {
    LandingFault tooLong = LandingFault::None;
    std::size_t start = 0;
    // i runs up to length itself so that the last component, which no separator ends, is judged
    // too.
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && name[i] != u'\\') {
            continue;
        }
        LandingFault fault = componentFault(name + start, i - start);
        if (fault != LandingFault::None) {
            return fault;
        }
        // Kept back instead of returned: a 256-unit component followed by the component "x."
        // reports TrailingDotOrBlank.
        if (i - start > LongestComponent) {
            tooLong = LandingFault::ComponentTooLong;
        }
        start = i + 1;
    }
    return tooLong;
}

// Where the library starts writing: past the last "\..\", then past any number
// of drives, network roots, and leading separators and dots.
const char16_t* landingStart(const char16_t* buffer) {
    const char16_t* start = buffer;
    // s moves on one unit at a time, so matches may share a separator: in a\..\..\b the second
    // begins on the separator that ends the first, and b is left.
    for (const char16_t* s = buffer; *s != u'\0'; ++s) {
        if (s[0] == u'\\' && s[1] == u'.' && s[2] == u'.' && s[3] == u'\\') {
            start = s + 4;
        }
    }
    // Removing one prefix can uncover another, so this repeats until a round removes nothing:
    // C:\D:\x becomes D:\x, then x.
    while (*start != u'\0') {
        const char16_t* s = start;
        if (s[0] != u'\0' && s[1] == u':') {
            s += 2;
        }
        // In \\server\share\x the second separator after the opening pair ends the root, leaving
        // x. With fewer than two, s stays put and the loop below strips only the leading
        // separators.
        if (s[0] == u'\\' && s[1] == u'\\') {
            int separators = 0;
            for (const char16_t* t = s + 2; *t != u'\0'; ++t) {
                if (*t == u'\\' && ++separators == 2) {
                    s = t + 1;
                    break;
                }
            }
        }
        // Dots go only together with a separator after them: ..\x becomes x, while .x keeps its
        // dot.
        for (const char16_t* t = s; *t != u'\0'; ++t) {
            if (*t == u'\\') {
                s = t + 1;
            } else if (*t != u'.') {
                break;
            }
        }
        if (s == start) {
            break;
        }
        start = s;
    }
    // A remainder of just ".." has no separator for the loop above to pass, so it is emptied here.
    if (start[0] == u'.' && start[1] == u'.' && start[2] == u'\0') {
        start += 2;
    }
    return start;
}

} // namespace

Landing landEntry(const char16_t* stored, std::size_t storedLength, char16_t* name,
                  std::size_t room) {
    if (room == 0 || storedLength >= room) {
        return {0, LandingFault::TooLong};
    }
    // The stored name with one separator, NUL-terminated, in name's own room.
    std::memset(name, 0, room * sizeof(char16_t));
    for (std::size_t i = 0; i < storedLength; ++i) {
        name[i] = isPathSeparator(stored[i]) ? u'\\' : stored[i];
    }
    const char16_t* start = landingStart(name);
    std::size_t skipped = static_cast<std::size_t>(start - name);
    std::size_t length = storedLength - skipped;
    while (length > 0 && start[length - 1] == u'\\') {
        --length;
    }
    // Source and destination can overlap, hence memmove; the fill after it clears the old tail and
    // leaves the NUL.
    std::memmove(name, start, length * sizeof(char16_t));
    std::memset(name + length, 0, (room - length) * sizeof(char16_t));
    LandingFault fault = length > 0 ? landedFault(name, length) : LandingFault::None;
    // PrefixDropped gives way to every other fault: "..\a." reports TrailingDotOrBlank, "..\a"
    // PrefixDropped with length 1. A trailing separator alone, as in "a\", is no fault.
    if (fault == LandingFault::None && (skipped > 0 || length == 0)) {
        fault = LandingFault::PrefixDropped;
    }
    return {length, fault};
}

// TooLong counts as a change too, although landEntry gives no name with it.
bool changesOnLanding(LandingFault fault) {
    return fault != LandingFault::None && fault != LandingFault::PrefixDropped &&
           fault != LandingFault::ComponentTooLong;
}

const char* landingFaultKey(LandingFault fault) {
    switch (fault) {
    case LandingFault::None:
        return "lands";
    case LandingFault::TooLong:
        return "too-long";
    case LandingFault::EmptyComponent:
        return "empty-component";
    case LandingFault::TrailingDotOrBlank:
        return "trailing-dot-or-blank";
    case LandingFault::DeviceName:
        return "device-name";
    case LandingFault::ForbiddenCharacter:
        return "forbidden-character";
    case LandingFault::ControlCharacter:
        return "control-character";
    case LandingFault::StreamName:
        return "stream-name";
    case LandingFault::PrefixDropped:
        return "prefix-dropped";
    case LandingFault::ComponentTooLong:
        return "component-too-long";
    }
    return "unknown";
}
