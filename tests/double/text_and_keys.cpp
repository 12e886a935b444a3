/*
 * Converts text between Windows-1251, code page 866 and UTF-16 by fixed rules, so results do not
 * depend on the host's locale. Windows-1251 is the middle step: 866 text is turned into it before
 * it becomes UTF-16, and wide text passes through it on the way to 866. Each character is one byte
 * or one unit in all three, so a conversion keeps the length. A code page other than CpOemCp is
 * treated as Windows-1251.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

// Windows-1251's upper half below the Cyrillic letters, as UTF-16; 0x98 has no
// character.
const char16_t Upper1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char16_t decode1251(unsigned char byte) {
    if (byte < 0x80) {
        return byte;
    }
    // The letters from 0xC0 up follow Unicode's order without a gap, so an offset is enough: 0xE0
    // becomes 0x0430.
    if (byte >= 0xC0) {
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    }
    return Upper1251[byte - 0x80];
}

// Windows-1251 to code page 866 for the Cyrillic letters, as a Russian system
// converts; the other high bytes (dashes, quotes, Ukrainian letters) have no place
// in 866 and are best-fitted, the dashes to '-', the rest to '?'.
char encode866(unsigned char byte) {
    // Code page 866 splits the letters into two runs with other characters between them. 0xC0 to
    // 0xEF move to 0x80 to 0xAF, and 0xF0 to 0xFF move to 0xE0 to 0xEF.
    if (byte >= 0xC0 && byte <= 0xEF) {
        return static_cast<char>(byte - 0x40);
    }
    if (byte >= 0xF0) {
        return static_cast<char>(byte - 0x10);
    }
    // The letter io, capital and small, lies outside the alphabet's run in both code pages.
    if (byte == 0xA8 || byte == 0xB8) {
        return static_cast<char>(byte == 0xA8 ? 0xF0 : 0xF1);
    }
    if (byte >= 0x80) {
        return byte == 0x96 || byte == 0x97 ? '-' : '?';
    }
    return static_cast<char>(byte);
}

// Undoes encode866 for ASCII and the Russian letters, which WideCharToMultiByte uses to detect
// loss. Bytes outside the three ranges are returned unchanged.
char decode866(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0xAF) {
        return static_cast<char>(byte + 0x40);
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return static_cast<char>(byte + 0x10);
    }
    if (byte == 0xF0 || byte == 0xF1) {
        return static_cast<char>(byte == 0xF0 ? 0xA8 : 0xB8);
    }
    return static_cast<char>(byte);
}

// UTF-16 to Windows-1251; a character the code page lacks is the default
// character, '?'.
char encode1251(char16_t unit) {
    if (unit < 0x80) {
        return static_cast<char>(unit);
    }
    if (unit >= 0x0410 && unit <= 0x044F) {
        return static_cast<char>(0xC0 + (unit - 0x0410));
    }
    for (int i = 0; i < 64; ++i) {
        // 0xFFFD only marks the hole at 0x98 in the table, so it must not be encoded as that byte.
        if (Upper1251[i] == unit && unit != 0xFFFD) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

} // namespace

namespace platform {

unsigned GetOEMCP() {
    return fake().OemCodePage;
}

int CharToOemA(const char* source, char* destination) {
    std::size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        destination[i] = encode866(static_cast<unsigned char>(source[i]));
    }
    destination[i] = '\0';
    return 1;
}

int MultiByteToWideChar(unsigned codePage, std::uint32_t, const char* text, int, char16_t* wide,
                        int wideLength) {
    // The terminator sets the length, and it is counted in the result: "abc" gives 4. A buffer
    // that is too small gives 0 and is left untouched.
    std::size_t length = std::strlen(text) + 1;
    if (length > static_cast<std::size_t>(wideLength)) {
        return 0;
    }
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (codePage == CpOemCp) {
            byte = static_cast<unsigned char>(decode866(byte));
        }
        wide[i] = decode1251(byte);
    }
    return static_cast<int>(length);
}

int OemToCharA(const char* source, char* destination) {
    std::size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        destination[i] = decode866(static_cast<unsigned char>(source[i]));
    }
    destination[i] = '\0';
    return 1;
}

int WideCharToMultiByte(unsigned codePage, std::uint32_t, const char16_t* wide, int, char* text,
                        int textLength, int* usedDefault) {
    std::size_t length = std::char_traits<char16_t>::length(wide) + 1;
    if (length > static_cast<std::size_t>(textLength)) {
        return 0;
    }
    int defaulted = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char byte = encode1251(wide[i]);
        // A '?' that was not one in the source means the character was lost; a real question mark
        // does not count.
        defaulted |= byte == '?' && wide[i] != u'?';
        if (codePage == CpOemCp) {
            char oem = encode866(static_cast<unsigned char>(byte));
            // A character can fit Windows-1251 and still be lost in 866, which shows when it does
            // not survive the way back. The dash 0x97 becomes '-', and that decodes to '-' and not
            // 0x97, so the flag is set.
            defaulted |= static_cast<unsigned char>(byte) >= 0x80 &&
                         decode866(static_cast<unsigned char>(oem)) != byte;
            byte = oem;
        }
        text[i] = byte;
    }
    if (usedDefault != nullptr) {
        *usedDefault = defaulted;
    }
    return static_cast<int>(length);
}

short GetAsyncKeyState(int key) {
    // The key is only logged; the answer is the same for each one.
    PlatformDouble& d = fake();
    d.log("GetAsyncKeyState " + std::to_string(key));
    return d.AsyncShiftState;
}

} // namespace platform
