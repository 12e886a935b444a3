#include "core/command_line.h"
#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "core/run_log.h"
#include "core/run_marks.h"
#include "extract/folder_transaction.h"
#include "extract/patch_dialog.h"
#include "extract/unattended_run.h"
#include "package/archive_check.h"
#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_file.h"
#include "package/package_file_name.h"
#include "package/started_image.h"
#include "shortcut/settings_shortcut.h"

namespace {

void removeBackupWhileShown(void* transaction) {
    removeBackup(*static_cast<FolderTransaction*>(transaction));
    platform::markPhase(platform::Phase::BackupRemoved);
}

// The backup of the files the patch replaced goes while the player reads the
// completion box; where no thread can be had, or no box will show, it goes now. Gives
// the clean-up's thread, which finishRun waits for.
platform::Handle startBackupRemoval(FolderTransaction& transaction, Attendance mode) {
    platform::Handle cleanup =
        mode == Attendance::Player
            ? platform::CreateThreadFor(removeBackupWhileShown, &transaction, false)
            : nullptr;
    if (cleanup == nullptr) {
        removeBackupWhileShown(&transaction);
    }
    return cleanup;
}

// Whether the library staged is loaded, bound and the very bytes staged; each failure
// says why in the log.
int loadLibrary(StagingResult staged, LibraryStaging& staging) {
    if (staged != StagingResult::Staged) {
        return 0;
    }
    if (!bindLibrary(staging.LibraryPath)) {
        logCause("the staged library ", staging.LibraryPath,
                 " did not load, or lacks an entry point every run needs");
        return 0;
    }
    if (!checkLoadedLibrary(staging)) {
        logCause("the library loaded is not the one staged: another file was mapped");
        return 0;
    }
    logStep("library staged and loaded: ", staging.LibraryPath);
    return 1;
}

// The switches behind the program's name, read first of all: whether anyone is at the
// screen decides what the run loads.
CommandLineReading readSwitches(RunSwitches& switches) {
    char16_t module[platform::PathBufferSize] = {};
    unsigned length = platform::GetModuleFileNameW(nullptr, module, platform::PathBufferSize);
    if (length >= platform::PathBufferSize) {
        module[0] = u'\0';
    }
    return readCommandLine(platform::GetCommandLineW(), module, switches);
}

// What the switches ask, in the log; a line that holds anything else is refused before
// anything is written, and the log says why.
int logSwitches(const CommandLineReading& reading, const RunSwitches& switches) {
    if (reading.Verdict != CommandLineVerdict::Accepted) {
        char16_t word[platform::PathBufferSize] = {};
        std::size_t shown = reading.WordLength < platform::PathBufferSize
                                ? reading.WordLength
                                : platform::PathBufferSize - 1;
        for (std::size_t i = 0; i < shown; ++i) {
            word[i] = reading.Word[i];
        }
        logCause(verdictWords(reading.Verdict), word);
        return 0;
    }
    if (switches.Mode == Attendance::Unattended) {
        logStep("unattended (/S): no question, no box and no window; the exit status tells the "
                "end");
    }
    return 1;
}

// The patch dialog, or with no one at the screen the same work without it.
RunEnd patchGameFolder(platform::Module module, const RunSwitches& switches,
                       FolderTransaction& transaction) {
    if (switches.Mode == Attendance::Unattended) {
        return runUnattended(switches, transaction);
    }
    platform::InitCommonControls();
    PatchDialogInput input = {&switches, &transaction};
    std::intptr_t result =
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure,
                                  reinterpret_cast<std::intptr_t>(&input));
    RunEnd end = runEndFrom(result);
    platform::markPhase(platform::Phase::DialogEnded);
    if (static_cast<std::intptr_t>(end) != result) {
        logCause("the patch dialog could not be made");
    } else {
        logStep(MarkDialogEnded);
    }
    return end;
}

// The threads a run starts beside its main one: the common controls' loading from the
// start, and the backup's removal from the commit.
struct RunThreads {
    platform::Handle Controls;
    platform::Handle Cleanup;
};

// The common controls loaded before a box is made. A box loads them too, for the
// manifest's button class; a box made while the loading thread was still in them has
// been seen to hang under Wine on a loaded machine, so the two never run at once.
void awaitCommonControls(RunThreads& threads) {
    if (threads.Controls != nullptr) {
        platform::WaitForSingleObject(threads.Controls, platform::Infinite);
        platform::CloseHandle(threads.Controls);
        threads.Controls = nullptr;
    }
}

