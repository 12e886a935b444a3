/*
 * Turns a journal into bytes and back, in two parts. The head lists the targets between two marks;
 * the progress room after it has two slots, which successive notes take in turn. A head is whole
 * when its targets fill the space between the marks exactly, a slot when its digest matches.
 * Numbers are stored low byte first, and putUint and takeUint move the caller's pointer on as they
 * go, so the order of calls is the layout.
 */
#include "extract/journal_format.h"

#include <cstdlib>
#include <cstring>

#include "core/landing_rules.h"
#include "core/sha256.h"
#include "extract/journal_records.h"

namespace {

const unsigned char JournalMark[4] = {'T', 'P', 'J', '2'};
const unsigned char JournalEndMark[4] = {'T', 'P', 'J', '.'};
const unsigned char ProgressMark[2] = {'T', 'P'};
const unsigned char UndoMark = 'U';
// The slot's bytes before its check, and the check's.
constexpr std::size_t SlotCheckedSize = 16;
// Mark, undo byte, zero byte and three four-byte numbers make 2 + 1 + 1 + 12 = 16 bytes. The check
// is the front of their SHA-256, so it can be 32 bytes at most.
constexpr std::size_t SlotCheckSize = JournalSlotSize - SlotCheckedSize;

void putUint(unsigned char*& at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        *at++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Checks no bounds: the caller makes sure that the bytes are there.
std::uint32_t takeUint(const unsigned char*& at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint32_t>(*at++) << (8 * i);
    }
    return value;
}

// A slot whose writing broke off fails the digest and gives 0, with note left as it was.
int decodeProgressSlot(const unsigned char* slot, JournalNote* note) {
    unsigned char digest[Sha256DigestSize] = {};
    sha256Of(slot, SlotCheckedSize, digest);
    if (std::memcmp(slot, ProgressMark, sizeof ProgressMark) != 0 ||
        std::memcmp(slot + SlotCheckedSize, digest, SlotCheckSize) != 0) {
        return 0;
    }
    const unsigned char* at = slot + sizeof ProgressMark;
    std::uint32_t undo = takeUint(at, 1);
    std::uint32_t zero = takeUint(at, 1);
    if ((undo != 0 && undo != UndoMark) || zero != 0) {
        return 0;
    }
    note->UndoBegun = undo == UndoMark;
    note->Sequence = takeUint(at, 4);
    note->Moved = takeUint(at, 4);
    note->PutBack = takeUint(at, 4);
    return 1;
}

} // namespace

// The caller frees the result with std::free. journalFileSize must agree with what is written
// here: a target with a name of 5 units takes 1 + 2 + 10 = 13 bytes. A file's Size is not stored.
unsigned char* encodeJournalHead(const PatchJournal& journal, std::uint64_t* size) {
    *size = journalFileSize(journal);
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(*size));
    if (bytes == nullptr) {
        return nullptr;
    }
    unsigned char* at = bytes;
    std::memcpy(at, JournalMark, sizeof JournalMark);
    at += sizeof JournalMark;
    putUint(at, journal.Tag, 4);
    putUint(at, journal.Count, 4);
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        putUint(at, static_cast<std::uint32_t>(target.Kind), 1);
        putUint(at, target.NameLength, 2);
        for (std::uint16_t k = 0; k < target.NameLength; ++k) {
            putUint(at, journal.Names[target.NameOffset + k], 2);
        }
    }
    std::memcpy(at, JournalEndMark, sizeof JournalEndMark);
    return bytes;
}

// Appends to journal as it reads, so targets may be left in it when the result is not Whole. The
// tag goes to *tag, not into the journal.
JournalDecoding decodeJournalHead(PatchJournal& journal, const unsigned char* bytes,
                                  std::uint64_t size, std::uint32_t* tag) {
    // The size is tested first, since both mark comparisons rely on it.
    if (size < JournalHeadFixedSize || size > LargestJournal ||
        std::memcmp(bytes, JournalMark, sizeof JournalMark) != 0 ||
        std::memcmp(bytes + size - sizeof JournalEndMark, JournalEndMark, sizeof JournalEndMark) !=
            0) {
        return JournalDecoding::Damaged;
    }
    const unsigned char* at = bytes + sizeof JournalMark;
    const unsigned char* end = bytes + size - sizeof JournalEndMark;
    *tag = takeUint(at, 4);
    std::uint32_t count = takeUint(at, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A count larger than the targets stored runs out of bytes here and ends as Damaged.
        if (static_cast<std::uint64_t>(end - at) < JournalTargetFixedSize) {
            return JournalDecoding::Damaged;
        }
        std::uint32_t kind = takeUint(at, 1);
        std::uint16_t length = static_cast<std::uint16_t>(takeUint(at, 2));
        // The name must leave room for a NUL in the buffer below, and its two bytes a unit must
        // lie before the end mark.
        if (length == 0 || length >= EntryNameRoom || end - at < 2 * length ||
            kind < static_cast<std::uint32_t>(TargetKind::NewFile) ||
            kind > static_cast<std::uint32_t>(TargetKind::NewFolder)) {
            return JournalDecoding::Damaged;
        }
        char16_t name[EntryNameRoom] = {};
        for (std::uint16_t k = 0; k < length; ++k) {
            name[k] = static_cast<char16_t>(takeUint(at, 2));
        }
        std::uint32_t offset = 0;
        if (!appendJournalName(journal, name, length, &offset) ||
            !appendJournalTarget(journal, offset, length, static_cast<TargetKind>(kind), 0)) {
            return JournalDecoding::OutOfMemory;
        }
    }
    // Bytes left over, as from a count too small, are damage too.
    return at == end ? JournalDecoding::Whole : JournalDecoding::Damaged;
}

// Note 7 goes to the second slot and note 8 to the first, so a write that breaks off spoils only
// the older note.
std::size_t progressSlotOffset(std::uint32_t sequence) {
    return (sequence % 2) * JournalSlotSize;
}

void encodeProgressSlot(const JournalNote& note, unsigned char* slot) {
    unsigned char* at = slot;
    std::memcpy(at, ProgressMark, sizeof ProgressMark);
    at += sizeof ProgressMark;
    putUint(at, note.UndoBegun ? UndoMark : 0, 1);
    putUint(at, 0, 1);
    putUint(at, note.Sequence, 4);
    putUint(at, note.Moved, 4);
    putUint(at, note.PutBack, 4);
    unsigned char digest[Sha256DigestSize] = {};
    sha256Of(slot, SlotCheckedSize, digest);
    // The pointer now stands at byte 16, right behind the bytes the digest covers.
    std::memcpy(at, digest, SlotCheckSize);
}

// Both slots get the same note, so whichever the next note overwrites, the other is whole.
void encodeProgressRoom(const JournalNote& note, unsigned char* room) {
    encodeProgressSlot(note, room);
    encodeProgressSlot(note, room + JournalSlotSize);
}

// Of two whole slots the higher sequence wins: with 8 in the first and 7 in the second, the first
// is taken. Equal ones give the second, and a single whole slot is enough.
int decodeProgressRoom(const unsigned char* room, JournalNote* note) {
    JournalNote first = {};
    JournalNote second = {};
    int firstWhole = decodeProgressSlot(room, &first);
    int secondWhole = decodeProgressSlot(room + JournalSlotSize, &second);
    if (!firstWhole && !secondWhole) {
        return 0;
    }
    *note = !secondWhole || (firstWhole && first.Sequence > second.Sequence) ? first : second;
    return 1;
}
