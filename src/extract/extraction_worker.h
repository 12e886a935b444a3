// The worker thread that writes the patch into the game folder, all or nothing,
// and the closing steps of a run.
#pragma once

#include <cstdint>

#include "core/run_end.h"
#include "extract/entry_headers.h"
#include "platform/platform.h"

// Each entry counts 572 bytes on top of its packed size: the size of the library's
// header record in its 32-bit layout (two 260-byte names and thirteen 32-bit
// words), a stand-in for the header's own bytes in the archive. Fixed, whatever
// the record's size in the build at hand, so the bar moves alike everywhere.
constexpr std::uint32_t EntryAddend = 572;
constexpr std::uint32_t FinalPosition = 100;
// Posted to the dialog by a worker that found Cancel's claim, as its last act.
constexpr unsigned WorkerStoppedNotice = platform::WmApp + 1;
// Posted by the worker that ran the closing steps, once its last position is in
// BarPosition; the word parameter is the run's end.
constexpr unsigned WorkerEndNotice = platform::WmApp + 2;

// The worker's own state, written and read by the worker alone while it runs
// (tests read it after the run), all zero at the worker's start. BytesDone counts
// each entry's packed size and EntryAddend (its EntryWeight); EntrySize and
// EntryUnpacked place the bar inside the entry being extracted.
struct WorkerState {
    EntryHeaders Headers;
    std::uint64_t BytesDone;
    std::uint64_t EntryWeight;
    std::uint64_t EntrySize;
    std::uint64_t EntryUnpacked;
};

extern WorkerState Work;

// Who runs the closing steps: the dialog's thread ends the dialog itself; the
// worker hands the end to it behind the positions it posted, and leaves it in
// WorkerEnd for an unattended run's main thread, which waits for it; that thread,
// where the run ends before the worker, has no dialog to end.
enum class RunCloser { Dialog, Worker, Unattended };

constexpr char WorkerNotStarted[] = "the extraction worker's thread cannot be started";

// Bar position for the bytes counted so far; above 100 the bar is simply full.
std::uint32_t progressPosition(std::uint64_t bytesDone, std::uint64_t total);
// Bytes counted part-way through an entry of `weight` bytes, `unpacked` of `size`
// unpacked bytes written.
std::uint64_t bytesWithinEntry(std::uint64_t weight, std::uint64_t unpacked, std::uint64_t size);
// How a run ends when the library could not extract an entry: a file it could not
// create, write or close is the game folder's fault, not the archive's.
RunEnd extractionFailureEnd(int result);
// Atomic compare-and-set of EndClaim from unclaimed; 1 when this claim won.
int claimEnd(int claimant);
// The worker's body: it owns the game folder's transaction while it runs (the driver's,
// handed through the dialog), and hands it back prepared, extracted and committed, or
// put back.
void runExtraction(void* folderTransaction);
// The closing steps: the archive closed, the library released, the worker's
// handle closed, and the dialog ended with the run's end as its result.
void closeRun(RunEnd end, RunCloser closer);
