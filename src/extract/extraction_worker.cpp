#include "extract/extraction_worker.h"

#include <cstring>

#include "core/extraction_library.h"
#include "core/patch_state.h"
#include "core/run_end.h"
#include "core/run_log.h"
#include "core/run_marks.h"
#include "extract/entry_writer.h"
#include "extract/folder_transaction.h"
#include "extract/transaction_log.h"
#include "package/archive_check.h"
#include "package/library_staging.h"

WorkerState Work;

namespace {

// The stop test of the worker's loops: Cancel's claim is its stop request.
int cancelClaimed() {
    return State.EndClaim.load() == EndClaimedByCancel ? 1 : 0;
}

// The worker only says how far it is; the dialog's thread reads it on its timer, so
// the worker never waits for that thread and nothing it sends queues ahead of Cancel.
void raiseBar(std::uint32_t position) {
    if (position > State.BarPosition.load(std::memory_order_relaxed)) {
        State.BarPosition.store(position, std::memory_order_release);
    }
}

// After each step it counts (an entry, or a block of one) the worker says how far it is
// and gives up the rest of its turn on the processor. On one or two busy cores the dialog's
// thread, and Wine's server that each of its messages goes through, then get a core at once
// when Cancel is pressed: Wine does not honour the worker's lower priority.
void stepDone(std::uint64_t bytesDone) {
    raiseBar(progressPosition(bytesDone, State.ProgressTotal));
    platform::SwitchToThread();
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
    stepDone(Work.BytesDone +
             bytesWithinEntry(Work.EntryWeight, Work.EntryUnpacked, Work.EntrySize));
    return 1;
}

int readHeader(void* archive) {
    EntryHeader entry = readEntryHeader(State.Library, archive, Work.Headers);
    Work.EntrySize = entry.Unpacked;
    Work.EntryWeight = entry.Packed + EntryAddend;
    Work.EntryUnpacked = 0;
    return entry.Result;
}

// Everything that can be known before the first change to the game folder: the
// archive whole, then the transaction's preparation (an earlier run's half undone,
// every target listed and free of obstacles, the room there, the journal and the old
// files aside).
RunEnd prepareGameFolder(FolderTransaction& transaction) {
    int verdict = awaitArchiveVerdict();
    if (verdict == ArchiveCheckStopped || cancelClaimed()) {
        return RunEnd::Cancelled;
    }
    if (verdict != ArchiveWhole) {
        logCauseText("the archive does not match its seal");
        return RunEnd::Damaged;
    }
    return runEndOf(prepareTransaction(transaction, Work.Headers, cancelClaimed));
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
    int read = readHeader(archive);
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
            logCauseNumber("an entry could not be extracted: error ", processed);
            return extractionFailureEnd(processed);
        }
        if (writer != nullptr) {
            RunEnd finished = fromEntry(finishEntry(*writer, Work.Headers.HeaderEx));
            if (finished != RunEnd::Completed) {
                return finished;
            }
        }
        Work.BytesDone += Work.EntryWeight;
        stepDone(Work.BytesDone);
        read = readHeader(archive);
    }
    // Only the end of the archive is a success: a damaged header must not pass
    // for a complete patch with the rest of its files missing.
    if (read != ERAR_END_ARCHIVE) {
        logCauseNumber("an archive header could not be read: error ", read);
        return RunEnd::Damaged;
    }
    logStep(MarkLastEntryWritten);
    return writer != nullptr ? fromEntry(finishTargets(*writer)) : RunEnd::Completed;
}

RunEnd extractEntries(void* archive, FolderTransaction& transaction) {
    const ExtractionLibrary& library = State.Library;
    EntryWriter writer = {};
    bool writes = library.RARSetCallback != nullptr && library.RARReadHeaderEx != nullptr;
    if (writes && !openEntryWriter(writer, transaction)) {
        logCauseText("out of memory");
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

// The game folder put back as it was before the run, the undo's end marked in the log.
int undoRun(FolderTransaction& transaction) {
    int undone = rollBackTransaction(transaction) == TransactionOutcome::Done ? 1 : 0;
    if (undone) {
        logStep(MarkFolderPutBack);
    } else {
        logCause(MarkFolderNotPutBack);
    }
    return undone;
}

// The worker's one way to end. Whatever ends the run but success puts the game
// folder back first, so the end is told over the folder as it was; the dialog's
// thread tells it. A success is checked once more first: every folder the run held
// still where its name says, so that the files written are the game folder's.
void finishExtraction(FolderTransaction& transaction, RunEnd end) {
    if (!claimEnd(EndClaimedByWorker)) {
        // Cancel holds the end: nothing changed, so there is nothing to tell,
        // unless the folder could not be put back.
        logStep(MarkWorkerStopped);
        RunEnd stopped = undoRun(transaction) ? RunEnd::Cancelled : RunEnd::WriteFailed;
        releaseTransaction(transaction);
        platform::PostMessageA(State.Dialog, WorkerStoppedNotice,
                               static_cast<std::uintptr_t>(stopped), 0);
        return;
    }
    if (end == RunEnd::Completed) {
        end = runEndOf(commitTransaction(transaction));
    }
    if (end != RunEnd::Completed) {
        // An undo that cannot finish leaves its journal for the next run, and the
        // player must hear of it whatever ended the run.
        if (!undoRun(transaction)) {
            end = RunEnd::WriteFailed;
        }
        releaseTransaction(transaction);
        closeRun(end, RunCloser::Worker);
        return;
    }
    releaseTransaction(transaction);
    // The dialog's thread shows it before it ends the dialog.
    raiseBar(FinalPosition);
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

void runExtraction(void* folderTransaction) {
    FolderTransaction& transaction = *static_cast<FolderTransaction*>(folderTransaction);
    std::memset(&Work, 0, sizeof Work);
    // The archive the dialog opened: the worker's alone from here, until the
    // closing steps close it.
    void* archive = State.Archive;
    RunEnd end = prepareGameFolder(transaction);
    if (end == RunEnd::Completed) {
        end = extractEntries(archive, transaction);
    }
    finishExtraction(transaction, end);
}

void closeRun(RunEnd end, RunCloser closer) {
    if (State.Archive != nullptr) {
        State.Library.RARCloseArchive(State.Archive);
        State.Archive = nullptr;
    }
    releaseLibrary();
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
