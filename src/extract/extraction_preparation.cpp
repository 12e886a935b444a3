#include "extract/extraction_preparation.h"

#include "core/patch_state.h"
#include "location/edition_check.h"
#include "location/installation_locator.h"
#include "package/package_archive.h"
#include "platform/platform.h"

RunEnd prepareExtraction(const RunSwitches& switches) {
    // The handle goes to the state record, where the worker takes it at its start
    // and the closing steps close it.
    if (!openArchive(&State.Archive)) {
        return RunEnd::Damaged;
    }
    if (!locateInstallation(State.InstallPath, switches)) {
        return RunEnd::InstallationNotFound;
    }
    if (!confirmEdition(switches.Mode)) {
        return RunEnd::AnotherEdition;
    }
    platform::markPhase(platform::Phase::InstallationAccepted);
    measureArchive();
    return RunEnd::Completed;
}
