#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extract/journal_format.h"

namespace {

using Room = std::vector<unsigned char>;

bool sameNote(const JournalNote& a, const JournalNote& b) {
    return a.Sequence == b.Sequence && a.Moved == b.Moved && a.UndoBegun == b.UndoBegun &&
           a.PutBack == b.PutBack;
}

// The room as a journal is made with `first`, then each later note written in its slot.
Room roomAfter(const JournalNote& first, const std::vector<JournalNote>& later) {
    Room room(JournalProgressRoom);
    encodeProgressRoom(first, room.data());
    for (const JournalNote& note : later) {
        encodeProgressSlot(note, room.data() + progressSlotOffset(note.Sequence));
    }
    return room;
}

TEST(JournalFormatTest, TheLatestNoteIsReadBackWhateverItHolds) {
    struct Case {
        const char* Name;
        JournalNote First;
        std::vector<JournalNote> Later;
        JournalNote Read;
    };
    const JournalNote made = {0, 0, 0, 7};
    const Case cases[] = {
        {"as made", made, {}, made},
        {"moves noted", made, {{1, 3, 0, 7}}, {1, 3, 0, 7}},
        {"every move noted", made, {{1, 3, 0, 7}, {2, 7, 0, 7}}, {2, 7, 0, 7}},
        {"the undo begun", made, {{1, 7, 0, 7}, {2, 7, 1, 7}}, {2, 7, 1, 7}},
        {"the undo part-way", made, {{1, 7, 0, 7}, {2, 7, 1, 7}, {3, 7, 1, 4}}, {3, 7, 1, 4}},
        {"the undo done", made, {{1, 7, 1, 7}, {2, 7, 1, 2}, {3, 7, 1, 0}}, {3, 7, 1, 0}},
        {"numbers past 16 bits",
         {0, 0, 0, 0x12345678},
         {{0x10000, 0x12345678, 1, 0x00ABCDEF}},
         {0x10000, 0x12345678, 1, 0x00ABCDEF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Room room = roomAfter(c.First, c.Later);
        JournalNote read = {};
        ASSERT_EQ(decodeProgressRoom(room.data(), &read), 1);
        EXPECT_TRUE(sameNote(read, c.Read))
            << read.Sequence << " " << read.Moved << " " << read.UndoBegun << " " << read.PutBack;
    }
}

TEST(JournalFormatTest, NotesGoToTheTwoSlotsInTurnAndTheRoomNeverGrows) {
    EXPECT_EQ(JournalProgressRoom, 2 * JournalSlotSize);
    for (std::uint32_t sequence = 0; sequence < 6; ++sequence) {
        EXPECT_EQ(progressSlotOffset(sequence), (sequence % 2) * JournalSlotSize);
    }
}

// A note's write cut short by a kill or a power cut, at any byte: the slot it was writing
// holds part of it over part of the note before; the other slot's note is read instead.
TEST(JournalFormatTest, ANoteCutShortAtAnyByteLeavesTheNoteBeforeIt) {
    const JournalNote made = {0, 0, 0, 9};
    const JournalNote before = {1, 9, 0, 9};
    const JournalNote written = {2, 9, 1, 5};
    Room old = roomAfter(made, {before});
    Room whole = roomAfter(made, {before, written});
    std::size_t slot = progressSlotOffset(written.Sequence);
    for (std::size_t cut = 0; cut <= JournalSlotSize; ++cut) {
        SCOPED_TRACE(cut);
        // The new bytes up to the cut, or from it on (sectors land in any order).
        for (bool headFirst : {true, false}) {
            Room torn = old;
            for (std::size_t i = 0; i < JournalSlotSize; ++i) {
                bool landed = headFirst ? i < cut : i >= JournalSlotSize - cut;
                if (landed) {
                    torn[slot + i] = whole[slot + i];
                }
            }
            JournalNote read = {};
            ASSERT_EQ(decodeProgressRoom(torn.data(), &read), 1);
            // Only bytes that all came out as the whole note's make it.
            EXPECT_TRUE(sameNote(read, torn == whole ? written : before)) << read.Sequence;
        }
    }
}

TEST(JournalFormatTest, SlotsThatHoldNoNoteAreNoProgress) {
    struct Case {
        const char* Name;
        std::size_t Byte;
        unsigned char Value;
    };
    // Each spoils one byte in both slots.
    const Case cases[] = {
        {"another mark", 1, 'Q'},        {"an undo mark no run writes", 2, 'X'},
        {"the reserved byte set", 3, 1}, {"a number changed", 9, 0x40},
        {"the check changed", 19, 0x01},
    };
    const JournalNote made = {0, 0, 0, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Room room = roomAfter(made, {});
        JournalNote read = {};
        ASSERT_EQ(decodeProgressRoom(room.data(), &read), 1);
        room[c.Byte] ^= c.Value;
        ASSERT_EQ(decodeProgressRoom(room.data(), &read), 1) << "one slot is still whole";
        room[JournalSlotSize + c.Byte] ^= c.Value;
        EXPECT_EQ(decodeProgressRoom(room.data(), &read), 0);
    }
    Room zeros(JournalProgressRoom);
    JournalNote read = {};
    EXPECT_EQ(decodeProgressRoom(zeros.data(), &read), 0);
}

} // namespace
