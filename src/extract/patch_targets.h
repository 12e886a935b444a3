// What a run will write, known before its first write: a pass over the archive's
// headers names every file and folder, each checked against the game folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/entry_headers.h"
#include "extract/game_folder_paths.h"
#include "package/archive_check.h"

enum class ListOutcome {
    Listed,
    // A header that cannot be read, or a name that cannot land as it is stored.
    Damaged,
    // A folder where a file goes, or a file where a folder goes.
    InTheWay,
    // Out of memory, or a path too long for the game folder: nothing can be promised.
    CannotWrite,
    Stopped,
};

// Lists the archive into State.Journal (in the order the library writes, folders
// before what they hold, each path once) and says for each whether it replaces
// a file of the game folder. The header records are the worker's, lent for the pass.
ListOutcome listTargets(EntryHeaders& headers, StopTest stopRequested);
// 1 when the game folder's volume has room for every file the run writes, each
// rounded up to the volume's cluster; the files it replaces stay until the run
// has succeeded, so their room does not count. A volume that cannot be asked is
// not refused: the program's own write errors (a full disk) still undo the run.
int roomForTargets();
// 1 when target `index` is the path `name` below the game folder, case-blind, as
// the list pass compares paths.
int targetNamed(std::uint32_t index, const char16_t* name, std::size_t length);
// The name below the game folder at which an entry stored as `stored` lands, into
// name (EntryNameRoom units): its drive, root, "..\" and leading dots dropped, as
// the library drops them. Gives its length, or -1 when it is a name that would
// change on its way to the disk (a trailing dot or blank, a device name, a
// character Windows forbids, a stream) or that does not fit. The rules are
// core/landing_rules.h's, which the assembler shares.
int landingName(const char16_t* stored, char16_t* name);
