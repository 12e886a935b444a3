#include "extract/patch_dialog.h"

#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "core/run_log.h"
#include "extract/extraction_worker.h"
#include "location/edition_check.h"
#include "location/installation_locator.h"
#include "package/package_archive.h"

namespace {

constexpr std::intptr_t ProgressRange = 100 << 16;

// The worker is created suspended so that its handle is in the state record
// before it can reach the closing steps.
int startWorker() {
    State.EndClaim.store(EndUnclaimed);
    State.Worker = platform::CreateThread(runExtraction, true);
    if (State.Worker == nullptr) {
        return 0;
    }
    State.WorkerStarted = 1;
    platform::ResumeThread(State.Worker);
    return 1;
}

void initialise(platform::Window window) {
    platform::markPhase(platform::Phase::DialogInitialising);
    State.Dialog = window;
    State.ProgressControl = platform::GetDlgItem(window, ProgressControlId);
    // Each failure ends the dialog with its end; the driver tells it once the
    // dialog is gone.
    // The handle goes to the state record, where the worker takes it at its start
    // and the closing steps close it.
    if (!openArchive(&State.Archive)) {
        closeRun(RunEnd::Damaged, RunCloser::Dialog);
        return;
    }
    if (!locateInstallation(State.InstallPath)) {
        closeRun(RunEnd::InstallationNotFound, RunCloser::Dialog);
        return;
    }
    if (!confirmEdition()) {
        closeRun(RunEnd::AnotherEdition, RunCloser::Dialog);
        return;
    }
    platform::markPhase(platform::Phase::InstallationAccepted);
    measureArchive();
    platform::SendMessageA(State.ProgressControl, platform::PbmSetRange, 0, ProgressRange);
    platform::SetWindowTextA(platform::GetDlgItem(window, platform::IdCancel),
                             messageText(MessageId::Cancel));
    platform::SetWindowTextA(window, messageText(MessageId::Caption));
    if (!startWorker()) {
        logCause("the extraction worker's thread cannot be started");
        closeRun(RunEnd::DialogFailed, RunCloser::Dialog);
        return;
    }
    platform::markPhase(platform::Phase::WorkerStarted);
}

// The claim is Cancel's stop request; the worker answers it with its notice
// once it has stopped, and the dialog keeps handling messages meanwhile.
void cancel() {
    if (!State.WorkerStarted) {
        return;
    }
    if (claimEnd(EndClaimedByCancel)) {
        logCause("the player cancelled (Cancel, Esc or the close box)");
    }
}

} // namespace

std::intptr_t patchDialogProcedure(platform::Window window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t) {
    if (message == platform::WmInitDialog) {
        initialise(window);
    } else if (message == platform::WmCommand && (wParam & 0xFFFF) == platform::IdCancel) {
        cancel();
    } else if (message == WorkerStoppedNotice) {
        // The worker has put the folder back (or says it could not) and only
        // returns after its notice.
        platform::WaitForSingleObject(State.Worker, platform::Infinite);
        closeRun(static_cast<RunEnd>(wParam), RunCloser::Dialog);
    } else if (message == WorkerEndNotice) {
        platform::EndDialog(window, static_cast<std::intptr_t>(wParam));
    }
    return 0;
}
