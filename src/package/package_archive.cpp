#include "package/package_archive.h"

#include <cstdlib>

#include "core/crc32.h"
#include "core/extraction_library.h"
#include "core/patch_state.h"
#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

// Reads are this large: few enough calls to cost nothing, and Cancel is looked
// at between them.
constexpr std::size_t CheckChunkSize = 1024 * 1024;

int readAt(platform::Stream* stream, std::int64_t position, unsigned char* bytes,
           std::size_t size) {
    return platform::seekStream(stream, position) &&
           platform::readStream(stream, bytes, size) == size;
}

} // namespace

void readPackageSeal() {
    platform::Stream* package =
        platform::openStream(State.PackageFileName, platform::StreamMode::Read);
    if (package == nullptr) {
        return;
    }
    unsigned char record[SealSize] = {};
    if (readAt(package, SealOffset, record, SealSize) && decodeSeal(record, State.Seal)) {
        State.Sealed = 1;
        buildCrc32Tables(State.CrcTables);
    }
    platform::closeStream(package);
}

int checkArchive() {
    platform::Stream* package =
        platform::openStream(State.PackageFileName, platform::StreamMode::Read);
    if (package == nullptr) {
        return 0;
    }
    unsigned char* chunk = static_cast<unsigned char*>(std::malloc(CheckChunkSize));
    int whole = chunk != nullptr && platform::seekStream(package, ArchiveOffset);
    std::uint64_t left = State.Seal.ArchiveLength;
    std::uint32_t crc = 0;
    while (whole && left > 0) {
        if (State.EndClaim.load() == EndClaimedByCancel) {
            whole = 0;
            break;
        }
        std::size_t wanted =
            left < CheckChunkSize ? static_cast<std::size_t>(left) : CheckChunkSize;
        std::size_t read = platform::readStream(package, chunk, wanted);
        crc = updateCrc32(State.CrcTables, crc, chunk, read);
        left -= read;
        whole = read == wanted;
    }
    std::free(chunk);
    platform::closeStream(package);
    return whole && crc == State.Seal.ArchiveCrc;
}

int openArchive() {
    RAROpenArchiveData& data = State.OpenArchiveData;
    data.ArcName = State.PackageFileName;
    data.OpenMode = RAR_OM_EXTRACT;
    data.CmtBuf = State.CommentBuffer;
    data.CmtBufSize = CommentBufferSize;
    State.Archive = State.Library.RAROpenArchive(&data);
    return State.Archive != nullptr && data.OpenResult == 0;
}

void measureArchive() {
    platform::Handle file = platform::CreateFileA(State.PackageFileName, platform::GenericRead,
                                                  platform::FileShareRead, platform::OpenExisting);
    if (file == platform::InvalidHandleValue) {
        State.ArchiveLength = 1;
        return;
    }
    std::uint32_t length = platform::GetFileSize(file, nullptr) - ArchiveOffset;
    State.ArchiveLength = length != 0 ? length : 1;
    platform::CloseHandle(file);
}
