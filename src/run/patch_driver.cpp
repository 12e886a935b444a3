#include "core/message_catalogue.h"
#include "extract/patch_dialog.h"
#include "package/library_staging.h"
#include "package/package_file_name.h"
#include "shortcut/settings_shortcut.h"

// One run from start to exit, on the main thread; every outcome ends here with its
// exit status.
int runPatch(platform::Module module) {
    buildStagedLibraryPath();
    takePackageFileName();
    if (!stageLibrary()) {
        return platform::ExitSucceeded;
    }
    int bound = bindLibrary();
    chooseLanguage();
    if (!bound) {
        showMessage(MessageId::LibraryNotFound, MessageKind::Error);
        discardStagedLibrary();
        return platform::ExitSucceeded;
    }
    if (showMessage(MessageId::ConfirmPatch, MessageKind::Question) == platform::IdNo) {
        releaseLibrary();
        discardStagedLibrary();
        return platform::ExitSucceeded;
    }
    platform::InitCommonControls();
    std::intptr_t result =
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure, 0);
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
    showMessage(MessageId::PatchComplete, MessageKind::Information);
    return platform::ExitSucceeded;
}
