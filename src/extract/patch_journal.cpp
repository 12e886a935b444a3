#include "extract/patch_journal.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/case_fold.h"
#include "core/landing_rules.h"
#include "core/patch_state.h"
#include "core/sha256.h"
#include "extract/folder_guard.h"
#include "extract/game_folder_paths.h"
#include "extract/journal_format.h"
#include "extract/journal_records.h"
#include "extract/patch_targets.h"
#include "extract/run_record.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::LongPathBufferSize;
// Only the journal's own run reads or writes it while it lives. The run that
// writes it goes on at its end; a later run that takes it over appends there.
constexpr std::uint32_t JournalAccess = platform::GenericRead | platform::GenericWrite;
constexpr std::uint32_t TakenJournalAccess = platform::GenericRead | platform::FileAppendData;

bool exists(const char16_t* path) {
    return platform::GetFileAttributesW(path) != platform::InvalidFileAttributes;
}

bool isFile(const char16_t* path) {
    std::uint32_t attributes = platform::GetFileAttributesW(path);
    return attributes != platform::InvalidFileAttributes &&
           (attributes & platform::FileAttributeDirectory) == 0;
}

// A file the library marked read-only still has to go.
int removeFile(const char16_t* path) {
    platform::SetFileAttributesW(path, platform::FileAttributeNormal);
    return platform::DeleteFileW(path) || !exists(path);
}

bool endsWith(const JournalTarget& target, const char16_t* suffix) {
    std::size_t length = wideLength(suffix, PathRoom);
    if (target.NameLength < length) {
        return false;
    }
    const char16_t* name = State.Journal.Names + target.NameOffset + target.NameLength - length;
    for (std::size_t i = 0; i < length; ++i) {
        if (foldCase(name[i]) != foldCase(suffix[i])) {
            return false;
        }
    }
    return true;
}

// A running program's image can be renamed but not written: moving the game's own
// program aside would let the patch finish around a game that keeps its old code.
// So a program or library that cannot be opened for writing counts as a file that
// cannot be moved; only those are tried, which keeps the look to one a program. A
// read-only mark would refuse the writer whatever runs, so it is lifted for the
// look and put back after it.
bool heldAsImage(const JournalTarget& target, const char16_t* path) {
    if (!endsWith(target, u".exe") && !endsWith(target, u".dll")) {
        return false;
    }
    std::uint32_t attributes = platform::GetFileAttributesW(path);
    if (attributes == platform::InvalidFileAttributes) {
        return false;
    }
    bool marked = (attributes & platform::FileAttributeReadOnly) != 0;
    if (marked) {
        std::uint32_t unmarked = attributes & ~platform::FileAttributeReadOnly;
        if (!platform::SetFileAttributesW(path, unmarked != 0 ? unmarked
                                                              : platform::FileAttributeNormal)) {
            return true;
        }
    }
    platform::Handle file = platform::CreateFileW(path, platform::GenericWrite,
                                                  platform::FileShareAll, platform::OpenExisting);
    if (file != platform::InvalidHandleValue) {
        platform::CloseHandle(file);
    }
    if (marked) {
        platform::SetFileAttributesW(path, attributes);
    }
    return file == platform::InvalidHandleValue;
}

// Appends a progress record to the journal the run holds; flushed when asked.
int noteProgress(JournalProgress kind, std::uint32_t index, bool flush) {
    unsigned char record[JournalProgressSize] = {};
    encodeProgress(kind, index, record);
    platform::Handle file = State.Journal.File;
    return file != nullptr && platform::WriteFile(file, record, sizeof record) == sizeof record &&
           (!flush || platform::FlushFileBuffers(file));
}

void closeJournalFile() {
    if (State.Journal.File != nullptr) {
        platform::CloseHandle(State.Journal.File);
        State.Journal.File = nullptr;
    }
}

// The record of the run in State.Journal at the given stage.
int recordStage(RunStage stage, const unsigned char* digest, std::uint64_t headSize) {
    RunRecord record = {};
    record.Stage = stage;
    record.Tag = State.Journal.Tag;
    record.HeadSize = headSize;
    std::memcpy(record.HeadDigest, digest, Sha256DigestSize);
    return writeRunRecord(record);
}

int settle() {
    const unsigned char none[Sha256DigestSize] = {};
    return recordStage(RunStage::Settled, none, 0);
}

