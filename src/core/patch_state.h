// The one state record of the process: all zero at start, never reset.
//
// Each field says who writes it and who reads it, and on which thread. "Main" is
// the program's main thread, which also runs the patch dialog; "worker" is the
// extraction worker; "checker" the thread that checks the sealed archive while the
// player reads the question; "clean-up" the thread that removes the backup while
// the completion box shows. A field written by one thread before it starts
// another is seen by that thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/extraction_library.h"
#include "core/item_place.h"
#include "core/package_seal.h"
#include "platform/platform.h"

constexpr std::uint32_t CommentBufferSize = 16384;

// The game folder in the forms its users need: the wide name the file system
// knows, the 8-bit ANSI form for the edition check and the shortcut, and the OEM
// form handed to the library. Both 8-bit forms name the same folder as the wide
// one exactly (the long name, or its 8.3 form), never a best-fit look-alike.
struct InstallPathForms {
    char16_t Wide[platform::PathBufferSize];
    char Ansi[platform::PathBufferSize];
    char Oem[platform::PathBufferSize];
};

// Who runs the closing steps of a running extraction; it changes at most once.
enum EndClaimValue : int { EndUnclaimed = 0, EndClaimedByWorker = 1, EndClaimedByCancel = 2 };

// The checker's verdict on the sealed archive.
enum ArchiveVerdictValue : int {
    ArchivePending = 0,
    ArchiveWhole = 1,
    ArchiveDamaged = 2,
    ArchiveCheckStopped = 3
};

// One file or folder that the patch writes, as its journal records it.
enum class TargetKind : unsigned char { NewFile = 1, ReplacedFile = 2, NewFolder = 3 };

struct JournalTarget {
    // The path below the game folder, in PatchJournal::Names (UTF-16 units).
    std::uint32_t NameOffset;
    std::uint16_t NameLength;
    TargetKind Kind;
    // Unpacked bytes of a file, for the room it needs.
    std::uint64_t Size;
};

// What the run will write, in the order it writes it: folders before what they
// hold. Replaced files are moved aside under backup names marked with Tag.
struct PatchJournal {
    JournalTarget* Targets;
    std::uint32_t Count;
    std::uint32_t Room;
    char16_t* Names;
    std::uint32_t NamesUsed;
    std::uint32_t NamesRoom;
    std::uint32_t Tag;
    // Set once the journal's file is in the game folder: from then on a failure
    // must undo the run.
    int Written;
    // The journal's file, held open by the run unshared from its writing to its
    // end; nullptr when no file is held.
    platform::Handle File;
    // Every replaced file below index Moved has been moved aside; every target
    // from Undone on has been put back (Count while none has).
    std::uint32_t Moved;
    std::uint32_t Undone;
};

// The folders a run checked before its first write, each held so that none can
// become a link until the run ends, and the game folder they are checked below.
struct HeldFolders {
    ItemReference GameFolder;
    platform::Handle* Handles;
    std::uint32_t Count;
    std::uint32_t Room;
};

struct PatchState {
    // Main, before the first message; then read by every thread.
    int LanguageIndex;

    // Main, before staging: the package's own file by name (the 8-bit name the
    // library opens; the wide name the program opens), and the one handle through
    // which the program reads it, held shared for reading only until the run ends,
    // so the file cannot be renamed, replaced or written meanwhile. Read by the
    // main thread and the checker (ReadFileAt takes its own offset).
    char PackageFileName[platform::PathBufferSize];
    char16_t PackageFileNameWide[platform::PathBufferSize];
    platform::Handle Package;

    // Main, before the checker starts: what the package's seal says of it, read
    // from the running image.
    int Sealed;
    PackageSeal Seal;

    // The checker: its thread (main starts and waits for it), the stop request
    // that No sets (main), and its verdict (the checker writes it before it ends;
    // the worker and main read it after waiting for the thread).
    platform::Handle ArchiveCheck;
    std::atomic<int> ArchiveCheckStop;
    int ArchiveVerdict;

    // Main binds it; read by main and the worker; released by whoever runs the
    // closing steps, or by the driver's end of the run where no dialog ran (No, a
    // failure before the question). A release empties it, so a second does nothing.
    ExtractionLibrary Library;

    // Main opens the archive in the dialog's initialisation (openArchive hands the
    // handle here), before the worker starts; the worker takes it at its start and
    // alone uses it while it runs; closed once by the closing steps.
    RAROpenArchiveData OpenArchiveData;
    char CommentBuffer[CommentBufferSize];
    void* Archive;

    // Main, in the dialog's initialisation (the locator); then only read.
    InstallPathForms InstallPath;

    // The worker alone, while it runs: the journal of what it writes. Its header
    // records and progress counters are its own (extract/extraction_worker.h).
    PatchJournal Journal;
    // The worker, from its preparation on (a removal's check may open the game
    // folder's reference earlier); released by the closing steps, or by the backup's
    // removal before it removes what it holds.
    HeldFolders Held;
    // Main, before the worker starts: the bytes the bar counts to; the worker reads it.
    std::uint64_t ProgressTotal;

    // Unclaimed until the worker starts; then claimed once, by the worker or by
    // Cancel (main), with a compare-and-set. Cancel's claim is the stop request
    // the worker's loops look for.
    std::atomic<int> EndClaim;

    // Main, in the dialog's initialisation; the worker posts to them.
    platform::Window Dialog;
    platform::Window ProgressControl;
    // Main records it before the worker can run; closed once by the closing steps.
    platform::Handle Worker;
    // Main only: whether the worker was started, for Cancel to test without
    // touching what the worker may be releasing.
    int WorkerStarted;
    // The worker sets it when the run's files are in place and its record is
    // settled; main then starts the clean-up thread (its handle here), which the
    // process's end does not wait for.
    int BackupToRemove;
    platform::Handle Cleanup;
    // The worker, before its first look at the game folder: the named lock that
    // keeps every other run off the folder; main closes it at the end, unless the
    // clean-up still runs, when the process's end lets it go. CleanupTag is the
    // tag of the backup the clean-up removes, set before it starts.
    platform::Handle FolderLock;
    std::uint32_t CleanupTag;
};

extern PatchState State;