// The run's steps from the start to its end; what they leave held is released
// by finishRun. The game folder's transaction goes to the worker through the dialog
// (or the unattended run) and comes back with the worker's end.
RunEnd runSteps(platform::Module module, const CommandLineReading& reading,
                const RunSwitches& switches, LibraryStaging& staging,
                FolderTransaction& transaction, RunThreads& threads) {
    takePackageFileName();
    logStep("package: ", State.PackageFileNameWide);
    if (!logSwitches(reading, switches)) {
        chooseLanguage();
        return RunEnd::Usage;
    }
    StagingResult staged = StagingResult::Failed;
    StartedFile started = StartedFile::Same;
    if (holdPackageFile()) {
        started = checkStartedFile();
    } else {
        logCause("the package's own file cannot be opened for reading");
    }
    if (State.Package != nullptr && started == StartedFile::Same) {
        readPackageSeal();
        logStep(State.Sealed ? "sealed: the library and the archive are checked before use"
                             : "unsealed: the package runs unchecked");
        startArchiveCheck();
        staged = stageLibrary(staging);
    }
    int bound = loadLibrary(staged, staging);
    platform::markPhase(platform::Phase::LibraryLoaded);
    chooseLanguage();
    // The file at the package's name is not the one started: whatever it carries is
    // another package's, or a damaged one, and none of it was staged.
    if (started == StartedFile::Other) {
        logCause("the file at the package's name is not the program that was started");
        return RunEnd::Damaged;
    }
    // A library that could not be staged is as missing to the player as one
    // that does not load; staging has said why it could not.
    if (!bound) {
        return RunEnd::LibraryNotFound;
    }
    if (switches.Mode == Attendance::Player) {
        awaitCommonControls(threads);
        int answer = showMessage(MessageId::ConfirmPatch, MessageKind::Question);
        platform::markPhase(platform::Phase::QuestionAnswered);
        if (answer == platform::IdNo) {
            logCause("the player answered No");
            return RunEnd::Declined;
        }
        logStep("the player answered Yes");
    }
    RunEnd end = patchGameFolder(module, switches, transaction);
    if (end != RunEnd::Completed) {
        return end;
    }
    discardStagedLibrary(staging);
    threads.Cleanup = startBackupRemoval(transaction, switches.Mode);
    createSettingsShortcut();
    platform::markPhase(platform::Phase::ShortcutWritten);
    return RunEnd::Completed;
}

// The one place a run's end is told, on the main thread once the dialog is gone:
// its box, if it has one, and its exit status. With no one at the screen the exit
// status alone tells it, one of its own for each end a script tells apart; only the
// usage is written, to the standard error stream of whoever started the run.
int tellEnd(RunEnd end, Attendance mode) {
    RunEndReport report = reportOf(end);
    int status = mode == Attendance::Player ? report.ExitStatus : report.UnattendedExitStatus;
    logStep("end: ", report.Words, ", exit status ", static_cast<std::uint64_t>(status));
    if (mode == Attendance::Unattended) {
        if (end == RunEnd::Usage && !platform::WriteStandardError(messageText(report.Message))) {
            logStep("no standard error stream to write the usage to");
        }
        return status;
    }
    if (report.Shown) {
        showMessage(report.Message, report.Kind);
    }
    if (end == RunEnd::Completed) {
        platform::markPhase(platform::Phase::CompletionAnswered);
    }
    return status;
}

// Releases, once and in this order, whatever the run still holds: the check, the
// library before its file, the staged file and its folder, the game folder's
// transaction (its lock last) and the package file. The box is answered and no window is
// left: what the clean-up has not yet removed of the backup (and the record after it)
// goes before the process ends. A run killed meanwhile leaves the settled run's rest,
// which the next run on the folder removes.
void finishRun(LibraryStaging& staging, FolderTransaction& transaction, platform::Handle cleanup) {
    stopArchiveCheck();
    releaseLibrary();
    discardStagedLibrary(staging);
    if (cleanup != nullptr) {
        platform::WaitForSingleObject(cleanup, platform::Infinite);
        platform::CloseHandle(cleanup);
    }
    closeTransaction(transaction);
    releasePackageFile();
}

} // namespace

// One run from start to exit, on the main thread; every outcome leaves by one path.
int runPatch(platform::Module module) {
    // Every thread that works on it, the clean-up's too, is waited for before this returns.
    FolderTransaction transaction;
    openTransaction(transaction, State.InstallPath.Wide);
    RunThreads threads = {};
    platform::markPhase(platform::Phase::RunStarted);
    RunSwitches switches = {};
    CommandLineReading reading = readSwitches(switches);
    // The first box would load them; loaded beside the staging, they are ready for it. An
    // unattended run shows none.
    if (switches.Mode == Attendance::Player) {
        threads.Controls = platform::StartLoadingCommonControls();
    }
    openRunLog();
    LibraryStaging staging = {};
    RunEnd end = runSteps(module, reading, switches, staging, transaction, threads);
    awaitCommonControls(threads);
    int status = tellEnd(end, switches.Mode);
    finishRun(staging, transaction, threads.Cleanup);
    closeRunLog();
    return status;
}
