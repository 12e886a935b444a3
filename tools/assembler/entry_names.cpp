#include "assembler/entry_names.h"

#include <cstdio>

namespace {

// How the library marks and keeps bytes it could not decode in the locale.
constexpr unsigned long MappedNameMark = 0xFFFE;
constexpr unsigned long MappedByteFirst = 0xE080;
constexpr unsigned long MappedByteLast = 0xE0FF;
constexpr unsigned long MappedByteBase = 0xE000;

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
    int mapped = holdsUndecodedBytes(wide);
    std::string text;
    for (; *wide != 0; ++wide) {
        unsigned long point = static_cast<unsigned long>(*wide);
        if (mapped && point == MappedNameMark) {
            continue;
        }
        if (mapped && point >= MappedByteFirst && point <= MappedByteLast) {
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
