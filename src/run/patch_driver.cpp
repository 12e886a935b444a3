#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "core/run_log.h"
#include "extract/folder_lock.h"
#include "extract/journal_records.h"
#include "extract/patch_dialog.h"
#include "extract/patch_journal.h"
#include "package/archive_check.h"
#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_file.h"
#include "package/package_file_name.h"
#include "package/started_image.h"
#include "shortcut/settings_shortcut.h"

namespace {

void removeBackupWhileShown() {
    removeBackup();
    platform::markPhase(platform::Phase::BackupRemoved);
}

// The backup of the files the patch replaced goes while the player reads the
// completion box; where no thread can be had, it goes before the box.
void startBackupRemoval() {
    if (!State.BackupToRemove) {
        return;
    }
    State.Cleanup = platform::CreateThread(removeBackupWhileShown, false);
    if (State.Cleanup == nullptr) {
        removeBackupWhileShown();
    }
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

// The run's steps from the start to its end; what they leave held is released
// by finishRun.
RunEnd runSteps(platform::Module module, LibraryStaging& staging) {
    takePackageFileName();
    logStep("package: ", State.PackageFileNameWide);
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
    int answer = showMessage(MessageId::ConfirmPatch, MessageKind::Question);
    platform::markPhase(platform::Phase::QuestionAnswered);
    if (answer == platform::IdNo) {
        logCause("the player answered No");
        return RunEnd::Declined;
    }
    logStep("the player answered Yes");
    platform::InitCommonControls();
    std::intptr_t result =
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure, 0);
    RunEnd end = runEndFrom(result);
    platform::markPhase(platform::Phase::DialogEnded);
    if (static_cast<std::intptr_t>(end) != result) {
        logCause("the patch dialog could not be made");
    }
    if (end != RunEnd::Completed) {
        return end;
    }
    discardStagedLibrary(staging);
    startBackupRemoval();
    createSettingsShortcut();
    platform::markPhase(platform::Phase::ShortcutWritten);
    return RunEnd::Completed;
}

// The one place a run's end is told, on the main thread once the dialog is gone:
// its box, if it has one, and its exit status.
int tellEnd(RunEnd end) {
    RunEndReport report = reportOf(end);
    logStep("end: ", report.Words, ", exit status ", static_cast<std::uint64_t>(report.ExitStatus));
    if (report.Shown) {
        showMessage(report.Message, report.Kind);
    }
    if (end == RunEnd::Completed) {
        platform::markPhase(platform::Phase::CompletionAnswered);
    }
    return report.ExitStatus;
}

// Releases, once and in this order, whatever the run still holds: the check, the
// library before its file, the staged file and its folder, the folder's lock, the
// journal's memory and the package file. The clean-up is not waited for: what it
// has not removed when the process ends is the settled run's, which the next run
// on the folder removes; until then the lock stays with the process.
void finishRun(LibraryStaging& staging) {
    stopArchiveCheck();
    releaseLibrary();
    discardStagedLibrary(staging);
    if (State.Cleanup != nullptr && platform::WaitForSingleObject(State.Cleanup, 0) == 0) {
        platform::CloseHandle(State.Cleanup);
        State.Cleanup = nullptr;
    }
    if (State.Cleanup == nullptr) {
        releaseFolderLock();
    }
    releaseJournal();
    releasePackageFile();
}

} // namespace

// One run from start to exit, on the main thread; every outcome leaves by one path.
int runPatch(platform::Module module) {
    platform::markPhase(platform::Phase::RunStarted);
    // The first box would load them; loaded beside the staging, they are ready for it.
    platform::Handle controls = platform::StartLoadingCommonControls();
    openRunLog();
    LibraryStaging staging = {};
    int status = tellEnd(runSteps(module, staging));
    finishRun(staging);
    if (controls != nullptr) {
        platform::WaitForSingleObject(controls, platform::Infinite);
        platform::CloseHandle(controls);
    }
    closeRunLog();
    return status;
}
