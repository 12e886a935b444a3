/*
 * Keeps a journal's targets and names in two separately growing heap arrays. A caller appends a
 * name first, then a target carrying the offset it got, since growth may move the names and would
 * leave a pointer dangling.
 */
#include "extract/journal_records.h"

#include <cstdlib>
#include <cstring>

#include "extract/journal_format.h"

namespace {

// Grows a heap array to hold at least `needed` items; 0 when out of memory.
template <typename Item> int makeRoom(Item*& items, std::uint32_t& room, std::uint64_t needed) {
    if (needed <= room) {
        return 1;
    }
    // Doubling keeps repeated appends cheap: with room 256 and 1000 needed, it goes to 512, then
    // 1024.
    std::uint64_t grown = room < 256 ? 256 : static_cast<std::uint64_t>(room) * 2;
    while (grown < needed) {
        grown *= 2;
    }
    if (grown > 0x7FFFFFFF / sizeof(Item)) {
        return 0;
    }
    // A failed realloc leaves the old block alone, so the journal stays usable and releaseJournal
    // can still free it.
    Item* moved = static_cast<Item*>(std::realloc(items, grown * sizeof(Item)));
    if (moved == nullptr) {
        return 0;
    }
    items = moved;
    room = static_cast<std::uint32_t>(grown);
    return 1;
}

} // namespace

int appendJournalName(PatchJournal& journal, const char16_t* name, std::size_t length,
                      std::uint32_t* offset) {
    if (!makeRoom(journal.Names, journal.NamesRoom,
                  static_cast<std::uint64_t>(journal.NamesUsed) + length)) {
        return 0;
    }
    *offset = journal.NamesUsed;
    std::memcpy(journal.Names + journal.NamesUsed, name, length * sizeof(char16_t));
    journal.NamesUsed += static_cast<std::uint32_t>(length);
    return 1;
}

int appendJournalTarget(PatchJournal& journal, std::uint32_t nameOffset, std::uint16_t nameLength,
                        TargetKind kind, std::uint64_t size) {
    if (!makeRoom(journal.Targets, journal.Room, static_cast<std::uint64_t>(journal.Count) + 1)) {
        return 0;
    }
    journal.Targets[journal.Count++] = JournalTarget{nameOffset, nameLength, kind, size};
    return 1;
}

std::uint64_t journalFileSize(const PatchJournal& journal) {
    // Header and end mark, then a kind, a length and the name for each target.
    std::uint64_t size = JournalHeadFixedSize;
    // The progress room is not counted; one target with a five-unit name gives 16 + 3 + 10 = 29
    // bytes.
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        size +=
            JournalTargetFixedSize + 2 * static_cast<std::uint64_t>(journal.Targets[i].NameLength);
    }
    return size;
}

void releaseJournal(PatchJournal& journal) {
    std::free(journal.Targets);
    std::free(journal.Names);
    // This also forgets the file handle, so forgetEarlierRun closes the file first.
    journal = PatchJournal{};
}
