#include "extract/patch_journal.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/case_fold.h"
#include "core/patch_state.h"
#include "extract/folder_guard.h"
#include "extract/journal_records.h"
#include "extract/patch_targets.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::PathBufferSize;

// The patch's own names in the game folder; no game file is called so.
const char16_t JournalName[] = u"~tarvens-patch.journal";
const char16_t BackupFolderName[] = u"~tarvens-patch.backup";
const unsigned char JournalMark[4] = {'T', 'P', 'J', '1'};
const unsigned char JournalEndMark[4] = {'T', 'P', 'J', '.'};
// A journal larger than this was not written by a run.
constexpr std::uint64_t LargestJournal = 256ull * 1024 * 1024;

int ownPath(const char16_t* name, char16_t* path) {
    return gameFolderPath(name, wideLength(name, PathRoom), path);
}

// Every name made in a folder costs a look through all the folder holds (Wine
// looks names up case-blind by reading the folder), so the backup keeps no more
// than this many files in each of its folders.
constexpr std::uint32_t BackupFolderRoom = 128;

void appendNumber(char16_t* name, std::size_t& length, std::uint32_t number) {
    char16_t digits[12] = {};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0) {
        name[length++] = digits[--count];
    }
}

// backup\<tag>-<index / 128>, the folder of target index's old file: the tag keeps
// a run's names apart from any that an earlier run could not remove.
int backupFolderPath(std::uint32_t index, char16_t* path) {
    if (!ownPath(BackupFolderName, path)) {
        return 0;
    }
    char16_t name[24] = {};
    const char16_t hex[] = u"0123456789abcdef";
    std::size_t length = 0;
    name[length++] = u'\\';
    for (int shift = 28; shift >= 0; shift -= 4) {
        name[length++] = hex[(State.Journal.Tag >> shift) & 0xF];
    }
    name[length++] = u'-';
    appendNumber(name, length, index / BackupFolderRoom);
    return appendWide(path, PathRoom, name);
}

// backup\<tag>-<index / 128>\<index>
int backupPath(std::uint32_t index, char16_t* path) {
    char16_t name[16] = {};
    std::size_t length = 0;
    name[length++] = u'\\';
    appendNumber(name, length, index);
    return backupFolderPath(index, path) && appendWide(path, PathRoom, name);
}

bool exists(const char16_t* path) {
    return platform::GetFileAttributesW(path) != platform::InvalidFileAttributes;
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
// cannot be moved; only those are tried, which keeps the look to one a program.
bool heldAsImage(const JournalTarget& target, const char16_t* path) {
    if (!endsWith(target, u".exe") && !endsWith(target, u".dll")) {
        return false;
    }
    if ((platform::GetFileAttributesW(path) & platform::FileAttributeReadOnly) != 0) {
        return false;
    }
    platform::Handle file = platform::CreateFileW(path, platform::GenericWrite,
                                                  platform::FileShareAll, platform::OpenExisting);
    if (file == platform::InvalidHandleValue) {
        return true;
    }
    platform::CloseHandle(file);
    return false;
}

void putUint(unsigned char*& at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        *at++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint32_t takeUint(const unsigned char*& at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint32_t>(*at++) << (8 * i);
    }
    return value;
}

// The journal as one block, written in one request and flushed before any file
// of the game is touched.
int writeJournal() {
    const PatchJournal& journal = State.Journal;
    std::uint64_t size = journalFileSize();
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size));
    char16_t path[PathRoom] = {};
    if (bytes == nullptr || !ownPath(JournalName, path)) {
        std::free(bytes);
        return 0;
    }
    unsigned char* at = bytes;
    std::memcpy(at, JournalMark, sizeof JournalMark);
    at += sizeof JournalMark;
    putUint(at, journal.Tag, 4);
    putUint(at, journal.Count, 4);
    for (std::uint32_t i = 0; i < journal.Count; ++i) {
        const JournalTarget& target = journal.Targets[i];
        putUint(at, static_cast<std::uint32_t>(target.Kind), 1);
        putUint(at, target.NameLength, 2);
        for (std::uint16_t k = 0; k < target.NameLength; ++k) {
            putUint(at, journal.Names[target.NameOffset + k], 2);
        }
    }
    std::memcpy(at, JournalEndMark, sizeof JournalEndMark);
    platform::Handle file = platform::CreateFileW(path, platform::GenericWrite,
                                                  platform::FileShareNone, platform::CreateAlways);
    int written = 0;
    if (file != platform::InvalidHandleValue) {
        written = platform::WriteFile(file, bytes, static_cast<std::size_t>(size)) == size &&
                  platform::FlushFileBuffers(file);
        platform::CloseHandle(file);
        if (!written) {
            platform::DeleteFileW(path);
        }
    }
    std::free(bytes);
    return written;
}

