/*
 * Appends, measures, compares and hex-encodes text in the caller's fixed buffers; an append first
 * measures both texts, then copies all of the new one or nothing.
 */
#include "core/bounded_text.h"

#include <cstring>

int appendText(char* buffer, std::size_t size, const char* text) {
    std::size_t used = strnlen(buffer, size);
    std::size_t added = std::strlen(text);
    // The added text must be shorter than the room left, as the NUL needs a place too: with "abc"
    // in 8 bytes, 4 more characters fit and 5 are refused.
    if (used >= size || added >= size - used) {
        return 0;
    }
    std::memcpy(buffer + used, text, added + 1);
    return 1;
}

std::size_t wideLength(const char16_t* text, std::size_t size) {
    std::size_t length = 0;
    while (length < size && text[length] != u'\0') {
        ++length;
    }
    return length;
}

int appendWide(char16_t* buffer, std::size_t size, const char16_t* text) {
    std::size_t used = wideLength(buffer, size);
    // Counting stops at size units, which is enough: a text that long is refused below.
    std::size_t added = wideLength(text, size);
    if (used >= size || added >= size - used) {
        return 0;
    }
    std::memcpy(buffer + used, text, added * sizeof(char16_t));
    // The copy above leaves out the NUL, so it is set here.
    buffer[used + added] = u'\0';
    return 1;
}

int sameWide(const char16_t* a, const char16_t* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
        if (a[i] == u'\0') {
            return 1;
        }
    }
    // No NUL within size units counts as unequal, even when all of them match.
    return 0;
}

namespace {

template <typename Unit>
void hexDigitsOf(const unsigned char* bytes, std::size_t count, Unit* digits) {
    const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0x3A gives "3", then "a".
        digits[2 * i] = static_cast<Unit>(hex[bytes[i] >> 4]);
        digits[2 * i + 1] = static_cast<Unit>(hex[bytes[i] & 0xF]);
    }
}

} // namespace

void putHexDigits(const unsigned char* bytes, std::size_t count, char* digits) {
    hexDigitsOf(bytes, count, digits);
}

void putHexDigits(const unsigned char* bytes, std::size_t count, char16_t* digits) {
    hexDigitsOf(bytes, count, digits);
}
