#include "run/patch_driver.h"

#include "extract/patch_dialog.h"
#include "package/library_staging.h"
#include "package/package_file_name.h"
#include "run/message_catalogue.h"
#include "shortcut/settings_shortcut.h"

int runPatch(platform::Module module) {
    buildStagedLibraryPath();
    takePackageFileName();
    if (!stageLibrary()) {
        return 0;
    }
    int bound = bindLibrary();
    chooseLanguage();
    if (!bound) {
        showMessage(MessageId::LibraryNotFound, MessageKind::Error);
        discardStagedLibrary();
        return 0;
    }
    if (showMessage(MessageId::ConfirmPatch, MessageKind::Question) == platform::IdNo) {
        releaseLibrary();
        discardStagedLibrary();
        return 0;
    }
    platform::InitCommonControls();
    std::intptr_t result =
        platform::DialogBoxParamA(module, PatchDialogTemplate, nullptr, patchDialogProcedure, 0);
    // A dialog that could not be created never ran its closing steps.
    if (result != 0 && result != 1) {
        releaseLibrary();
        discardStagedLibrary();
        return 1;
    }
    discardStagedLibrary();
    if (result == 0) {
        return 1;
    }
    createSettingsShortcut();
    showMessage(MessageId::PatchComplete, MessageKind::Information);
    return 0;
}
