#include "extract/extraction_worker.h"

#include "core/extraction_library.h"
#include "core/message_catalogue.h"
#include "core/patch_state.h"
#include "package/library_staging.h"
#include "package/package_archive.h"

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

void failRun(MessageId message) {
    if (!claimEnd(EndClaimedByWorker)) {
        stopForCancel();
        return;
    }
    showMessage(message, MessageKind::Error);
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

// Whether the game folder's volume has room for every entry. A volume that cannot
// be asked is not refused: the library's own write errors still stop the run.
int roomForPatch() {
    std::uint64_t freeBytes = 0;
    return !platform::GetDiskFreeSpaceExA(State.InstallPath.Ansi, &freeBytes) ||
           freeBytes >= State.Seal.UnpackedSize;
}

// Before anything is written: a sealed package must be whole, and its files must
// fit. Gives 1 to go on; otherwise the run has been ended or handed to Cancel.
int readyToWrite() {
    if (!State.Sealed) {
        return 1;
    }
    platform::markPhase(platform::Phase::SealCheckStarted);
    int whole = checkArchive();
    platform::markPhase(platform::Phase::SealChecked);
    if (!whole) {
        failRun(MessageId::ArchiveDamaged);
        return 0;
    }
    if (!roomForPatch()) {
        failRun(MessageId::WriteFailed);
        return 0;
    }
    return 1;
}

} // namespace

MessageId extractionFailureMessage(int result) {
    switch (result) {
    case ERAR_ECREATE:
    case ERAR_ECLOSE:
    case ERAR_EWRITE:
        return MessageId::WriteFailed;
    default:
        return MessageId::ArchiveDamaged;
    }
}

std::uint32_t progressPosition(std::uint32_t bytesDone, std::uint32_t archiveLength) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytesDone) * 100 / archiveLength);
}

int claimEnd(int claimant) {
    int expected = EndUnclaimed;
    return State.EndClaim.compare_exchange_strong(expected, claimant) ? 1 : 0;
}

void runExtraction() {
    const ExtractionLibrary& library = State.Library;
    if (!readyToWrite()) {
        return;
    }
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
            failRun(extractionFailureMessage(processed));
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
    platform::markPhase(platform::Phase::ExtractionEnded);
    // Only the end of the archive is a success: a damaged header must not pass
    // for a complete patch with the rest of its files missing.
    if (read == ERAR_END_ARCHIVE) {
        succeedRun();
    } else {
        failRun(MessageId::ArchiveDamaged);
    }
}

void closeRun(int result) {
    releaseRun();
    platform::EndDialog(State.Dialog, result);
}
