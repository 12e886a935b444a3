#include "core/bounded_text.h"

#include <cstring>

int appendText(char* buffer, std::size_t size, const char* text) {
    std::size_t used = strnlen(buffer, size);
    std::size_t added = std::strlen(text);
    if (used >= size || added >= size - used) {
        return 0;
    }
    std::memcpy(buffer + used, text, added + 1);
    return 1;
}
