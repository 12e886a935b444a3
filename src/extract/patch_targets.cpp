/*
 * Turns the archive's headers into the list of paths a run would write, and weighs that list
 * against the free space of the game folder's volume. The list pass takes each header in turn,
 * works out where the entry lands, and appends it with its parent folders to the transaction's
 * journal. Once the archive has ended cleanly, repeated folders are folded into one and clashing
 * names are refused. The space test and the lookup by name read the journal the pass filled, so
 * they belong after it. The sort reaches the journal through a file-level pointer, so two passes
 * must not run at once.
 */
#include "extract/patch_targets.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/case_fold.h"
#include "core/extraction_library.h"
#include "core/landing_rules.h"
#include "core/patch_state.h"
#include "core/run_log.h"
#include "extract/game_folder_paths.h"
#include "extract/held_folders.h"
#include "extract/journal_records.h"
#include "extract/transaction_log.h"
#include "package/package_archive.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t NameRoom = EntryNameRoom;

// Records an entry, after every folder above it that the archive does not list
// first: the library makes those too. The folders share the entry's name.
TransactionOutcome recordEntry(FolderTransaction& transaction, const char16_t* name,
                               std::size_t length, bool folder, std::uint64_t size) {
    PatchJournal& journal = transaction.Journal;
    std::size_t component = 0;
    // Counts the units since the last backslash: for "a\bcd" the count runs 1, 0, 1, 2, 3.
    // Checking the whole name before anything is appended means a refused entry leaves no targets
    // behind.
    for (std::size_t i = 0; i < length; ++i) {
        component = name[i] == u'\\' ? 0 : component + 1;
        if (component > LongestComponent) {
            logItemCause(transaction.Folder, name, length, " has a name longer than NTFS holds");
            return TransactionOutcome::CannotWrite;
        }
    }
    std::uint32_t offset = 0;
    bool kept = appendJournalName(journal, name, length, &offset) != 0;
    // Every target points at the same stored name and differs only in length. "data\maps\a.bin"
    // gives the folders "data" (4) and "data\maps" (9), then the file itself (15), so parents come
    // before what they hold.
    for (std::size_t i = 0; kept && i < length; ++i) {
        kept =
            name[i] != u'\\' || appendJournalTarget(journal, offset, static_cast<std::uint16_t>(i),
                                                    TargetKind::NewFolder, 0);
    }
    kept = kept && appendJournalTarget(journal, offset, static_cast<std::uint16_t>(length),
                                       folder ? TargetKind::NewFolder : TargetKind::NewFile, size);
    if (!kept) {
        logCauseText("out of memory");
        return TransactionOutcome::CannotWrite;
    }
    return TransactionOutcome::Done;
}

struct Ordering {
    const PatchJournal* Journal;
};
// qsort hands its comparison no context, so the journal being sorted is reached through here. It
// must be set before each sort.
Ordering Order;

