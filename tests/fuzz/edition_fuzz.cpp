// The edition test on any byte string: it reads nothing past the NUL (the copy
// ends exactly there, so AddressSanitizer sees any overread) and agrees with a
// plain restatement of the rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "location/edition_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    char* path = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(path, data, length);
    path[length] = '\0';

    const std::string text(path, length);
    const std::string needle = std::string("\\") + "\xD2\xE0\xF0\xE2\xE5\xED\xFB";
    std::size_t at = text.find(needle, 1);
    int expected = at != std::string::npos ? 1 : 0;
    if (isRussianEdition(path) != expected) {
        std::abort();
    }
    std::free(path);
    return 0;
}
