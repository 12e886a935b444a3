#include "package/library_staging.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/crc32.h"
#include "core/patch_state.h"
#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

const char StagedLibraryName[] = "unpack.dll";

struct HeapBytes {
    unsigned char* Bytes;
    explicit HeapBytes(std::size_t size) : Bytes(static_cast<unsigned char*>(std::malloc(size))) {}
    ~HeapBytes() {
        std::free(Bytes);
    }
    HeapBytes(const HeapBytes&) = delete;
    HeapBytes& operator=(const HeapBytes&) = delete;
};

// Matches byte by byte over blocks read from the start of the file; gives the
// offset of the signature's first byte, or -1 at the end of the file or on a
// failed read. Blocks, because a call per byte cost more than the search itself.
std::int64_t findLibrarySignature(platform::Stream* package) {
    unsigned char block[4096];
    int matched = 0;
    std::int64_t offset = 0;
    std::size_t read = 0;
    while ((read = platform::readStream(package, block, sizeof block)) > 0) {
        for (std::size_t i = 0; i < read; ++i) {
            matched = advanceSignatureMatch(matched, block[i]);
            if (matched == static_cast<int>(LibrarySignatureLength)) {
                return offset + static_cast<std::int64_t>(i + 1 - LibrarySignatureLength);
            }
        }
        offset += static_cast<std::int64_t>(read);
    }
    return -1;
}

// A file already at the staged path is only trusted when it holds exactly the
// package's image: anyone who can write the temporary folder could have put it there.
int stagedFileHoldsImage(const unsigned char* image) {
    platform::Stream* existing =
        platform::openStream(State.StagedLibraryPath, platform::StreamMode::Read);
    if (existing == nullptr) {
        return 0;
    }
    HeapBytes content(LibraryImageSize + 1);
    int same = 0;
    if (content.Bytes != nullptr) {
        std::size_t size = platform::readStream(existing, content.Bytes, LibraryImageSize + 1);
        same = size == LibraryImageSize && std::memcmp(content.Bytes, image, size) == 0;
    }
    platform::closeStream(existing);
    return same;
}

} // namespace

void buildStagedLibraryPath() {
    char* path = State.StagedLibraryPath;
    unsigned length = platform::GetTempPathA(platform::PathBufferSize, path);
    // A folder the platform could not give, or one too long to take the name,
    // leaves the path empty, and staging then fails.
    if (length == 0 || length >= platform::PathBufferSize ||
        !appendText(path, platform::PathBufferSize, StagedLibraryName)) {
        std::memset(path, 0, platform::PathBufferSize);
    }
}

int stageLibrary() {
    if (State.StagedLibraryPath[0] == '\0') {
        return 0;
    }
    platform::Stream* package =
        platform::openStream(State.PackageFileName, platform::StreamMode::Read);
    if (package == nullptr) {
        return 0;
    }
    std::int64_t start = findLibrarySignature(package);
    if (start < 0) {
        platform::closeStream(package);
        return 1;
    }
    platform::markPhase(platform::Phase::SignatureFound);
    HeapBytes image(LibraryImageSize);
    std::size_t read = 0;
    if (image.Bytes != nullptr && platform::seekStream(package, start)) {
        read = platform::readStream(package, image.Bytes, LibraryImageSize);
    }
    platform::closeStream(package);
    // A sealed package vouches for its library region: a region cut short or
    // damaged counts as no library image at all, so no code from a damaged file
    // is ever written out or run.
    if (State.Sealed) {
        if (read < LibraryImageSize || updateCrc32(State.CrcTables, 0, image.Bytes,
                                                   LibraryImageSize) != State.Seal.LibraryCrc) {
            return 1;
        }
    }
    if (read < LibraryImageSize) {
        return 0;
    }
    if (stagedFileHoldsImage(image.Bytes)) {
        State.LibraryImageStaged = 1;
        return 1;
    }
    platform::Stream* staged =
        platform::openStream(State.StagedLibraryPath, platform::StreamMode::Write);
    if (staged == nullptr) {
        return 0;
    }
    std::size_t written = platform::writeStream(staged, image.Bytes, LibraryImageSize);
    platform::closeStream(staged);
    platform::markPhase(platform::Phase::LibraryStaged);
    if (written < LibraryImageSize) {
        return 0;
    }
    State.LibraryImageStaged = 1;
    return 1;
}

int bindLibrary() {
    if (!State.LibraryImageStaged) {
        return 0;
    }
    ExtractionLibrary& library = State.Library;
    library.Handle = platform::LoadLibraryA(State.StagedLibraryPath);
    if (library.Handle == nullptr) {
        return 0;
    }
    library.RAROpenArchive = reinterpret_cast<RAROpenArchiveFunction>(
        platform::GetProcAddress(library.Handle, "RAROpenArchive"));
    library.RARReadHeader = reinterpret_cast<RARReadHeaderFunction>(
        platform::GetProcAddress(library.Handle, "RARReadHeader"));
    library.RARCloseArchive = reinterpret_cast<RARCloseArchiveFunction>(
        platform::GetProcAddress(library.Handle, "RARCloseArchive"));
    library.RARProcessFile = reinterpret_cast<RARProcessFileFunction>(
        platform::GetProcAddress(library.Handle, "RARProcessFile"));
    // A library without all four entry points is no use, and one that is missing
    // must never be called.
    if (library.RAROpenArchive == nullptr || library.RARReadHeader == nullptr ||
        library.RARCloseArchive == nullptr || library.RARProcessFile == nullptr) {
        releaseLibrary();
        return 0;
    }
    return 1;
}

void releaseLibrary() {
    ExtractionLibrary& library = State.Library;
    if (library.Handle != nullptr) {
        platform::FreeLibrary(library.Handle);
    }
    library = ExtractionLibrary{};
}

void discardStagedLibrary() {
    platform::DeleteFileA(State.StagedLibraryPath);
}
