// What a run will write, known before its first write: a pass over the archive's
// headers names every file and folder, each once, with the room they need.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/entry_headers.h"
#include "extract/folder_transaction.h"

// Lists the archive into the transaction's journal, in the order the library writes
// (folders before what they hold, each path once), every target a new file or folder
// until the folder is looked at. The header records are the worker's, lent for the
// pass. Damaged for a header that cannot be read, a name that cannot land as it is
// stored, or two names that land as one (equal but for case, or for a composition the
// library has already applied); CannotWrite for a name longer than NTFS holds, or no
// memory.
TransactionOutcome listTargets(FolderTransaction& transaction, EntryHeaders& headers,
                               StopTest stopRequested);
// Done when the game folder's volume has room for every file the run writes, each
// rounded up to the volume's cluster; the files it replaces stay until the run has
// succeeded, so their room does not count. A volume that cannot be asked is not
// refused: the writes' own errors still undo the run.
TransactionOutcome roomForTargets(const FolderTransaction& transaction);
// 1 when target `index` is the path `name` below the game folder, case-blind, as
// the list pass compares paths.
int targetNamed(const PatchJournal& journal, std::uint32_t index, const char16_t* name,
                std::size_t length);
// The name below the game folder at which an entry stored as `stored` lands, into
// name (EntryNameRoom units): its drive, root, "..\" and leading dots dropped, as
// the library drops them. Gives its length, or -1 when it is a name that would
// change on its way to the disk (a trailing dot or blank, a device name, a
// character Windows forbids, a stream) or that does not fit. The rules are
// core/landing_rules.h's, which the assembler shares.
int landingName(const char16_t* stored, char16_t* name);
