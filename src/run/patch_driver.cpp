#include "core/message_catalogue.h"
#include "core/patch_state.h"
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

// The run's steps from the start to the exit status; what they leave held is
// released by finishRun.
int runSteps(platform::Module module) {
    takePackageFileName();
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
        showMessage(MessageId::ArchiveDamaged, MessageKind::Error);
        return platform::ExitFailed;
    }
    // A library that could not be staged is as missing to the player as one
    // that does not load.
    if (!bound) {
        showMessage(MessageId::LibraryNotFound, MessageKind::Error);
        return platform::ExitFailed;
    }
    int answer = showMessage(MessageId::ConfirmPatch, MessageKind::Question);
    platform::markPhase(platform::Phase::QuestionAnswered);
    if (answer == platform::IdNo) {
        return platform::ExitSucceeded;
    }
    platform::InitCommonControls();
    std::intptr_t result =
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure, 0);
    platform::markPhase(platform::Phase::DialogEnded);
    // 0 is the dialog's own failure or Cancel; anything but 1 besides is a dialog
    // that could not be created and never ran its closing steps.
    if (result != 1) {
        return platform::ExitFailed;
    }
    discardStagedLibrary();
    startBackupRemoval();
    createSettingsShortcut();
    platform::markPhase(platform::Phase::ShortcutWritten);
    showMessage(MessageId::PatchComplete, MessageKind::Information);
    platform::markPhase(platform::Phase::CompletionAnswered);
    return platform::ExitSucceeded;
}

// Releases, once and in this order, whatever the run still holds: the check, the
// library before its file, the staged file and its folder, the clean-up, the
// journal's memory and the package file.
void finishRun() {
    stopArchiveCheck();
    releaseLibrary();
    discardStagedLibrary();
    if (State.Cleanup != nullptr) {
        platform::WaitForSingleObject(State.Cleanup, platform::Infinite);
        platform::CloseHandle(State.Cleanup);
        State.Cleanup = nullptr;
    }
    releaseJournal();
    releasePackageFile();
}

} // namespace

// One run from start to exit, on the main thread; every outcome leaves by one path.
int runPatch(platform::Module module) {
    platform::markPhase(platform::Phase::RunStarted);
    int status = runSteps(module);
    finishRun();
    return status;
}
