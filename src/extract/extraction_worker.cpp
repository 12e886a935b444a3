#include "extract/extraction_worker.h"

#include "core/extraction_library.h"
#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "package/library_staging.h"

namespace {

// Cancel holds the claim: the dialog waits for this notice, then closes the run.
void stopForCancel() {
    platform::PostMessageA(State.Dialog, WorkerStoppedNotice, 0, 0);
}

// The closing steps but the end of the dialog.
void releaseRun() {
    if (State.Archive != nullptr) {
        State.Library.RARCloseArchive(State.Archive);
        State.Archive = nullptr;
    }
    releaseLibrary();
    if (State.Worker != nullptr) {
        platform::CloseHandle(State.Worker);
        State.Worker = nullptr;
    }
}

// The worker's own closing: the end goes to the dialog's thread by the same queue as
// the positions, so it arrives after every one of them, and the worker never waits
// for that thread.
void closeRunFromWorker(int result) {
    releaseRun();
    platform::PostMessageA(State.Dialog, WorkerEndNotice, static_cast<std::uintptr_t>(result), 0);
}

void showPosition(std::uint32_t position) {
    platform::PostMessageA(State.ProgressControl, platform::PbmSetPos, position, 0);
}

void failRun() {
    if (!claimEnd(EndClaimedByWorker)) {
        stopForCancel();
        return;
    }
    showMessage(MessageId::ArchiveDamaged, MessageKind::Error);
    closeRunFromWorker(0);
}

void succeedRun() {
    if (!claimEnd(EndClaimedByWorker)) {
        stopForCancel();
        return;
    }
    showPosition(FinalPosition);
    closeRunFromWorker(1);
}

// A position the bar would not show differently is not sent: an archive of many
// small entries repeats positions.
bool changesBar(std::uint32_t position, std::uint32_t shown) {
    return position != shown && (position < FinalPosition || shown < FinalPosition);
}

} // namespace

std::uint32_t progressPosition(std::uint32_t bytesDone, std::uint32_t archiveLength) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytesDone) * 100 / archiveLength);
}

int claimEnd(int claimant) {
    int expected = EndUnclaimed;
    return State.EndClaim.compare_exchange_strong(expected, claimant) ? 1 : 0;
}

void runExtraction() {
    const ExtractionLibrary& library = State.Library;
    std::uint32_t shown = 0;
    int read = library.RARReadHeader(State.Archive, &State.Header);
    while (read == 0) {
        if (State.EndClaim.load() == EndClaimedByCancel) {
            stopForCancel();
            return;
        }
        int processed =
            library.RARProcessFile(State.Archive, RAR_EXTRACT, State.InstallPath.Oem, nullptr);
        if (processed != 0) {
            failRun();
            return;
        }
        State.BytesDone += State.Header.PackSize + EntryAddend;
        std::uint32_t position = progressPosition(State.BytesDone, State.ArchiveLength);
        if (changesBar(position, shown)) {
            showPosition(position);
            shown = position;
        }
        read = library.RARReadHeader(State.Archive, &State.Header);
    }
    // Only the end of the archive is a success: a damaged header must not pass
    // for a complete patch with the rest of its files missing.
    if (read == ERAR_END_ARCHIVE) {
        succeedRun();
    } else {
        failRun();
    }
}

void closeRun(int result) {
    releaseRun();
    platform::EndDialog(State.Dialog, result);
}
