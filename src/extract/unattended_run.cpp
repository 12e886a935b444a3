#include "extract/unattended_run.h"

#include "core/patch_state.h"
#include "core/run_log.h"
#include "extract/extraction_preparation.h"
#include "extract/extraction_worker.h"
#include "platform/platform.h"

RunEnd runUnattended(const RunSwitches& switches, FolderTransaction& transaction) {
    RunEnd ready = prepareExtraction(switches);
    if (ready != RunEnd::Completed) {
        closeRun(ready, RunCloser::Unattended);
        return ready;
    }
    // The handle stays here, not in the state record: this thread waits on it while the
    // worker runs the closing steps, which close the one there. Nothing to cancel, so the
    // worker keeps its normal priority.
    State.EndClaim.store(EndUnclaimed);
    platform::Handle worker = platform::CreateThreadFor(runExtraction, &transaction, false);
    if (worker == nullptr) {
        logCause(WorkerNotStarted);
        closeRun(RunEnd::DialogFailed, RunCloser::Unattended);
        return RunEnd::DialogFailed;
    }
    platform::markPhase(platform::Phase::WorkerStarted);
    platform::WaitForSingleObject(worker, platform::Infinite);
    platform::CloseHandle(worker);
    return static_cast<RunEnd>(State.WorkerEnd.load());
}
