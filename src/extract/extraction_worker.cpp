#include "extract/extraction_worker.h"

#include <cstring>

#include "core/extraction_library.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "extract/entry_writer.h"
#include "extract/folder_guard.h"
#include "extract/folder_lock.h"
#include "extract/patch_journal.h"
#include "extract/patch_targets.h"
#include "package/archive_check.h"
#include "package/library_staging.h"

WorkerState Work;

namespace {

// The stop test of the worker's loops: Cancel's claim is its stop request.
int cancelClaimed() {
    return State.EndClaim.load() == EndClaimedByCancel ? 1 : 0;
}

void showPosition(std::uint32_t position) {
    platform::PostMessageA(State.ProgressControl, platform::PbmSetPos, position, 0);
}

// A position the bar would not show differently is not sent: an archive of many
// small entries, or a large entry's many writes, repeat positions.
void moveBar(std::uint64_t bytesDone) {
    std::uint32_t position = progressPosition(bytesDone, State.ProgressTotal);
    std::uint32_t shown = Work.ShownPosition;
    if (position != shown && (position < FinalPosition || shown < FinalPosition)) {
        showPosition(position);
        Work.ShownPosition = position;
    }
}

// The library's report of each block it decodes: the program's writer takes the
// bytes, the bar moves inside a large entry, and Cancel or a failed write stops
// the entry part-way. Any other request (a further volume, a password) has no
// answer.
int PLATFORM_STDCALL followEntry(unsigned message, std::intptr_t writer, std::intptr_t bytes,
                                 std::intptr_t size) {
    if (message != UCM_PROCESSDATA || cancelClaimed()) {
        return -1;
    }
    if (writer != 0 &&
        !takeEntryBytes(*reinterpret_cast<EntryWriter*>(writer),
                        reinterpret_cast<const void*>(bytes), static_cast<std::size_t>(size))) {
        return -1;
    }
    Work.EntryUnpacked += static_cast<std::uint64_t>(size);
    moveBar(Work.BytesDone +
            bytesWithinEntry(Work.EntryWeight, Work.EntryUnpacked, Work.EntrySize));
    return 1;
}

int readEntryHeader(void* archive) {
    const ExtractionLibrary& library = State.Library;
    int read = 0;
    std::uint64_t packed = 0;
    if (library.RARReadHeaderEx != nullptr) {
        RARHeaderDataEx& header = Work.Headers.HeaderEx;
        read = library.RARReadHeaderEx(archive, &header);
        packed = static_cast<std::uint64_t>(header.PackSizeHigh) << 32 | header.PackSize;
        Work.EntrySize = static_cast<std::uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
    } else {
        read = library.RARReadHeader(archive, &Work.Headers.Header);
        packed = Work.Headers.Header.PackSize;
        Work.EntrySize = Work.Headers.Header.UnpSize;
    }
    Work.EntryWeight = packed + EntryAddend;
    Work.EntryUnpacked = 0;
    return read;
}

// Everything that can be known before the first change to the game folder: the
// archive whole, an earlier run's half undone, every target listed and free of
// obstacles, the room there; then the journal and the old files aside.
RunEnd prepareGameFolder() {
    int verdict = awaitArchiveVerdict();
    if (verdict == ArchiveCheckStopped || cancelClaimed()) {
        return RunEnd::Cancelled;
    }
    if (verdict != ArchiveWhole) {
        return RunEnd::Damaged;
    }
    // The folder is this run's alone from here to the process's end: a second
    // copy changes nothing, and nothing undoes a run that still goes on.
    if (takeFolderLock() != FolderLocking::Taken) {
        return RunEnd::WriteFailed;
    }
    if (!recoverEarlierRun()) {
        return RunEnd::WriteFailed;
    }
    switch (listTargets(Work.Headers, cancelClaimed)) {
    case ListOutcome::Listed:
        break;
    case ListOutcome::Damaged:
        return RunEnd::Damaged;
    case ListOutcome::Stopped:
        return RunEnd::Cancelled;
    default:
        return RunEnd::WriteFailed;
    }
    // No folder on the way may be a link, nor become one before the run ends.
    if (!roomForTargets() || !holdTargetFolders()) {
        return RunEnd::WriteFailed;
    }
    switch (setOldFilesAside(cancelClaimed)) {
    case SetAsideOutcome::Done:
        return RunEnd::Completed;
    case SetAsideOutcome::Stopped:
        return RunEnd::Cancelled;
    default:
        return RunEnd::WriteFailed;
    }
}

RunEnd fromEntry(EntryOutcome outcome) {
    switch (outcome) {
    case EntryOutcome::Written:
        return RunEnd::Completed;
    case EntryOutcome::Damaged:
        return RunEnd::Damaged;
    default:
        return RunEnd::WriteFailed;
    }
}

// Entry by entry, in archive order. With a writer the library only decodes (its
// test mode) and the program writes; without one (a library too old to report
// its bytes or give wide names) the library writes into the game folder itself.
RunEnd extractEach(void* archive, EntryWriter* writer) {
    const ExtractionLibrary& library = State.Library;
    int read = readEntryHeader(archive);
    while (read == 0) {
        if (cancelClaimed()) {
            return RunEnd::Cancelled;
        }
        if (writer != nullptr) {
            RunEnd begun = fromEntry(beginEntry(*writer, Work.Headers.HeaderEx));
            if (begun != RunEnd::Completed) {
                return begun;
            }
        }
        int processed =
            writer != nullptr
                ? library.RARProcessFile(archive, RAR_TEST, nullptr, nullptr)
                : library.RARProcessFile(archive, RAR_EXTRACT, State.InstallPath.Oem, nullptr);
        if (processed != 0) {
            if (writer != nullptr) {
                abandonEntry(*writer);
            }
            if (cancelClaimed()) {
                return RunEnd::Cancelled;
            }
            if (writer != nullptr && writer->Failed) {
                return RunEnd::WriteFailed;
            }
            return extractionFailureEnd(processed);
        }
        if (writer != nullptr) {
            RunEnd finished = fromEntry(finishEntry(*writer, Work.Headers.HeaderEx));
            if (finished != RunEnd::Completed) {
                return finished;
            }
        }
        Work.BytesDone += Work.EntryWeight;
        moveBar(Work.BytesDone);
        read = readEntryHeader(archive);
    }
    // Only the end of the archive is a success: a damaged header must not pass
    // for a complete patch with the rest of its files missing.
    if (read != ERAR_END_ARCHIVE) {
        return RunEnd::Damaged;
    }
    return writer != nullptr ? fromEntry(finishTargets(*writer)) : RunEnd::Completed;
}

RunEnd extractEntries(void* archive) {
    const ExtractionLibrary& library = State.Library;
    EntryWriter writer = {};
    bool writes = library.RARSetCallback != nullptr && library.RARReadHeaderEx != nullptr;
    if (writes && !openEntryWriter(writer)) {
        return RunEnd::WriteFailed;
    }
    if (library.RARSetCallback != nullptr) {
        library.RARSetCallback(archive, followEntry,
                               writes ? reinterpret_cast<std::intptr_t>(&writer) : 0);
    }
    RunEnd end = extractEach(archive, writes ? &writer : nullptr);
    closeEntryWriter(writer);
    platform::markPhase(platform::Phase::ExtractionEnded);
    return end;
}

// The worker's one way to end. Whatever ends the run but success puts the game
// folder back first, so the end is told over the folder as it was; the dialog's
// thread tells it.
void finishExtraction(RunEnd end) {
    if (!claimEnd(EndClaimedByWorker)) {
        // Cancel holds the end: nothing changed, so there is nothing to tell,
        // unless the folder could not be put back.
        RunEnd stopped = rollBack() ? RunEnd::Cancelled : RunEnd::WriteFailed;
        platform::PostMessageA(State.Dialog, WorkerStoppedNotice,
                               static_cast<std::uintptr_t>(stopped), 0);
        return;
    }
    if (end == RunEnd::Completed && !commitRun()) {
        end = RunEnd::WriteFailed;
    }
    if (end != RunEnd::Completed) {
        // An undo that cannot finish leaves its journal for the next run, and the
        // player must hear of it whatever ended the run.
        if (!rollBack()) {
            end = RunEnd::WriteFailed;
        }
        closeRun(end, RunCloser::Worker);
        return;
    }
    showPosition(FinalPosition);
    closeRun(RunEnd::Completed, RunCloser::Worker);
}

} // namespace