// Reads the journal an earlier run left into State.Journal; 0 when it is not
// whole, which means that run never came to its first move.
int readJournal(platform::Handle file) {
    std::uint64_t size = 0;
    if (!platform::GetFileSizeEx(file, &size) || size < 16 || size > LargestJournal) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size));
    int whole = bytes != nullptr && platform::ReadFileAt(file, 0, bytes, size) == size &&
                std::memcmp(bytes, JournalMark, sizeof JournalMark) == 0 &&
                std::memcmp(bytes + size - sizeof JournalEndMark, JournalEndMark,
                            sizeof JournalEndMark) == 0;
    const unsigned char* at = bytes + sizeof JournalMark;
    const unsigned char* end = bytes + size - sizeof JournalEndMark;
    if (whole) {
        State.Journal.Tag = takeUint(at, 4);
        std::uint32_t count = takeUint(at, 4);
        for (std::uint32_t i = 0; i < count && whole; ++i) {
            if (end - at < 3) {
                whole = 0;
                break;
            }
            std::uint32_t kind = takeUint(at, 1);
            std::uint16_t length = static_cast<std::uint16_t>(takeUint(at, 2));
            char16_t name[PathRoom] = {};
            std::uint32_t offset = 0;
            whole = length < PathRoom && end - at >= 2 * length && kind >= 1 && kind <= 3;
            for (std::uint16_t k = 0; whole && k < length; ++k) {
                name[k] = static_cast<char16_t>(takeUint(at, 2));
            }
            whole = whole && appendJournalName(name, length, &offset) &&
                    appendJournalTarget(offset, length, static_cast<TargetKind>(kind), 0);
        }
        whole = whole && at == end;
    }
    std::free(bytes);
    return whole;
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

// Puts one target back as the journal found it; 1 when it is.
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
    if (!backupPath(index, backup)) {
        return 0;
    }
    if (!exists(backup)) {
        // Never moved: the old file is still where it was.
        return 1;
    }
    // The old file comes back only from the backup itself, and only into the folder
    // its name says: a link at either end would move another folder's file.
    if (placeBelowGameFolder(backup) != Place::Inside || !folderInPlace(target, path)) {
        return 0;
    }
    return removeFile(path) && platform::MoveFileW(backup, path);
}

} // namespace

SetAsideOutcome setOldFilesAside(StopTest stopRequested) {
    PatchJournal& journal = State.Journal;
    char16_t backupFolder[PathRoom] = {};
    if (!ownPath(BackupFolderName, backupFolder)) {
        return SetAsideOutcome::CannotWrite;
    }
    if (!platform::GenerateRandom(&journal.Tag, sizeof journal.Tag)) {
        return SetAsideOutcome::CannotWrite;
    }
    if (!platform::CreateDirectoryW(backupFolder) &&
        (platform::GetFileAttributesW(backupFolder) & platform::FileAttributeDirectory) == 0) {
        return SetAsideOutcome::CannotWrite;
    }
    if (!holdOwnFolder(backupFolder)) {
        return SetAsideOutcome::CannotWrite;
    }
    if (!writeJournal()) {
        // Nothing has moved: the run ends here, and a held folder cannot be removed.
        releaseHeldFolders();
        platform::RemoveDirectoryW(backupFolder);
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
            madeFolder = i / BackupFolderRoom;
            if (!backupFolderPath(i, backup) || !platform::CreateDirectoryW(backup) ||
                !holdOwnFolder(backup)) {
                return SetAsideOutcome::CannotWrite;
            }
        }
        // A file another program holds, or a running program's image,
        // cannot be moved: found here, before a single game file has changed.
        if (!targetPath(i, path) || !backupPath(i, backup) ||
            heldAsImage(journal.Targets[i], path) || !platform::MoveFileW(path, backup)) {
            return SetAsideOutcome::CannotWrite;
        }
    }
    platform::markPhase(platform::Phase::MovedAside);
    return SetAsideOutcome::Done;
}

int rollBack() {
    PatchJournal& journal = State.Journal;
    if (!journal.Written) {
        return 1;
    }
    int complete = 1;
    for (std::uint32_t i = journal.Count; i > 0; --i) {
        complete = undoTarget(i - 1) && complete;
    }
    char16_t path[PathRoom] = {};
    if (!complete || !ownPath(JournalName, path)) {
        return 0;
    }
    removeBackup();
    if (!platform::DeleteFileW(path)) {
        return 0;
    }
    journal.Written = 0;
    return 1;
}

int commitRun() {
    char16_t path[PathRoom] = {};
    if (!ownPath(JournalName, path) || !platform::DeleteFileW(path)) {
        return 0;
    }
    State.Journal.Written = 0;
    State.BackupToRemove = 1;
    return 1;
}

int recoverEarlierRun() {
    char16_t path[PathRoom] = {};
    if (!ownPath(JournalName, path)) {
        return 0;
    }
    platform::Handle file = platform::CreateFileW(path, platform::GenericRead,
                                                  platform::FileShareRead, platform::OpenExisting);
    if (file == platform::InvalidHandleValue) {
        if (exists(path)) {
            return 0;
        }
        removeBackup();
        return 1;
    }
    int whole = readJournal(file);
    platform::CloseHandle(file);
    int recovered = 0;
    if (whole) {
        State.Journal.Written = 1;
        recovered = rollBack();
    } else {
        removeBackup();
        recovered = platform::DeleteFileW(path);
    }
    releaseJournal();
    return recovered;
}

// The backup's own folders are among those the run holds, and a held folder
// cannot be removed: nothing is written through them after this.
void removeBackup() {
    releaseHeldFolders();
    char16_t folder[PathRoom] = {};
    if (ownPath(BackupFolderName, folder) && exists(folder) &&
        placeBelowGameFolder(folder) == Place::Inside) {
        platform::listFolder(folder, removeBackupItem, folder);
        platform::RemoveDirectoryW(folder);
    }
    releaseHeldFolders();
}
