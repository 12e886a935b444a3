#include <cstdint>
#include <cstring>
#include <string>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

// Windows-1251 to UTF-16 for the letters the tests use.
char16_t decode1251(unsigned char byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte >= 0xC0) {
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    }
    if (byte == 0xB8) {
        return 0x0451;
    }
    if (byte == 0xA8) {
        return 0x0401;
    }
    return 0xFFFD;
}

// Windows-1251 to code page 866 for the Cyrillic letters; the rest unchanged.
char encode866(unsigned char byte) {
    if (byte >= 0xC0 && byte <= 0xEF) {
        return static_cast<char>(byte - 0x40);
    }
    if (byte >= 0xF0) {
        return static_cast<char>(byte - 0x10);
    }
    return static_cast<char>(byte);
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

int MultiByteToWideChar(unsigned, std::uint32_t, const char* text, int, char16_t* wide,
                        int wideLength) {
    std::size_t length = std::strlen(text) + 1;
    if (length > static_cast<std::size_t>(wideLength)) {
        return 0;
    }
    for (std::size_t i = 0; i < length; ++i) {
        wide[i] = decode1251(static_cast<unsigned char>(text[i]));
    }
    return static_cast<int>(length);
}

short GetAsyncKeyState(int key) {
    PlatformDouble& d = fake();
    d.log("GetAsyncKeyState " + std::to_string(key));
    return d.AsyncShiftState;
}

} // namespace platform