RunEnd extractionFailureEnd(int result) {
    switch (result) {
    case ERAR_ECREATE:
    case ERAR_ECLOSE:
    case ERAR_EWRITE:
        return RunEnd::WriteFailed;
    default:
        return RunEnd::Damaged;
    }
}

// In double precision: exact for every count below 2^53 / 100 bytes, and it keeps
// the 64-bit division routines out of the program's image.
std::uint32_t progressPosition(std::uint64_t bytesDone, std::uint64_t total) {
    double position = static_cast<double>(bytesDone) * 100.0 / static_cast<double>(total);
    return position >= 2147483647.0 ? 2147483647u
                                    : static_cast<std::uint32_t>(static_cast<int>(position));
}

std::uint64_t bytesWithinEntry(std::uint64_t weight, std::uint64_t unpacked, std::uint64_t size) {
    if (size == 0) {
        return 0;
    }
    if (unpacked >= size) {
        return weight;
    }
    double share = static_cast<double>(unpacked) / static_cast<double>(size);
    return static_cast<std::uint64_t>(static_cast<long long>(share * static_cast<double>(weight)));
}

int claimEnd(int claimant) {
    int expected = EndUnclaimed;
    return State.EndClaim.compare_exchange_strong(expected, claimant) ? 1 : 0;
}

void runExtraction() {
    std::memset(&Work, 0, sizeof Work);
    // The archive the dialog opened: the worker's alone from here, until the
    // closing steps close it.
    void* archive = State.Archive;
    RunEnd end = prepareGameFolder();
    if (end == RunEnd::Completed) {
        end = extractEntries(archive);
    }
    finishExtraction(end);
}

void closeRun(RunEnd end, RunCloser closer) {
    if (State.Archive != nullptr) {
        State.Library.RARCloseArchive(State.Archive);
        State.Archive = nullptr;
    }
    releaseLibrary();
    releaseHeldFolders();
    if (State.Worker != nullptr) {
        platform::CloseHandle(State.Worker);
        State.Worker = nullptr;
    }
    if (closer == RunCloser::Dialog) {
        platform::EndDialog(State.Dialog, static_cast<std::intptr_t>(end));
    } else if (closer == RunCloser::Worker) {
        State.WorkerEnd.store(static_cast<int>(end));
        // The end goes by the same queue as the positions, so it arrives after every
        // one of them, and the worker never waits for the dialog's thread.
        if (State.Dialog != nullptr) {
            platform::PostMessageA(State.Dialog, WorkerEndNotice, static_cast<std::uintptr_t>(end),
                                   0);
        }
    }
}