// Writes the journal's head into a file made new for it, flushed, and keeps the
// file held; the record says Starting before the file exists and Live once it
// is whole, so a run killed in between left nothing but an unfinished journal.
int writeJournal() {
    std::uint64_t size = 0;
    unsigned char* head = encodeJournalHead(&size);
    char16_t path[PathRoom] = {};
    if (head == nullptr || !journalPath(State.Journal.Tag, path)) {
        std::free(head);
        return 0;
    }
    unsigned char digest[Sha256DigestSize] = {};
    sha256Of(head, static_cast<std::size_t>(size), digest);
    int written = recordStage(RunStage::Starting, digest, size);
    platform::Handle file = platform::InvalidHandleValue;
    if (written) {
        file = platform::CreateFileW(path, JournalAccess, platform::FileShareNone,
                                     platform::CreateNew);
        written = file != platform::InvalidHandleValue;
    }
    written = written && platform::WriteFile(file, head, static_cast<std::size_t>(size)) == size &&
              platform::FlushFileBuffers(file) && recordStage(RunStage::Live, digest, size);
    std::free(head);
    if (written) {
        State.Journal.File = file;
        return 1;
    }
    if (file != platform::InvalidHandleValue) {
        platform::CloseHandle(file);
        platform::DeleteFileW(path);
    }
    removeRunRecord();
    return 0;
}

// Removes a file of the backup, or one of its folders with the files in it; the
// backup holds nothing deeper. Anything there that is not where its name says (a
// link another user planted) stays: Wine deletes and moves what a link names, not
// the link, so nothing through it is touched.
void removeBackupItem(const char16_t* name, int isFolder, void* folder) {
    char16_t path[PathRoom] = {};
    std::memcpy(path, folder, sizeof path);
    if (!appendWide(path, PathRoom, u"\\") || !appendWide(path, PathRoom, name) ||
        placeBelowGameFolder(path) != Place::Inside) {
        return;
    }
    if (!isFolder) {
        removeFile(path);
        return;
    }
    platform::listFolder(path, removeBackupItem, path);
    platform::RemoveDirectoryW(path);
}

// Removes the backup of the run tagged so; 1 when none is left. The backup's own
// folders are among those the run holds, and a held folder cannot be removed:
// nothing is written through them after this.
int removeBackupOf(std::uint32_t tag) {
    char16_t folder[PathRoom] = {};
    if (!backupRootPath(tag, folder)) {
        return 0;
    }
    releaseHeldFolders();
    if (exists(folder) && placeBelowGameFolder(folder) == Place::Inside) {
        platform::listFolder(folder, removeBackupItem, folder);
        platform::RemoveDirectoryW(folder);
    }
    releaseHeldFolders();
    return !exists(folder);
}

// Whether target index was moved aside for certain, by the run's own count.
bool surelyMoved(std::uint32_t index) {
    return index < State.Journal.Moved;
}

// Whether the folder that holds path (target's path) is where its name says; the
// game folder itself is the one every check is made below.
bool folderInPlace(const JournalTarget& target, const char16_t* path) {
    std::size_t length = wideLength(path, PathRoom);
    std::size_t cut = length - target.NameLength;
    for (std::size_t k = length; k > cut; --k) {
        if (path[k - 1] == u'\\') {
            char16_t folder[PathRoom] = {};
            std::memcpy(folder, path, (k - 1) * sizeof(char16_t));
            return placeBelowGameFolder(folder) == Place::Inside;
        }
    }
    return true;
}

// Puts one target back as the journal found it; 1 when it is. Nothing is removed
// before what takes its place is there: an old file comes back in one move that
// replaces the new one, so a move that fails leaves the new file, never nothing.
int undoTarget(std::uint32_t index) {
    const JournalTarget& target = State.Journal.Targets[index];
    char16_t path[PathRoom] = {};
    if (!targetPath(index, path)) {
        return 0;
    }
    // What became a link since the run wrote it is not the run's any more: removing
    // it would remove what it names. A replaced file then keeps its backup.
    if (placeBelowGameFolder(path) == Place::Elsewhere) {
        return target.Kind == TargetKind::ReplacedFile ? 0 : 1;
    }
    if (target.Kind == TargetKind::NewFolder) {
        // Not empty: something of the player's own is in it; it stays.
        platform::RemoveDirectoryW(path);
        return 1;
    }
    if (target.Kind == TargetKind::NewFile) {
        return removeFile(path);
    }
    char16_t backup[PathRoom] = {};
    if (!backupPath(State.Journal.Tag, index, backup)) {
        return 0;
    }
    if (!isFile(backup)) {
        // Never moved, when the count does not say it was and the old file is
        // where it was; anything else is a copy lost.
        return !surelyMoved(index) && isFile(path);
    }
    // The old file comes back only from the backup itself, and only into the folder
    // its name says: a link at either end would move another folder's file.
    if (placeBelowGameFolder(backup) != Place::Inside || !folderInPlace(target, path)) {
        return 0;
    }
    if (exists(path)) {
        platform::SetFileAttributesW(path, platform::FileAttributeNormal);
    }
    return platform::MoveFileExW(backup, path, platform::MoveFileReplaceExisting) &&
           noteProgress(JournalProgress::Undone, index, false);
}

