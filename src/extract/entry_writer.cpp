#include "extract/entry_writer.h"

#include <cstdlib>
#include <cstring>

#include "core/extraction_library.h"
#include "core/landing_rules.h"
#include "extract/folder_guard.h"
#include "extract/game_folder_paths.h"
#include "extract/held_folders.h"
#include "extract/patch_targets.h"
#include "extract/transaction_log.h"

namespace {

// Under Wine each write is a trip through the file layer whatever its size; the
// library hands over small pieces (a file of a few hundred bytes is one, a large
// one comes in its window's pieces), so they go out in blocks of this size.
constexpr std::size_t BlockSize = 1024 * 1024;
constexpr unsigned HostWindows = 2;
// The attributes a file can be given; the library's header may carry others (a
// folder's, a compressed file's) that only the file system sets.
constexpr std::uint32_t SettableAttributes = 0x31A7;

// The attributes the library gave a file: an archive made elsewhere than on
// Windows carries a Unix mode, and its files get the archive attribute alone.
std::uint32_t fileAttributes(const RARHeaderDataEx& header) {
    if (header.HostOS != HostWindows) {
        return platform::FileAttributeArchive;
    }
    std::uint32_t attributes = header.FileAttr & SettableAttributes;
    return attributes != 0 ? attributes : platform::FileAttributeNormal;
}

void logTarget(const EntryWriter& writer, std::uint32_t index, const char* what) {
    const PatchJournal& journal = writer.Transaction->Journal;
    const JournalTarget& target = journal.Targets[index];
    logItemError(writer.Transaction->Folder, journal.Names + target.NameOffset, target.NameLength,
                 what);
}

// Makes the journal's folders from NextTarget up to (not including) `end`. A folder
// that is there now was not when the folder was listed: someone else made it, and what
// it holds or points to is not the patch's to write into.
EntryOutcome makeFoldersBefore(EntryWriter& writer, std::uint32_t end) {
    FolderTransaction& transaction = *writer.Transaction;
    for (; writer.NextTarget < end; ++writer.NextTarget) {
        const JournalTarget& target = transaction.Journal.Targets[writer.NextTarget];
        std::uint32_t made = NoFolder;
        if (target.Kind == TargetKind::NewFolder &&
            makeHeldFolder(transaction, target.NameOffset, target.NameLength, false, &made) !=
                TransactionOutcome::Done) {
            return EntryOutcome::WriteFailed;
        }
    }
    return EntryOutcome::Written;
}

// The target of a name: the journal's next targets after the folders before it, or, for
// a folder the archive lists again, the earlier record. Count when the journal has
// none (a folder that was there already).
std::uint32_t findTarget(const EntryWriter& writer, const char16_t* name, std::size_t length,
                         bool* earlier) {
    const PatchJournal& journal = writer.Transaction->Journal;
    *earlier = false;
    for (std::uint32_t i = writer.NextTarget; i < journal.Count; ++i) {
        if (targetNamed(journal, i, name, length)) {
            return i;
        }
        if (journal.Targets[i].Kind != TargetKind::NewFolder) {
            break;
        }
    }
    for (std::uint32_t i = writer.NextTarget; i-- > 0;) {
        if (targetNamed(journal, i, name, length)) {
            *earlier = true;
            return i;
        }
    }
    return journal.Count;
}

int flushBlock(EntryWriter& writer) {
    std::size_t used = writer.BlockUsed;
    writer.BlockUsed = 0;
    return used == 0 || platform::WriteFile(writer.File, writer.Block, used) == used;
}

} // namespace

int openEntryWriter(EntryWriter& writer, FolderTransaction& transaction) {
    std::memset(&writer, 0, sizeof writer);
    writer.Transaction = &transaction;
    writer.Block = static_cast<unsigned char*>(std::malloc(BlockSize));
    return writer.Block != nullptr;
}

void closeEntryWriter(EntryWriter& writer) {
    abandonEntry(writer);
    std::free(writer.Block);
    writer.Block = nullptr;
}