int compareFolded(const PatchJournal& journal, const JournalTarget& a, const JournalTarget& b) {
    const char16_t* names = journal.Names;
    // Only the shared length is compared unit by unit. When that part is equal the shorter name
    // sorts first, so "data" comes before "data\a".
    std::size_t length = a.NameLength < b.NameLength ? a.NameLength : b.NameLength;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t x = foldCase(names[a.NameOffset + i]);
        char16_t y = foldCase(names[b.NameOffset + i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.NameLength == b.NameLength ? 0 : a.NameLength < b.NameLength ? -1 : 1;
}

int compareTargets(const void* left, const void* right) {
    std::uint32_t a = *static_cast<const std::uint32_t*>(left);
    std::uint32_t b = *static_cast<const std::uint32_t*>(right);
    const PatchJournal& journal = *Order.Journal;
    int order = compareFolded(journal, journal.Targets[a], journal.Targets[b]);
    // Equal names fall back to their archive position, because qsort does not keep the order of
    // equals. The earliest of a group thus comes first, and is the one that survives.
    return order != 0 ? order : a < b ? -1 : 1;
}

// Exact comparison, used once two names are known to match when folded: it tells a true repeat
// from "Data" beside "data".
bool spelledAlike(const PatchJournal& journal, const JournalTarget& a, const JournalTarget& b) {
    return a.NameLength == b.NameLength &&
           std::memcmp(journal.Names + a.NameOffset, journal.Names + b.NameOffset,
                       a.NameLength * sizeof(char16_t)) == 0;
}

// Keeps each folder once, in archive order: the folders above a file are recorded with
// every file in them. Two names that land as one are refused: a file twice, or two
// spellings of one name (equal but for case; the library has composed every name, so
// equal but for composition too), would leave one of them lost on Windows.
TransactionOutcome keepEachPathOnce(FolderTransaction& transaction) {
    PatchJournal& journal = transaction.Journal;
    // malloc may return null for zero bytes, which would be mistaken below for running out of
    // memory.
    if (journal.Count == 0) {
        return TransactionOutcome::Done;
    }
    std::uint32_t* order =
        static_cast<std::uint32_t*>(std::malloc(journal.Count * sizeof(std::uint32_t)));
    unsigned char* dropped = static_cast<unsigned char*>(std::calloc(journal.Count, 1));
    TransactionOutcome outcome = order != nullptr && dropped != nullptr
                                     ? TransactionOutcome::Done
                                     : TransactionOutcome::CannotWrite;
    if (outcome != TransactionOutcome::Done) {
        logCauseText("out of memory");
    }
    if (outcome == TransactionOutcome::Done) {
        // Indexes are sorted rather than targets, so the journal itself stays in archive order.
        for (std::uint32_t i = 0; i < journal.Count; ++i) {
            order[i] = i;
        }
        Order.Journal = &journal;
        std::qsort(order, journal.Count, sizeof order[0], compareTargets);
        for (std::uint32_t i = 1; i < journal.Count && outcome == TransactionOutcome::Done; ++i) {
            const JournalTarget& first = journal.Targets[order[i - 1]];
            const JournalTarget& again = journal.Targets[order[i]];
            if (compareFolded(journal, first, again) != 0) {
                continue;
            }
            bool sameFolder = first.Kind == TargetKind::NewFolder &&
                              again.Kind == TargetKind::NewFolder &&
                              spelledAlike(journal, first, again);
            // The same folder spelled the same way is the one harmless repeat. A file and a folder
            // sharing a name are refused as well.
            if (!sameFolder) {
                logItemCause(transaction.Folder, journal.Names + again.NameOffset, again.NameLength,
                             " and another entry land as one name");
                outcome = TransactionOutcome::Damaged;
            }
            dropped[order[i]] = 1;
            // Carries the survivor forward, so a third copy is compared with the target that is
            // kept. With "data", "data\a", "data", "data\b" the sorted indexes are 0, 2, 1, 3;
            // index 2 is dropped and 0, 1, 3 remain.
            order[i] = order[i - 1];
        }
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < journal.Count; ++i) {
            // Closing the gaps in place works because the write position never passes the read
            // position.
            if (!dropped[i]) {
                journal.Targets[kept++] = journal.Targets[i];
            }
        }
        journal.Count = kept;
    }
    std::free(order);
    std::free(dropped);
    return outcome;
}

} // namespace

int landingName(const char16_t* stored, char16_t* name) {
    Landing landing = landEntry(stored, wideLength(stored, NameRoom), name, NameRoom);
    // The buffer is cleared on refusal, so no half-built name is left for a caller to use.
    if (changesOnLanding(landing.Fault)) {
        std::memset(name, 0, NameRoom * sizeof(char16_t));
        return -1;
    }
    return static_cast<int>(landing.Length);
}

