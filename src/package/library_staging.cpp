#include "package/library_staging.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/crc32.h"
#include "core/patch_state.h"
#include "package/package_file.h"
#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

const char16_t StagedLibraryName[] = u"\\unpack.dll";
const char16_t StagingFolderPrefix[] = u"tarvens-";
// A folder name is drawn again when one by that name exists: anyone may have made it.
constexpr int StagingFolderTries = 8;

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
std::int64_t findLibrarySignature() {
    unsigned char block[4096];
    int matched = 0;
    std::uint64_t offset = 0;
    std::size_t read = 0;
    while ((read = readPackage(offset, block, sizeof block)) > 0) {
        for (std::size_t i = 0; i < read; ++i) {
            matched = advanceSignatureMatch(matched, block[i]);
            if (matched == static_cast<int>(LibrarySignatureLength)) {
                return static_cast<std::int64_t>(offset + i + 1 - LibrarySignatureLength);
            }
        }
        offset += read;
    }
    return -1;
}

// "tarvens-" and 16 hexadecimal digits from the system's random generator: a
// name no other program can know before the run makes it.
int drawStagingFolderName(char16_t* name, std::size_t room) {
    unsigned char random[8] = {};
    if (!platform::GenerateRandom(random, sizeof random)) {
        return 0;
    }
    char16_t digits[2 * sizeof random + 1] = {};
    const char16_t hex[] = u"0123456789abcdef";
    for (std::size_t i = 0; i < sizeof random; ++i) {
        digits[2 * i] = hex[random[i] >> 4];
        digits[2 * i + 1] = hex[random[i] & 0xF];
    }
    return appendWide(name, room, StagingFolderPrefix) && appendWide(name, room, digits);
}

// A folder made new for this run, that only the administrators and the system
// may enter when the run is elevated, and only the player otherwise: no other
// program can swap the library in it between its writing and its loading.
int makeStagingFolder() {
    char16_t temp[platform::PathBufferSize] = {};
    unsigned length = platform::GetTempPathW(platform::PathBufferSize, temp);
    if (length == 0 || length >= platform::PathBufferSize) {
        return 0;
    }
    platform::FolderAccess access = platform::IsProcessElevated()
                                        ? platform::FolderAccess::AdministratorsAndSystem
                                        : platform::FolderAccess::CurrentUser;
    for (int attempt = 0; attempt < StagingFolderTries; ++attempt) {
        char16_t* folder = State.StagingFolder;
        std::memcpy(folder, temp, sizeof temp);
        if (!drawStagingFolderName(folder, platform::PathBufferSize)) {
            break;
        }
        if (platform::CreatePrivateDirectoryW(folder, access)) {
            State.StagingFolderMade = 1;
            return 1;
        }
    }
    std::memset(State.StagingFolder, 0, sizeof State.StagingFolder);
    return 0;
}

int writeStagedFile(const unsigned char* image) {
    char16_t* path = State.StagedLibraryPath;
    std::memcpy(path, State.StagingFolder, sizeof State.StagingFolder);
    if (!appendWide(path, platform::PathBufferSize, StagedLibraryName)) {
        return 0;
    }
    platform::Handle file = platform::CreateFileW(path, platform::GenericWrite,
                                                  platform::FileShareNone, platform::CreateNew);
    if (file == platform::InvalidHandleValue) {
        return 0;
    }
    State.LibraryImageStaged = 1;
    std::size_t written = platform::WriteFile(file, image, LibraryImageSize);
    platform::CloseHandle(file);
    return written == LibraryImageSize;
}

template <typename Function> void bindEntry(Function& entry, const char* name) {
    entry = reinterpret_cast<Function>(platform::GetProcAddress(State.Library.Handle, name));
}

} // namespace

StagingResult stageLibrary() {
    std::int64_t start = findLibrarySignature();
    if (start < 0) {
        return StagingResult::NoLibraryImage;
    }
    platform::markPhase(platform::Phase::SignatureFound);
    HeapBytes image(LibraryImageSize);
    std::size_t read = 0;
    if (image.Bytes != nullptr) {
        read = readPackage(static_cast<std::uint64_t>(start), image.Bytes, LibraryImageSize);
    }
    // A sealed package vouches for its library region: a region cut short or
    // damaged counts as no library image at all, so no code from a damaged file
    // is ever written out or run.
    if (State.Sealed &&
        (read < LibraryImageSize ||
         updateCrc32(State.CrcTables, 0, image.Bytes, LibraryImageSize) != State.Seal.LibraryCrc)) {
        return StagingResult::NoLibraryImage;
    }
    if (read < LibraryImageSize || !makeStagingFolder() || !writeStagedFile(image.Bytes)) {
        return StagingResult::Failed;
    }
    platform::markPhase(platform::Phase::LibraryStaged);
    return StagingResult::Staged;
}

int bindLibrary() {
    ExtractionLibrary& library = State.Library;
    library.Handle = platform::LoadLibraryExW(State.StagedLibraryPath);
    if (library.Handle == nullptr) {
        return 0;
    }
    bindEntry(library.RAROpenArchive, "RAROpenArchive");
    bindEntry(library.RARReadHeader, "RARReadHeader");
    bindEntry(library.RARCloseArchive, "RARCloseArchive");
    bindEntry(library.RARProcessFile, "RARProcessFile");
    bindEntry(library.RARReadHeaderEx, "RARReadHeaderEx");
    bindEntry(library.RARSetCallback, "RARSetCallback");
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
    if (State.LibraryImageStaged) {
        platform::DeleteFileW(State.StagedLibraryPath);
        State.LibraryImageStaged = 0;
    }
    if (State.StagingFolderMade) {
        platform::RemoveDirectoryW(State.StagingFolder);
        State.StagingFolderMade = 0;
    }
}
