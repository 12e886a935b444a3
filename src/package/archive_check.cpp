/*
 * Hashes the archive in chunks, on its own thread when the package is sealed, and leaves the
 * verdict in State. The worker sets the verdict before it ends, so awaitArchiveVerdict waits on
 * the thread before reading it. Awaiting leaves the handle open; stopArchiveCheck closes it, and
 * is the call that also ends a check early.
 */
#include "package/archive_check.h"

#include <cstdlib>
#include <cstring>

#include "core/patch_state.h"
#include "core/run_log.h"
#include "core/sha256.h"
#include "package/package_file.h"
#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

// Reads are this large: few enough calls to cost nothing, and the stop test is
// looked at between them.
constexpr std::size_t CheckChunkSize = 1024 * 1024;

// No, a failure before the dialog, or Cancel: the check is no longer wanted.
int checkNoLongerWanted() {
    return State.ArchiveCheckStop.load() != 0 || State.EndClaim.load() == EndClaimedByCancel;
}

void runArchiveCheck() {
    platform::markPhase(platform::Phase::SealCheckStarted);
    int whole = checkArchive(checkNoLongerWanted);
    platform::markPhase(platform::Phase::SealChecked);
    // A 0 from checkArchive does not tell a stop from a mismatch, so the request is tested again;
    // one set by now outranks damage.
    State.ArchiveVerdict = whole                   ? ArchiveWhole
                           : checkNoLongerWanted() ? ArchiveCheckStopped
                                                   : ArchiveDamaged;
    if (State.ArchiveVerdict == ArchiveDamaged) {
        logCause("the archive's SHA-256 is not the seal's, or it is shorter than the seal says");
    } else if (State.ArchiveVerdict == ArchiveWhole) {
        logStep("the archive is the seal's");
    }
}

} // namespace

int checkArchive(StopTest stopRequested) {
    unsigned char* chunk = static_cast<unsigned char*>(std::malloc(CheckChunkSize));
    int whole = chunk != nullptr;
    std::uint64_t offset = ArchiveOffset;
    std::uint64_t left = State.Seal.ArchiveLength;
    Sha256 sum;
    startSha256(sum);
    while (whole && left > 0) {
        if (stopRequested()) {
            whole = 0;
            break;
        }
        // 2.5 MiB is read as 1 MiB, 1 MiB and 512 KiB. Comparing before the cast keeps a length
        // over 32 bits from being cut.
        std::size_t wanted =
            left < CheckChunkSize ? static_cast<std::size_t>(left) : CheckChunkSize;
        std::size_t read = readPackage(offset, chunk, wanted);
        updateSha256(sum, chunk, read);
        offset += read;
        left -= read;
        // A short read ends the loop; at the file's end, reads of 0 bytes would otherwise repeat
        // forever.
        whole = read == wanted;
    }
    std::free(chunk);
    unsigned char digest[Sha256DigestSize];
    finishSha256(sum, digest);
    return whole && std::memcmp(digest, State.Seal.ArchiveDigest, Sha256DigestSize) == 0;
}

int startArchiveCheck() {
    if (!State.Sealed) {
        State.ArchiveVerdict = ArchiveWhole;
        return 1;
    }
    State.ArchiveCheck = platform::CreateThread(runArchiveCheck, false);
    if (State.ArchiveCheck == nullptr) {
        logCause("no thread can be had to check the archive against its seal");
        State.ArchiveVerdict = ArchiveDamaged;
        return 0;
    }
    return 1;
}

int awaitArchiveVerdict() {
    // Without a thread, startArchiveCheck has already set the verdict.
    if (State.ArchiveCheck != nullptr) {
        platform::WaitForSingleObject(State.ArchiveCheck, platform::Infinite);
    }
    platform::markPhase(platform::Phase::SealVerdictAwaited);
    return State.ArchiveVerdict;
}

void stopArchiveCheck() {
    if (State.ArchiveCheck == nullptr) {
        return;
    }
    // Set before the wait, which would otherwise last until the whole archive is hashed.
    State.ArchiveCheckStop.store(1);
    platform::WaitForSingleObject(State.ArchiveCheck, platform::Infinite);
    platform::CloseHandle(State.ArchiveCheck);
    State.ArchiveCheck = nullptr;
}
