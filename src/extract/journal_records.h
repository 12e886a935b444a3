// The run's journal in memory: what it writes, grown as the list pass finds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/patch_state.h"

// Appends a name below the game folder; gives its offset. 0 when out of memory.
int appendJournalName(const char16_t* name, std::size_t length, std::uint32_t* offset);
// Appends a target naming the first nameLength units at nameOffset.
int appendJournalTarget(std::uint32_t nameOffset, std::uint16_t nameLength, TargetKind kind,
                        std::uint64_t size);
// The bytes the journal's head takes for what State.Journal holds.
std::uint64_t journalFileSize();
// Empties State.Journal and frees what it holds. Its file's handle is not
// closed: a journal left held is let go by the process's end.
void releaseJournal();
