// The signature search agrees with a plain search for the first occurrence on
// any input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/package_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int length = static_cast<int>(LibrarySignatureLength);
    std::uint8_t signature[LibrarySignatureLength];
    for (int index = 0; index < length; ++index) {
        signature[index] = librarySignatureByte(index);
    }
    const std::uint8_t* expected = std::search(data, data + size, signature, signature + length);
    int matched = 0;
    std::size_t i = 0;
    for (; i < size; ++i) {
        // The count of matched bytes is all that is carried from byte to byte, so a mismatch must
        // fall back to the right shorter match.
        matched = advanceSignatureMatch(matched, data[i]);
        if (matched == length) {
            break;
        }
    }
    // Here i is the last matched byte: with a length of 4, a match completed at 9 starts at 6. No
    // match gives the end, as std::search does.
    const std::uint8_t* found = matched == length ? data + i + 1 - length : data + size;
    if (found != expected) {
        std::abort();
    }
    return 0;
}
