// The journal's file. A head names every target the run writes, in the order it
// writes them (its digest is kept in the run's record, where no other user can
// write); then the progress room follows, made with the head and rewritten in place:
// how far the old files are moved aside, how far a roll-back has put them back.
//
// Head: "TPJ2", the tag, the count, then per target its kind (1 byte), the
// length of its name (2 bytes) and the name's UTF-16 units, then "TPJ."; all
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/folder_transaction.h"

// The marks, the tag and the count.
constexpr std::uint64_t JournalHeadFixedSize = 16;
// Each target's kind and name length, before its name.
constexpr std::uint64_t JournalTargetFixedSize = 3;
// A journal larger than this was not written by a run.
constexpr std::uint64_t LargestJournal = 256ull * 1024 * 1024;

// The progress room: two slots behind the head, written with the head when the journal is
// made and then rewritten in turn, one note at a time. The file never grows, so a note
// takes no room the disk may no longer have, and a write cut short spoils only the slot it
// was writing: the other still holds the note before. A slot: "TP", the undo's mark (0, or
// 'U' once it has begun), 0, the note's sequence number, Moved, PutBack, then the first
// four bytes of the SHA-256 of the sixteen before them; all little-endian.
struct JournalNote {
    // Counts the notes: the later of the two slots holds the higher number.
    std::uint32_t Sequence;
    // Every replaced file below Moved is in the backup.
    std::uint32_t Moved;
    // Whether the undo has begun, and every replaced file from PutBack on that it has put
    // back (the journal's count while none is).
    int UndoBegun;
    std::uint32_t PutBack;
};
constexpr std::size_t JournalSlotSize = 20;
constexpr std::size_t JournalProgressRoom = 2 * JournalSlotSize;

enum class JournalDecoding {
    Whole,
    // Not a journal's head, or names that cannot be held.
    Damaged,
    OutOfMemory,
};

// The head's bytes for what the journal holds (journalFileSize() of them), in memory
// from malloc; nullptr when out of memory.
unsigned char* encodeJournalHead(const PatchJournal& journal, std::uint64_t* size);
// Fills the journal from a head of exactly `size` bytes, and gives its tag.
JournalDecoding decodeJournalHead(PatchJournal& journal, const unsigned char* bytes,
                                  std::uint64_t size, std::uint32_t* tag);
// Where the note of that sequence number goes, from the start of the progress room.
std::size_t progressSlotOffset(std::uint32_t sequence);
void encodeProgressSlot(const JournalNote& note, unsigned char* slot);
// The progress room as a journal is made: the note in both slots.
void encodeProgressRoom(const JournalNote& note, unsigned char* room);
// The latest whole note of the progress room's JournalProgressRoom bytes; 0 when neither
// slot holds one.
int decodeProgressRoom(const unsigned char* room, JournalNote* note);
