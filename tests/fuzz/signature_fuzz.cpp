// The signature search agrees with a plain search for the first occurrence on
// any input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/package_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t signature[] = {0x4D, 0x5A, 0x50, 0x00, 0x02};
    const std::uint8_t* expected = std::search(data, data + size, signature, signature + 5);
    int matched = 0;
    std::size_t i = 0;
    for (; i < size; ++i) {
        matched = advanceSignatureMatch(matched, data[i]);
        if (matched == 5) {
            break;
        }
    }
    const std::uint8_t* found = matched == 5 ? data + i - 4 : data + size;
    if (found != expected) {
        std::abort();
    }
    return 0;
}
