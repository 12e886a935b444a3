#include "core/message_catalogue.h"
#include "extract/patch_dialog.h"
#include "package/library_staging.h"
#include "package/package_archive.h"
#include "package/package_file_name.h"
#include "shortcut/settings_shortcut.h"

// One run from start to exit, on the main thread; every outcome ends here with its
// exit status.
int runPatch(platform::Module module) {
    platform::markPhase(platform::Phase::RunStarted);
    buildStagedLibraryPath();
    takePackageFileName();
    readPackageSeal();
    // A library that could not be staged is as missing to the player as one that
    // does not load; the file left at the staged path, if any, is not ours to delete.
    if (!stageLibrary()) {
        chooseLanguage();
        showMessage(MessageId::LibraryNotFound, MessageKind::Error);
        return platform::ExitFailed;
    }
    int bound = bindLibrary();
    platform::markPhase(platform::Phase::LibraryLoaded);
    chooseLanguage();
    if (!bound) {
        showMessage(MessageId::LibraryNotFound, MessageKind::Error);
        discardStagedLibrary();
        return platform::ExitFailed;
    }
    int answer = showMessage(MessageId::ConfirmPatch, MessageKind::Question);
    platform::markPhase(platform::Phase::QuestionAnswered);
    if (answer == platform::IdNo) {
        releaseLibrary();
        discardStagedLibrary();
        return platform::ExitSucceeded;
    }
    platform::InitCommonControls();
    std::intptr_t result =
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure, 0);
    platform::markPhase(platform::Phase::DialogEnded);
    // A dialog that could not be created never ran its closing steps.
    if (result != 0 && result != 1) {
        releaseLibrary();
        discardStagedLibrary();
        return platform::ExitFailed;
    }
    discardStagedLibrary();
    if (result == 0) {
        return platform::ExitFailed;
    }
    createSettingsShortcut();
    platform::markPhase(platform::Phase::ShortcutWritten);
    showMessage(MessageId::PatchComplete, MessageKind::Information);
    platform::markPhase(platform::Phase::CompletionAnswered);
    return platform::ExitSucceeded;
}
