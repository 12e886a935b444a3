// The one state record of the process: all zero at start, never reset.
//
// Each field says who writes it and who reads it, and on which thread. "Main" is
// the program's main thread, which also runs the patch dialog; "worker" is the
// extraction worker; "checker" the thread that checks the sealed archive while the
// player reads the question. A field written by one thread before it starts
// another is seen by that thread without a lock. What only one part uses is that
// part's own: the game folder's transaction (extract/folder_transaction.h) goes from
// the driver to the worker and back by parameter.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/extraction_library.h"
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

    // Main, before the worker starts: the bytes the bar counts to; the worker reads it.
    std::uint64_t ProgressTotal;
    // The worker, while it runs: the bar's position it has reached, a percentage of
    // ProgressTotal (past 100 when the count passes it), only ever raised. Main sets it
    // to 0 before the worker starts, and reads it on the dialog's timer and at the
    // worker's end to move the bar: the bar is pulled, so no queue of positions stands
    // between the player's Cancel and the dialog.
    std::atomic<std::uint32_t> BarPosition;

    // Unclaimed until the worker starts; then claimed once, by the worker or by
    // Cancel (main), with a compare-and-set. Cancel's claim is the stop request
    // the worker's loops look for.
    std::atomic<int> EndClaim;

    // Main, in the dialog's initialisation: the worker posts its end to the dialog;
    // the bar is main's alone. None in an unattended run, which has no window.
    platform::Window Dialog;
    platform::Window ProgressControl;
    // Main records it before the worker can run; closed once by the closing steps.
    // An unattended run keeps its worker's handle to itself, to wait on it.
    platform::Handle Worker;
    // The worker, in its closing steps: the run's end (a RunEnd), which an unattended
    // run's main thread reads once the worker's thread has ended.
    std::atomic<int> WorkerEnd;
    // Main only: whether the worker was started, for Cancel to test without
    // touching what the worker may be releasing.
    int WorkerStarted;
};

extern PatchState State;
