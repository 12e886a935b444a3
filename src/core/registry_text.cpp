/*
 * Reads one registry value into a fixed buffer, giving either a text that ends within it or all
 * zeros.
 */
#include "core/registry_text.h"

#include <cstring>

int readRegistryText(platform::RootKey root, const char* subKey, const char16_t* name,
                     char16_t* text) {
    constexpr std::uint32_t Room = platform::PathBufferSize * sizeof(char16_t);
    // The zeros end a value stored without its NUL, so long as it is shorter than the buffer.
    std::memset(text, 0, Room);
    platform::Key key = nullptr;
    platform::RegOpenKeyExA(root, subKey, 0, platform::KeyRead, &key);
    // In bytes, not units.
    std::uint32_t size = Room;
    long result = platform::RegQueryValueExW(key, name, nullptr,
                                             reinterpret_cast<unsigned char*>(text), &size);
    if (key != nullptr) {
        platform::RegCloseKey(key);
    }
    bool ended = false;
    for (std::size_t i = 0; i < platform::PathBufferSize && !ended; ++i) {
        ended = text[i] == u'\0';
    }
    // A failed query may leave part of a value behind.
    if (result != platform::ErrorSuccess || size > Room || !ended) {
        std::memset(text, 0, Room);
        return 0;
    }
    return 1;
}
