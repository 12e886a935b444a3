/*
 * Converts entry names between wide strings, UTF-8 and UTF-16. The functions going out to UTF-8
 * share appendUtf8, which puts U+FFFD in place of what UTF-8 cannot hold, so messages can always
 * be built. utf16OfUtf8 goes the other way and is strict: it refuses bad input instead of
 * repairing it.
 */
#include "assembler/entry_names.h"

#include <cstdio>

namespace {

// How the library marks and keeps bytes it could not decode in the locale.
constexpr unsigned long MappedNameMark = 0xFFFE;
// Only bytes from 0x80 up are mapped: the value 0xE0E4 stands for the byte 0xE4.
constexpr unsigned long MappedByteFirst = 0xE080;
constexpr unsigned long MappedByteLast = 0xE0FF;
constexpr unsigned long MappedByteBase = 0xE000;

// Picks the shortest form for the point. U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 |
// 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(std::string& text, unsigned long point) {
    if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
        point = 0xFFFD;
    }
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | point >> 6);
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | point >> 12);
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | point >> 18);
        text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

} // namespace

std::string utf8Of(const wchar_t* wide) {
    std::string text;
    for (; *wide != 0; ++wide) {
        appendUtf8(text, static_cast<unsigned long>(*wide));
    }
    return text;
}

std::string shownName(const wchar_t* wide) {
    // Settled for the whole name before the loop, as the mark may stand behind the bytes it speaks
    // for. Without the mark, values from U+E080 to U+E0FF are ordinary private-use characters and
    // are shown as they are.
    int mapped = holdsUndecodedBytes(wide);
    std::string text;
    for (; *wide != 0; ++wide) {
        unsigned long point = static_cast<unsigned long>(*wide);
        if (mapped && point == MappedNameMark) {
            continue;
        }
        if (mapped && point >= MappedByteFirst && point <= MappedByteLast) {
            // Room for the backslash, the x, two hex digits and the ending zero.
            char escaped[5] = {};
            std::snprintf(escaped, sizeof escaped, "\\x%02x",
                          static_cast<unsigned>(point - MappedByteBase));
            text += escaped;
            continue;
        }
        appendUtf8(text, point);
    }
    return text;
}

int holdsUndecodedBytes(const wchar_t* wide) {
    for (; *wide != 0; ++wide) {
        if (static_cast<unsigned long>(*wide) == MappedNameMark) {
            return 1;
        }
    }
    return 0;
}

std::u16string utf16Of(const wchar_t* wide) {
    std::u16string text;
    for (; *wide != 0; ++wide) {
        unsigned long point = static_cast<unsigned long>(*wide);
        if (point > 0xFFFF && point <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give D83D and its lower ten,
            // 0x200, give DE00.
            point -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (point >> 10));
            text += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            // A lone surrogate passes through unchanged here; only a value past U+10FFFF is
            // replaced.
            text += static_cast<char16_t>(point > 0xFFFF ? 0xFFFD : point);
        }
    }
    return text;
}

// Empty text is valid and gives an empty result. After a refusal, wide still holds what was
// decoded before the bad byte, so it must not be used.
int utf16OfUtf8(const std::string& text, std::u16string& wide) {
    wide.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        // The value 4 marks a byte that cannot start a character: a continuation byte, C0 or C1,
        // which could only begin overlong forms, or F5 and above.
        std::size_t extra = lead < 0x80                   ? 0
                            : lead >= 0xC2 && lead < 0xE0 ? 1
                            : lead >= 0xE0 && lead < 0xF0 ? 2
                            : lead >= 0xF0 && lead < 0xF5 ? 3
                                                          : 4;
        // Makes sure the continuation bytes exist before they are read: a two-byte lead as the
        // last byte has 1 >= 1 and is refused.
        if (extra == 4 || extra >= text.size() - at) {
            return 0;
        }
        // The shift leaves the lead's own payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // further bytes.
        unsigned long point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (std::size_t i = 1; i <= extra; ++i) {
            unsigned char next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return 0;
            }
            point = point << 6 | (next & 0x3F);
        }
        // The smallest point that needs each length. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        static const unsigned long Least[] = {0, 0x80, 0x800, 0x10000};
        if (point < Least[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return 0;
        }
        if (point > 0xFFFF) {
            point -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (point >> 10));
            wide += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            wide += static_cast<char16_t>(point);
        }
        at += extra + 1;
    }
    return 1;
}

std::string utf8OfUtf16(const std::u16string& wide) {
    std::string text;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        unsigned long point = wide[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // The increment consumes the low half, so the loop does not meet it again. A half
            // without its partner goes to appendUtf8 as it is and comes out as U+FFFD.
            point = 0x10000 + ((point - 0xD800) << 10) + (wide[++i] - 0xDC00);
        }
        appendUtf8(text, point);
    }
    return text;
}
