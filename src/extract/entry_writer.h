// The program's own writing of the patch: the library only decodes each entry and
// hands its bytes over, and the program puts them in the target the list pass
// named for it, with the fewest calls it can: a new file made, written in large
// blocks, its times and attributes set, closed. The folders the run makes it
// makes itself, in the journal's order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/extraction_library.h"
#include "extract/folder_transaction.h"
#include "platform/platform.h"

enum class EntryOutcome {
    Written,
    // A header the list pass did not name as it is now.
    Damaged,
    // A file or folder that could not be made, written or closed, or a name taken
    // since the list pass: the run is undone.
    WriteFailed,
};

// The worker's writer, a local of the extraction handed to the library's reports.
struct EntryWriter {
    // The transaction whose journal names the targets and whose folders hold them.
    FolderTransaction* Transaction;
    // The journal's first target not yet made, in archive order.
    std::uint32_t NextTarget;
    // The file of the entry being decoded, or null when its bytes land nowhere.
    platform::Handle File;
    std::uint32_t FileIndex;
    // The decoded bytes not yet written.
    unsigned char* Block;
    std::size_t BlockUsed;
    // Set when a write failed inside an entry: the library was told to stop.
    int Failed;
};

// The block's memory; 0 when there is none.
int openEntryWriter(EntryWriter& writer, FolderTransaction& transaction);
// Closes a file left open and frees the block; safe on a writer never opened.
void closeEntryWriter(EntryWriter& writer);
// Before the library decodes the entry of `header`: its file made in its held folder,
// and every folder the journal holds before it, each held from its making.
EntryOutcome beginEntry(EntryWriter& writer, RARHeaderDataEx& header);
// The library's report of decoded bytes; 0 when they could not be written.
int takeEntryBytes(EntryWriter& writer, const void* bytes, std::size_t size);
// The library decoded the entry whole: its last bytes written, the header's times
// and attributes set, the file closed.
EntryOutcome finishEntry(EntryWriter& writer, const RARHeaderDataEx& header);
// The entry failed: its file is closed as it is, for the undo to remove.
void abandonEntry(EntryWriter& writer);
// At the end of the archive: the folders left to make. Damaged when a file the
// list pass named was never written.
EntryOutcome finishTargets(EntryWriter& writer);
