// The journal's decoders on any bytes, as a file another user planted in the game folder
// could hold them: the first byte says where the head ends and the progress records begin.
// Nothing is read outside the bytes (each part is copied to a buffer of its own size, so
// AddressSanitizer sees any overread); a head that decodes whole encodes back to the very
// same bytes; and progress records only ever raise Moved and lower Undone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/patch_state.h"
#include "extract/journal_format.h"
#include "extract/journal_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t rest = size - 1;
    std::size_t headSize = rest == 0 ? 0 : data[0] * rest / 255;
    std::vector<unsigned char> head(data + 1, data + 1 + headSize);
    std::vector<unsigned char> progress(data + 1 + headSize, data + size);

    std::uint32_t tag = 0;
    JournalDecoding decoded = decodeJournalHead(head.data(), head.size(), &tag);
    if (decoded == JournalDecoding::Whole) {
        State.Journal.Tag = tag;
        std::uint64_t encodedSize = 0;
        unsigned char* encoded = encodeJournalHead(&encodedSize);
        if (encoded == nullptr || encodedSize != head.size() ||
            std::memcmp(encoded, head.data(), head.size()) != 0) {
            std::abort();
        }
        std::free(encoded);
    }
    std::uint32_t count = State.Journal.Count;
    releaseJournal();

    std::uint32_t moved = count / 2;
    std::uint32_t undone = count / 2;
    if (decodeProgress(progress.data(), progress.size(), &moved, &undone) &&
        (moved < count / 2 || undone > count / 2)) {
        std::abort();
    }
    return 0;
}
