// The run's journal in memory: what it writes, grown as the list pass finds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/folder_transaction.h"

// Appends a name below the game folder; gives its offset. 0 when out of memory.
int appendJournalName(PatchJournal& journal, const char16_t* name, std::size_t length,
                      std::uint32_t* offset);
// Appends a target naming the first nameLength units at nameOffset.
int appendJournalTarget(PatchJournal& journal, std::uint32_t nameOffset, std::uint16_t nameLength,
                        TargetKind kind, std::uint64_t size);
// The bytes the journal's head takes for what the journal holds.
std::uint64_t journalFileSize(const PatchJournal& journal);
// Empties the journal and frees what it holds. Its file's handle is not closed: a
// journal left held is let go by the process's end.
void releaseJournal(PatchJournal& journal);
