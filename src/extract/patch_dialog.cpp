#include "extract/patch_dialog.h"

#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "core/run_log.h"
#include "core/run_marks.h"
#include "extract/extraction_preparation.h"
#include "extract/extraction_worker.h"

namespace {

constexpr std::intptr_t ProgressRange = 100 << 16;

// The worker is created suspended so that its handle is in the state record
// before it can reach the closing steps. It is handed the game folder's transaction,
// the driver's, which it owns while it runs. It runs below normal priority: on a busy
// machine the dialog's thread is the one that must get the processor, for Cancel.
int startWorker(void* transaction) {
    State.EndClaim.store(EndUnclaimed);
    State.BarPosition.store(0);
    State.Worker = platform::CreateThreadFor(runExtraction, transaction, true);
    if (State.Worker == nullptr) {
        return 0;
    }
    State.WorkerStarted = 1;
    platform::SetThreadPriority(State.Worker, platform::ThreadPriorityBelowNormal);
    platform::ResumeThread(State.Worker);
    return 1;
}

// The bar goes up to where the worker is, never back, and a full bar for any count
// past the end.
void pullBar() {
    std::uint32_t position = State.BarPosition.load(std::memory_order_acquire);
    if (position > FinalPosition) {
        position = FinalPosition;
    }
    std::intptr_t shown = platform::SendMessageA(State.ProgressControl, platform::PbmGetPos, 0, 0);
    if (static_cast<std::intptr_t>(position) > shown) {
        platform::SendMessageA(State.ProgressControl, platform::PbmSetPos, position, 0);
    }
}

void initialise(platform::Window window, const PatchDialogInput& input) {
    platform::markPhase(platform::Phase::DialogInitialising);
    State.Dialog = window;
    State.ProgressControl = platform::GetDlgItem(window, ProgressControlId);
    // Each failure ends the dialog with its end; the driver tells it once the
    // dialog is gone.
    RunEnd ready = prepareExtraction(*input.Switches);
    if (ready != RunEnd::Completed) {
        closeRun(ready, RunCloser::Dialog);
        return;
    }
    platform::SendMessageA(State.ProgressControl, platform::PbmSetRange, 0, ProgressRange);
    platform::SetWindowTextA(platform::GetDlgItem(window, platform::IdCancel),
                             messageText(MessageId::Cancel));
    platform::SetWindowTextA(window, messageText(MessageId::Caption));
    if (!startWorker(input.Transaction)) {
        logCause(WorkerNotStarted);
        closeRun(RunEnd::DialogFailed, RunCloser::Dialog);
        return;
    }
    // Without a timer the bar stands still until the end; the run itself goes on.
    platform::SetTimer(window, BarTimer, BarTickMilliseconds);
    platform::markPhase(platform::Phase::WorkerStarted);
}

// The claim is Cancel's stop request; the worker answers it with its notice
// once it has stopped, and the dialog keeps handling messages meanwhile.
void cancel() {
    if (!State.WorkerStarted) {
        return;
    }
    // Each press is marked: the one whose claim won is the run's cause of its end.
    if (claimEnd(EndClaimedByCancel)) {
        logCause(MarkCancelStops);
    } else {
        logStep(MarkCancelNoEffect);
    }
}

} // namespace

std::intptr_t patchDialogProcedure(platform::Window window, unsigned message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    if (message == platform::WmInitDialog) {
        initialise(window, *reinterpret_cast<const PatchDialogInput*>(lParam));
    } else if (message == platform::WmCommand && (wParam & 0xFFFF) == platform::IdCancel) {
        cancel();
    } else if (message == platform::WmTimer && wParam == BarTimer) {
        pullBar();
    } else if (message == WorkerStoppedNotice) {
        // The worker has put the folder back (or says it could not) and only
        // returns after its notice.
        platform::KillTimer(window, BarTimer);
        platform::WaitForSingleObject(State.Worker, platform::Infinite);
        closeRun(static_cast<RunEnd>(wParam), RunCloser::Dialog);
    } else if (message == WorkerEndNotice) {
        // The worker's last position is in before its end: the bar shows it, then
        // the dialog ends.
        platform::KillTimer(window, BarTimer);
        pullBar();
        platform::EndDialog(window, static_cast<std::intptr_t>(wParam));
    }
    return 0;
}
