// The journal's decoders on any bytes, as a file another user planted in the game folder
// could hold them: the first byte says where the head ends and the progress room begins.
// Nothing is read outside the bytes (each part is copied to a buffer of its own size, so
// AddressSanitizer sees any overread); a head that decodes whole encodes back to the very
// same bytes; and a note read from the room is one of its two slots, encoded back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

    PatchJournal journal = {};
    std::uint32_t tag = 0;
    JournalDecoding decoded = decodeJournalHead(journal, head.data(), head.size(), &tag);
    if (decoded == JournalDecoding::Whole) {
        journal.Tag = tag;
        std::uint64_t encodedSize = 0;
        unsigned char* encoded = encodeJournalHead(journal, &encodedSize);
        if (encoded == nullptr || encodedSize != head.size() ||
            std::memcmp(encoded, head.data(), head.size()) != 0) {
            std::abort();
        }
        std::free(encoded);
    }
    releaseJournal(journal);

    if (progress.size() < JournalProgressRoom) {
        return 0;
    }
    std::vector<unsigned char> room(progress.begin(), progress.begin() + JournalProgressRoom);
    JournalNote note = {};
    if (decodeProgressRoom(room.data(), &note)) {
        unsigned char slot[JournalSlotSize] = {};
        encodeProgressSlot(note, slot);
        if (std::memcmp(slot, room.data(), JournalSlotSize) != 0 &&
            std::memcmp(slot, room.data() + JournalSlotSize, JournalSlotSize) != 0) {
            std::abort();
        }
    }
    return 0;
}
