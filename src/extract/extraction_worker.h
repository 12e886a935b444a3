// The worker thread that extracts the archive, and the closing steps of a run.
#pragma once

#include <cstdint>

#include "core/message_catalogue.h"
#include "platform/platform.h"

// Each entry counts 572 bytes on top of its packed size: the size of the library's
// header record in its 32-bit layout (two 260-byte names and thirteen 32-bit
// words), a stand-in for the header's own bytes in the archive. Fixed, whatever
// the record's size in the build at hand, so the bar moves alike everywhere.
constexpr std::uint32_t EntryAddend = 572;
constexpr std::uint32_t FinalPosition = 100;
// Posted to the dialog by a worker that found Cancel's claim, as its last act.
constexpr unsigned WorkerStoppedNotice = platform::WmApp + 1;
// Posted by the worker that ran the closing steps; the word parameter is the result.
constexpr unsigned WorkerEndNotice = platform::WmApp + 2;

// Bar position for the bytes counted so far; above 100 the bar is simply full.
std::uint32_t progressPosition(std::uint32_t bytesDone, std::uint32_t archiveLength);
// What the player is told when the library could not extract an entry: a file it
// could not create, write or close is the game folder's fault, not the archive's.
MessageId extractionFailureMessage(int result);
// Atomic compare-and-set of EndClaim from unclaimed; 1 when this claim won.
int claimEnd(int claimant);
void runExtraction();
// The closing steps, on the dialog's thread; the worker closes through WorkerEndNotice.
void closeRun(int result);