TransactionOutcome listTargets(FolderTransaction& transaction, EntryHeaders& headers,
                               StopTest stopRequested) {
    const ExtractionLibrary& library = State.Library;
    RAROpenArchiveData data = {};
    data.OpenMode = RAR_OM_LIST;
    void* archive = openArchiveByName(data);
    if (archive == nullptr || data.OpenResult != 0) {
        // A handle can come back together with an error result, and must still be closed.
        if (archive != nullptr) {
            library.RARCloseArchive(archive);
        }
        logCauseText("the archive could not be opened");
        return TransactionOutcome::Damaged;
    }
    TransactionOutcome outcome = TransactionOutcome::Done;
    EntryHeader entry = readEntryHeader(library, archive, headers);
    while (entry.Result == 0 && outcome == TransactionOutcome::Done) {
        char16_t name[NameRoom] = {};
        int length = landingName(entry.StoredName, name);
        // Asked once per entry, and before the name is judged, so a stop wins over a bad name.
        if (stopRequested()) {
            outcome = TransactionOutcome::Stopped;
        } else if (length < 0) {
            logPathCause(entry.StoredName, " cannot land as it is stored");
            outcome = TransactionOutcome::Damaged;
        } else if (length > 0) {
            outcome = recordEntry(transaction, name, static_cast<std::size_t>(length), entry.Folder,
                                  entry.Unpacked);
        }
        // The library moves to the next header only after the current entry has been processed,
        // even when just listing.
        if (outcome == TransactionOutcome::Done &&
            library.RARProcessFile(archive, RAR_SKIP, nullptr, nullptr) != 0) {
            logPathCause(entry.StoredName, " could not be skipped");
            outcome = TransactionOutcome::Damaged;
        }
        if (outcome == TransactionOutcome::Done) {
            entry = readEntryHeader(library, archive, headers);
        }
    }
    library.RARCloseArchive(archive);
    // The loop also ends on a header that failed to read; only the end-of-archive result proves
    // the list complete.
    if (outcome == TransactionOutcome::Done && entry.Result != ERAR_END_ARCHIVE) {
        logCauseNumber("an archive header could not be read: error ", entry.Result);
        outcome = TransactionOutcome::Damaged;
    }
    if (outcome == TransactionOutcome::Done) {
        outcome = keepEachPathOnce(transaction);
    }
    return outcome;
}

TransactionOutcome roomForTargets(const FolderTransaction& transaction) {
    std::uint64_t freeBytes = 0;
    std::uint32_t cluster = 0;
    if (!platform::GetDiskSpaceW(transaction.Folder, &freeBytes, &cluster)) {
        return TransactionOutcome::Done;
    }
    // Clusters are a power of two in size; rounding up is then a mask.
    if (cluster == 0 || (cluster & (cluster - 1)) != 0) {
        cluster = 4096;
    }
    // Widened before it is inverted, or the upper 32 bits would be zero and sizes past 4 GB cut
    // short. With 4096-byte clusters, 5000 bytes become 9095 and mask down to 8192.
    const std::uint64_t mask = ~static_cast<std::uint64_t>(cluster - 1);
    const PatchJournal& journal = transaction.Journal;
    // The journal itself, and a cluster for every folder made, as some volumes take.
    std::uint64_t needed = (journalFileSize(journal) + cluster - 1) & mask;
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        std::uint64_t size = target.Kind == TargetKind::NewFolder ? cluster : target.Size;
        needed += (size + cluster - 1) & mask;
    }
    if (needed <= freeBytes) {
        return TransactionOutcome::Done;
    }
    // The volume as the player names it: its drive, or the folder itself.
    const char16_t* folder = transaction.Folder;
    // "C:\Games" is reported as "C:"; a path without a drive letter, such as a network share, is
    // shown whole.
    const char16_t drive[3] = {folder[0], u':', u'\0'};
    logCause(Megabytes{needed - freeBytes}, " more needed on ",
             folder[0] != u'\0' && folder[1] == u':' ? drive : folder);
    return TransactionOutcome::NoRoom;
}

// The index must be below the journal's count. Lengths are compared first, so a parent folder does
// not match a path inside it.
int targetNamed(const PatchJournal& journal, std::uint32_t index, const char16_t* name,
                std::size_t length) {
    const JournalTarget& target = journal.Targets[index];
    return target.NameLength == length &&
           sameFolded(journal.Names + target.NameOffset, name, length);
}