EntryOutcome beginEntry(EntryWriter& writer, RARHeaderDataEx& header) {
    header.FileNameW[sizeof header.FileNameW / sizeof header.FileNameW[0] - 1] = u'\0';
    writer.File = nullptr;
    writer.BlockUsed = 0;
    writer.Failed = 0;
    char16_t name[EntryNameRoom] = {};
    int length = landingName(header.FileNameW, name);
    if (length < 0) {
        return EntryOutcome::Damaged;
    }
    if (length == 0) {
        // A name with nothing below the game folder: the list pass left it out,
        // and its bytes land nowhere.
        return EntryOutcome::Written;
    }
    bool folder = (header.Flags & RHDF_DIRECTORY) != 0;
    bool earlier = false;
    std::uint32_t index = findTarget(writer, name, static_cast<std::size_t>(length), &earlier);
    FolderTransaction& transaction = *writer.Transaction;
    if (index == transaction.Journal.Count) {
        return folder ? EntryOutcome::Written : EntryOutcome::Damaged;
    }
    const JournalTarget& target = transaction.Journal.Targets[index];
    // The list pass refused a name twice for a file: one the writer meets again is not the
    // archive it listed.
    if ((target.Kind == TargetKind::NewFolder) != folder || (earlier && !folder)) {
        return EntryOutcome::Damaged;
    }
    if (folder) {
        return earlier ? EntryOutcome::Written : makeFoldersBefore(writer, index + 1);
    }
    if (makeFoldersBefore(writer, index) != EntryOutcome::Written) {
        return EntryOutcome::WriteFailed;
    }
    writer.NextTarget = index + 1;
    // Read-only comes after the last write, as the library set it.
    std::uint32_t attributes = fileAttributes(header) & ~platform::FileAttributeReadOnly;
    platform::ItemRequest request = {platform::ItemType::File,
                                     platform::ItemCreation::New,
                                     platform::GenericWrite | platform::ItemWriteAttributes,
                                     platform::FileShareNone,
                                     attributes != 0 ? attributes : platform::FileAttributeNormal,
                                     0};
    std::uint32_t parent = heldParentOf(transaction, name, static_cast<std::size_t>(length));
    std::size_t leafLength = 0;
    const char16_t* leaf = leafOf(name, static_cast<std::size_t>(length), &leafLength);
    platform::Handle file = nullptr;
    // A name taken since the folder was listed, a link among them, is not written through.
    if (parent == NoFolder ||
        platform::OpenItemAt(transaction.Folders[parent].Handle, leaf, leafLength, request,
                             &file) != platform::ItemStatus::Opened) {
        logTarget(writer, index, " could not be made: error ");
        return EntryOutcome::WriteFailed;
    }
    writer.File = file;
    writer.FileIndex = index;
    return EntryOutcome::Written;
}

int takeEntryBytes(EntryWriter& writer, const void* bytes, std::size_t size) {
    if (writer.File == nullptr || writer.Failed) {
        return !writer.Failed;
    }
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        if (writer.BlockUsed == 0 && size >= BlockSize) {
            // A piece the size of a block goes out as it is, without a copy.
            std::size_t whole = size - size % BlockSize;
            if (platform::WriteFile(writer.File, from, whole) != whole) {
                logTarget(writer, writer.FileIndex, " could not be written: error ");
                writer.Failed = 1;
                return 0;
            }
            from += whole;
            size -= whole;
            continue;
        }
        std::size_t room = BlockSize - writer.BlockUsed;
        std::size_t taken = size < room ? size : room;
        std::memcpy(writer.Block + writer.BlockUsed, from, taken);
        writer.BlockUsed += taken;
        from += taken;
        size -= taken;
        if (writer.BlockUsed == BlockSize && !flushBlock(writer)) {
            logTarget(writer, writer.FileIndex, " could not be written: error ");
            writer.Failed = 1;
            return 0;
        }
    }
    return 1;
}

EntryOutcome finishEntry(EntryWriter& writer, const RARHeaderDataEx& header) {
    if (writer.File == nullptr) {
        return EntryOutcome::Written;
    }
    bool written = flushBlock(writer) != 0;
    // The library set the modification time alone, as the header gives it, and the
    // attributes; read-only once the last byte is written, in the same request.
    std::uint64_t modified = static_cast<std::uint64_t>(header.MtimeHigh) << 32 | header.MtimeLow;
    std::uint32_t attributes = fileAttributes(header);
    bool marked = (attributes & platform::FileAttributeReadOnly) != 0;
    if (written && (modified != 0 || marked)) {
        written = platform::SetItemBasics(writer.File, modified, marked ? attributes : 0) != 0;
    }
    written = platform::CloseHandle(writer.File) != 0 && written;
    writer.File = nullptr;
    if (!written) {
        logTarget(writer, writer.FileIndex, " could not be finished: error ");
    }
    return written ? EntryOutcome::Written : EntryOutcome::WriteFailed;
}

void abandonEntry(EntryWriter& writer) {
    if (writer.File != nullptr) {
        platform::CloseHandle(writer.File);
        writer.File = nullptr;
    }
    writer.BlockUsed = 0;
}

EntryOutcome finishTargets(EntryWriter& writer) {
    const PatchJournal& journal = writer.Transaction->Journal;
    for (std::uint32_t i = writer.NextTarget; i < journal.Count; ++i) {
        if (journal.Targets[i].Kind != TargetKind::NewFolder) {
            return EntryOutcome::Damaged;
        }
    }
    return makeFoldersBefore(writer, journal.Count);
}