// Before anything is put back: every copy the run surely moved is in the backup.
// One missing would leave the folder mixed whatever else is undone.
bool everyCopyThere() {
    const PatchJournal& journal = State.Journal;
    for (std::uint32_t i = 0; i < journal.Count && i < journal.Undone; ++i) {
        char16_t backup[PathRoom] = {};
        if (journal.Targets[i].Kind == TargetKind::ReplacedFile && surelyMoved(i) &&
            (!backupPath(journal.Tag, i, backup) || !isFile(backup))) {
            return false;
        }
    }
    return true;
}

// A name read back from a journal must be one the list pass could have made: one
// that lands as it is, with no stream, so that the path made of it lies below the
// game folder.
bool landsBelowGameFolder(const char16_t* name, std::uint16_t length) {
    char16_t stored[EntryNameRoom] = {};
    char16_t landed[EntryNameRoom] = {};
    std::memcpy(stored, name, length * sizeof(char16_t));
    if (landingName(stored, landed) != length ||
        std::memcmp(stored, landed, length * sizeof(char16_t)) != 0) {
        return false;
    }
    for (std::uint16_t i = 0; i < length; ++i) {
        if (stored[i] == u':' || stored[i] < 0x20) {
            return false;
        }
    }
    return true;
}

enum class JournalReading { Taken, Missing, Held, Foreign };

// Takes the journal a Live record names into State.Journal, if its head is the
// one the record's digest is of and every name in it lands below the folder.
JournalReading takeRecordedJournal(const RunRecord& record) {
    char16_t path[PathRoom] = {};
    if (!journalPath(record.Tag, path)) {
        return JournalReading::Foreign;
    }
    platform::Handle file = platform::CreateFileW(path, TakenJournalAccess, platform::FileShareNone,
                                                  platform::OpenExisting);
    if (file == platform::InvalidHandleValue) {
        return exists(path) ? JournalReading::Held : JournalReading::Missing;
    }
    std::uint64_t size = 0;
    unsigned char* bytes = nullptr;
    bool matches = platform::GetFileSizeEx(file, &size) && size >= record.HeadSize &&
                   size <= LargestJournal + LargestJournal / 8;
    if (matches) {
        bytes = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
        matches = bytes != nullptr &&
                  platform::ReadFileAt(file, 0, bytes, static_cast<std::size_t>(size)) == size;
    }
    unsigned char digest[Sha256DigestSize] = {};
    if (matches) {
        sha256Of(bytes, static_cast<std::size_t>(record.HeadSize), digest);
        matches = std::memcmp(digest, record.HeadDigest, Sha256DigestSize) == 0;
    }
    std::uint32_t tag = 0;
    matches = matches &&
              decodeJournalHead(bytes, record.HeadSize, &tag) == JournalDecoding::Whole &&
              tag == record.Tag;
    PatchJournal& journal = State.Journal;
    for (std::uint32_t i = 0; matches && i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        matches = landsBelowGameFolder(journal.Names + target.NameOffset, target.NameLength);
    }
    journal.Moved = 0;
    journal.Undone = journal.Count;
    matches = matches && decodeProgress(bytes + record.HeadSize,
                                        static_cast<std::size_t>(size - record.HeadSize),
                                        &journal.Moved, &journal.Undone);
    std::free(bytes);
    if (!matches) {
        platform::CloseHandle(file);
        releaseJournal();
        return JournalReading::Foreign;
    }
    journal.Tag = tag;
    journal.File = file;
    journal.Written = 1;
    return JournalReading::Taken;
}

// Clears what a settled run left: its journal, its backup, then its record.
void clearSettledRun(std::uint32_t tag) {
    char16_t path[PathRoom] = {};
    if (journalPath(tag, path) && exists(path)) {
        removeFile(path);
    }
    if (removeBackupOf(tag)) {
        removeRunRecord();
    }
}

} // namespace

