#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "core/run_log.h"
#include "extract/folder_transaction.h"
#include "extract/patch_dialog.h"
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
// completion box; where no thread can be had, it goes before the box. Gives the
// clean-up's thread, which the process's end does not wait for.
platform::Handle startBackupRemoval(FolderTransaction& transaction) {
    platform::Handle cleanup =
        platform::CreateThreadFor(removeBackupWhileShown, &transaction, false);
    if (cleanup == nullptr) {
        removeBackupWhileShown(&transaction);
    }
    return cleanup;
}

// The run's steps from the start to its end; what they leave held is released
// by finishRun. The game folder's transaction goes to the worker through the dialog
// and comes back with the dialog's end.
RunEnd runSteps(platform::Module module, FolderTransaction& transaction,
                platform::Handle* cleanup) {
    takePackageFileName();
    logStep("package: ", State.PackageFileNameWide);
    StagingResult staged = StagingResult::Failed;
    StartedFile started = StartedFile::Same;
    if (holdPackageFile()) {
        started = checkStartedFile();
    }
    if (State.Package != nullptr && started == StartedFile::Same) {
        readPackageSeal();
        startArchiveCheck();
        staged = stageLibrary();
    }
    int bound = staged == StagingResult::Staged && bindLibrary() && checkLoadedLibrary();
    platform::markPhase(platform::Phase::LibraryLoaded);
    chooseLanguage();
    // The file at the package's name is not the one started: whatever it carries is
    // another package's, or a damaged one, and none of it was staged.
    if (started == StartedFile::Other) {
        logCause("the file at the package's name is not the program that was started");
        return RunEnd::Damaged;
    }
    // A library that could not be staged is as missing to the player as one
    // that does not load.
    if (!bound) {
        logCause(staged == StagingResult::Staged ? "the staged library did not load"
                                                 : "the library could not be staged");
        return RunEnd::LibraryNotFound;
    }
    logStep("library staged and loaded");
    int answer = showMessage(MessageId::ConfirmPatch, MessageKind::Question);
    platform::markPhase(platform::Phase::QuestionAnswered);
    logStep(answer == platform::IdNo ? "answered No" : "answered Yes");
    if (answer == platform::IdNo) {
        return RunEnd::Declined;
    }
    platform::InitCommonControls();
    RunEnd end = runEndFrom(
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure,
                                  reinterpret_cast<std::intptr_t>(&transaction)));
    platform::markPhase(platform::Phase::DialogEnded);
    if (end != RunEnd::Completed) {
        return end;
    }
    discardStagedLibrary();
    *cleanup = startBackupRemoval(transaction);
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
// library before its file, the staged file and its folder, the game folder's
// transaction (its lock last) and the package file. The clean-up is not waited for: what
// it has not removed when the process ends is the settled run's, which the next run on
// the folder removes; until then the transaction, and its lock, stay with the process.
void finishRun(FolderTransaction& transaction, platform::Handle cleanup) {
    stopArchiveCheck();
    releaseLibrary();
    discardStagedLibrary();
    if (cleanup != nullptr && platform::WaitForSingleObject(cleanup, 0) == 0) {
        platform::CloseHandle(cleanup);
        cleanup = nullptr;
    }
    if (cleanup == nullptr) {
        closeTransaction(transaction);
    }
    releasePackageFile();
}

} // namespace

// One run from start to exit, on the main thread; every outcome leaves by one path.
int runPatch(platform::Module module) {
    // The clean-up may outlive this call by the process's last moments: the transaction
    // it works on is not on this call's stack.
    static FolderTransaction transaction;
    openTransaction(transaction, State.InstallPath.Wide);
    platform::Handle cleanup = nullptr;
    platform::markPhase(platform::Phase::RunStarted);
    openRunLog();
    int status = tellEnd(runSteps(module, transaction, &cleanup));
    finishRun(transaction, cleanup);
    closeRunLog();
    return status;
}
