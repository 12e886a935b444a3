/*
 * Holds the RAR markers and derives the library signature, and gives the searches for them. There
 * are two ways to search: findBytes looks through bytes held in memory, while advanceMarkMatch
 * takes one byte at a time and leaves the state with its caller, so a mark split between two
 * chunks is still found.
 */
#include "assembler/package_marks.h"

#include <algorithm>
#include <cstdio>

#include "package/package_layout.h"

const Bytes OldRarMarker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const Bytes Rar5Marker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
const Bytes RarMarkerStart = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};

namespace {

// Each byte of the signature is the one that advances the matcher past its place.
Bytes signatureFromMatcher() {
    Bytes signature;
    for (int place = 0; place < static_cast<int>(LibrarySignatureLength); ++place) {
        for (int byte = 0; byte < 256; ++byte) {
            // For place 0 the bytes from 0 up are tried until the matcher answers 1; that byte is
            // the signature's first.
            if (advanceSignatureMatch(place, static_cast<unsigned char>(byte)) == place + 1) {
                signature.push_back(static_cast<unsigned char>(byte));
                break;
            }
        }
    }
    return signature;
}

} // namespace

const Bytes& librarySignature() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const Bytes signature = signatureFromMatcher();
    return signature;
}

std::string librarySignatureText() {
    std::string text;
    // Room for a space, two digits and the closing null: bytes 0x0A, 0xFF give "0A FF".
    char hex[4];
    for (unsigned char byte : librarySignature()) {
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", byte);
        text += hex;
    }
    return text;
}

std::size_t advanceMarkMatch(const Bytes& mark, std::size_t matched, unsigned char byte) {
    // After a full match there is no next byte to compare, so the search starts afresh.
    if (matched == mark.size()) {
        matched = 0;
    }
    if (byte == mark[matched]) {
        return matched + 1;
    }
    // With RarMarkerStart, 52 61 gives 2; another 52 is not the awaited 72 but may begin a new
    // mark, so the result is 1, not 0.
    return byte == mark[0] ? 1 : 0;
}

long findBytes(const Bytes& bytes, const Bytes& needle, std::size_t end) {
    // The end is cut to the buffer's size; a copy that runs past it does not count.
    auto last = bytes.begin() + static_cast<long>(std::min(end, bytes.size()));
    auto at = std::search(bytes.begin(), last, needle.begin(), needle.end());
    return at == last ? -1 : static_cast<long>(at - bytes.begin());
}

int startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

int beginsWithRarMarker(const unsigned char* bytes, std::size_t size) {
    for (const Bytes* marker : {&OldRarMarker, &Rar5Marker}) {
        // The size is compared first so that no byte past the buffer is read. The six shared bytes
        // alone are not enough: the seventh tells the two forms apart.
        if (size >= marker->size() && std::equal(marker->begin(), marker->end(), bytes)) {
            return 1;
        }
    }
    return 0;
}