SetAsideOutcome setOldFilesAside(StopTest stopRequested) {
    PatchJournal& journal = State.Journal;
    if (!platform::GenerateRandom(&journal.Tag, sizeof journal.Tag)) {
        return SetAsideOutcome::CannotWrite;
    }
    char16_t backupRoot[PathRoom] = {};
    // Made new: a folder of that name that was there is not the run's own.
    if (!backupRootPath(journal.Tag, backupRoot) || !platform::CreateDirectoryW(backupRoot) ||
        !holdOwnFolder(backupRoot)) {
        return SetAsideOutcome::CannotWrite;
    }
    journal.Moved = 0;
    journal.Undone = journal.Count;
    if (!writeJournal()) {
        // Nothing has moved: the run ends here, and a held folder cannot be removed.
        releaseHeldFolders();
        platform::RemoveDirectoryW(backupRoot);
        return SetAsideOutcome::CannotWrite;
    }
    journal.Written = 1;
    platform::markPhase(platform::Phase::JournalWritten);
    std::uint32_t madeFolder = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        if (journal.Targets[i].Kind != TargetKind::ReplacedFile) {
            continue;
        }
        if (stopRequested()) {
            return SetAsideOutcome::Stopped;
        }
        char16_t path[PathRoom] = {};
        char16_t backup[PathRoom] = {};
        if (i / BackupFolderRoom != madeFolder) {
            // A folder's worth of moves is noted at once: what the count leaves out
            // is told apart by where its file is.
            if (madeFolder != 0xFFFFFFFFu &&
                !noteProgress(JournalProgress::Moved, journal.Moved, false)) {
                return SetAsideOutcome::CannotWrite;
            }
            madeFolder = i / BackupFolderRoom;
            if (!backupFolderPath(journal.Tag, i, backup) || !platform::CreateDirectoryW(backup) ||
                !holdOwnFolder(backup)) {
                return SetAsideOutcome::CannotWrite;
            }
        }
        // A file another program holds, or a running program's image,
        // cannot be moved: found here, before a single game file has changed.
        if (!targetPath(i, path) || !backupPath(journal.Tag, i, backup) ||
            heldAsImage(journal.Targets[i], path) || !platform::MoveFileW(path, backup)) {
            return SetAsideOutcome::CannotWrite;
        }
        journal.Moved = i + 1;
    }
    // From here every old file is surely in the backup: one missing later is lost.
    journal.Moved = journal.Count;
    if (!noteProgress(JournalProgress::Moved, journal.Moved, true)) {
        return SetAsideOutcome::CannotWrite;
    }
    platform::markPhase(platform::Phase::MovedAside);
    return SetAsideOutcome::Done;
}

int rollBack() {
    PatchJournal& journal = State.Journal;
    if (!journal.Written) {
        return 1;
    }
    if (!everyCopyThere()) {
        return 0;
    }
    std::uint32_t from = journal.Undone < journal.Count ? journal.Undone : journal.Count;
    for (std::uint32_t i = from; i > 0; --i) {
        if (!undoTarget(i - 1)) {
            // The journal, its record and the backup stay for the next run.
            return 0;
        }
        journal.Undone = i - 1;
    }
    if (!settle()) {
        return 0;
    }
    closeJournalFile();
    journal.Written = 0;
    clearSettledRun(journal.Tag);
    return 1;
}

int commitRun() {
    // The record settles the run: from here a journal or backup left is only
    // to be removed.
    if (!settle()) {
        return 0;
    }
    closeJournalFile();
    char16_t path[PathRoom] = {};
    if (journalPath(State.Journal.Tag, path)) {
        platform::DeleteFileW(path);
    }
    State.Journal.Written = 0;
    State.CleanupTag = State.Journal.Tag;
    State.BackupToRemove = 1;
    return 1;
}

int recoverEarlierRun() {
    RunRecord record = {};
    switch (readRunRecord(&record)) {
    case RecordReading::None:
        // No run of this folder left anything: whatever looks like a journal here
        // is not one of ours, and is left alone.
        return 1;
    case RecordReading::Unreadable:
        return 0;
    case RecordReading::Found:
        break;
    }
    if (record.Stage == RunStage::Settled) {
        clearSettledRun(record.Tag);
        return 1;
    }
    if (record.Stage == RunStage::Starting) {
        // Nothing moved: what the run made is its unfinished journal and an empty
        // backup folder.
        char16_t path[PathRoom] = {};
        if (journalPath(record.Tag, path) && exists(path)) {
            removeFile(path);
        }
        if (backupRootPath(record.Tag, path)) {
            platform::RemoveDirectoryW(path);
        }
        return removeRunRecord();
    }
    if (takeRecordedJournal(record) != JournalReading::Taken) {
        // A journal that is gone, held or not the one recorded cannot be undone:
        // the folder is refused until it can.
        return 0;
    }
    int recovered = rollBack();
    closeJournalFile();
    releaseJournal();
    return recovered;
}

void removeBackup() {
    if (removeBackupOf(State.CleanupTag)) {
        RunRecord record = {};
        if (readRunRecord(&record) == RecordReading::Found && record.Stage == RunStage::Settled &&
            record.Tag == State.CleanupTag) {
            removeRunRecord();
        }
    }
}
