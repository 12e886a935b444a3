/*
 * Compares advanceSignatureMatch(), which is fed one byte at a time, with std::search over 6^7 =
 * 279,936 short strings. Trying each string also covers false starts that overlap a real match.
 */
#include "test_support.h"

#include <algorithm>

#include "package/package_layout.h"

namespace {

TEST(SignatureMatch, AgreesWithAPlainSearchOnEverySevenByteStringOfSixBytes) {
    // All strings of length 7 over the bytes that matter: the signature's own
    // and one other.
    const unsigned char alphabet[] = {0x4D, 0x5A, 0x50, 0x00, 0x02, 0x90};
    Bytes text(7);
    for (int code = 0; code < 6 * 6 * 6 * 6 * 6 * 6 * 6; ++code) {
        // The digits of code in base 6 pick the bytes, so each code gives a different string.
        int rest = code;
        for (unsigned char& byte : text) {
            byte = alphabet[rest % 6];
            rest /= 6;
        }
        long expected = -1;
        auto at =
            std::search(text.begin(), text.end(), LibrarySignature.begin(), LibrarySignature.end());
        if (at != text.end()) {
            expected = at - text.begin();
        }
        long found = -1;
        int matched = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            matched = advanceSignatureMatch(matched, text[i]);
            if (matched == 5) {
                // The match is complete on its fifth byte, so it began four bytes earlier.
                found = static_cast<long>(i) - 4;
                break;
            }
        }
        ASSERT_EQ(found, expected) << "code " << code;
    }
}

} // namespace
