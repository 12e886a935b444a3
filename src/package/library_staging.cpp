#include "package/library_staging.h"

#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/patch_state.h"
#include "core/pe_image.h"
#include "core/run_log.h"
#include "core/sha256.h"
#include "package/package_file.h"
#include "package/package_layout.h"
#include "platform/platform.h"

namespace {

const char16_t StagedLibraryName[] = u"\\unpack.dll";
const char16_t StagingFolderPrefix[] = u"tarvens-";
// A folder name is drawn again when one by that name exists: anyone may have made it.
constexpr int StagingFolderTries = 8;
constexpr std::size_t StagingDigits = 16;
// The staged file is read back in blocks this large.
constexpr std::size_t ReadBackBlock = 64 * 1024;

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
    putHexDigits(random, sizeof random, digits);
    return appendWide(name, room, StagingFolderPrefix) && appendWide(name, room, digits);
}

// Whether name is "tarvens-" and 16 lower-case hexadecimal digits: a run's folder.
bool isStagingFolderName(const char16_t* name) {
    std::size_t prefix = wideLength(StagingFolderPrefix, 16);
    for (std::size_t i = 0; i < prefix; ++i) {
        if (name[i] != StagingFolderPrefix[i]) {
            return false;
        }
    }
    for (std::size_t i = prefix; i < prefix + StagingDigits; ++i) {
        char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return name[prefix + StagingDigits] == u'\0';
}

struct SweepContext {
    const char16_t* Temp;
};

// A dead run's folder is empty, its file having gone with its handle; a live run's
// holds its file and its handle, so only the dead ones can be removed. A link is
// never entered or removed through: only an empty folder of that name itself goes.
void removeIfDeadRunsFolder(const char16_t* name, int isFolder, void* context) {
    if (!isFolder || !isStagingFolderName(name)) {
        return;
    }
    char16_t path[platform::PathBufferSize] = {};
    if (!appendWide(path, platform::PathBufferSize, static_cast<SweepContext*>(context)->Temp) ||
        !appendWide(path, platform::PathBufferSize, name)) {
        return;
    }
    std::uint32_t attributes = platform::GetFileAttributesW(path);
    if (attributes == platform::InvalidFileAttributes ||
        (attributes & platform::FileAttributeReparsePoint) != 0) {
        return;
    }
    platform::RemoveDirectoryW(path);
}

// A folder made new for this run, that only the administrators and the system
// may enter when the run is elevated, and only the player otherwise: no other
// program can swap the library in it between its writing and its loading.
int makeStagingFolder() {
    // Elevated, the folder goes where the player cannot rename it, nor the folder
    // that holds it, and put another in its place.
    int elevated = platform::IsProcessElevated();
    char16_t temp[platform::PathBufferSize] = {};
    unsigned length = elevated ? platform::GetSystemTempPathW(platform::PathBufferSize, temp)
                               : platform::GetTempPathW(platform::PathBufferSize, temp);
    if (length == 0 || length >= platform::PathBufferSize) {
        logCause("the temporary folder cannot be had, or its path is too long");
        return 0;
    }
    SweepContext sweep = {temp};
    platform::listFolder(temp, removeIfDeadRunsFolder, &sweep);
    platform::FolderAccess access = elevated ? platform::FolderAccess::AdministratorsAndSystem
                                             : platform::FolderAccess::CurrentUser;
    for (int attempt = 0; attempt < StagingFolderTries; ++attempt) {
        char16_t* folder = State.StagingFolder;
        std::memcpy(folder, temp, sizeof temp);
        if (!drawStagingFolderName(folder, platform::PathBufferSize)) {
            break;
        }
        if (platform::CreatePrivateDirectoryW(folder, access)) {
            State.StagingFolderMade = 1;
            // Held without delete sharing, the folder cannot be renamed and another
            // put in its place between the library's writing and its loading.
            platform::Handle held = platform::CreateFileFlagsW(
                folder, platform::GenericRead, platform::FileShareRead | platform::FileShareWrite,
                platform::OpenExisting, platform::FileFlagBackupSemantics);
            if (held == platform::InvalidHandleValue) {
                logCause("the staging folder ", folder, " cannot be held");
                return 0;
            }
            State.StagingFolderHandle = held;
            return 1;
        }
    }
    logCause("no folder of the run's own can be made in ", temp);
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
        logCause("the library cannot be written to ", path);
        return 0;
    }
    State.LibraryImageStaged = 1;
    std::size_t written = platform::WriteFile(file, image, LibraryImageSize);
    platform::CloseHandle(file);
    if (written != LibraryImageSize) {
        logCause("the library could not be written whole to ", path);
        return 0;
    }
    return 1;
}

// The loader cannot map a file someone holds open for writing, so the writer is
// closed and the file opened again to be read, shared for reading only and
// delete-on-close; what it then holds is compared with what was written, so a file
// changed or put in its place in between is found before it can load.
int holdStagedFile(const unsigned char* image) {
    platform::Handle held = platform::CreateFileFlagsW(
        State.StagedLibraryPath, platform::GenericRead | platform::AccessDelete,
        platform::FileShareRead, platform::OpenExisting, platform::FileFlagDeleteOnClose);
    if (held == platform::InvalidHandleValue) {
        return 0;
    }
    State.StagedLibrary = held;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(ReadBackBlock));
    int same = block != nullptr;
    for (std::size_t at = 0; same && at < LibraryImageSize; at += ReadBackBlock) {
        std::size_t wanted =
            LibraryImageSize - at < ReadBackBlock ? LibraryImageSize - at : ReadBackBlock;
        same = platform::ReadFileAt(held, at, block, wanted) == wanted &&
               std::memcmp(block, image + at, wanted) == 0;
    }
    std::uint64_t size = 0;
    same = same && platform::GetFileSizeEx(held, &size) && size == LibraryImageSize;
    std::free(block);
    if (!same) {
        logCause("the staged library ", State.StagedLibraryPath,
                 " cannot be held, or is not what was written");
    }
    return same;
}

template <typename Function> void bindEntry(Function& entry, const char* name) {
    entry = reinterpret_cast<Function>(platform::GetProcAddress(State.Library.Handle, name));
}

} // namespace

StagingResult stageLibrary() {
    std::int64_t start = findLibrarySignature();
    if (start < 0) {
        logCause("the package holds no library image (no library signature in it)");
        return StagingResult::NoLibraryImage;
    }
    platform::markPhase(platform::Phase::SignatureFound);
    HeapBytes image(LibraryImageSize);
    if (image.Bytes == nullptr) {
        logCause("no memory to read the library image");
        return StagingResult::Failed;
    }
    std::size_t read =
        readPackage(static_cast<std::uint64_t>(start), image.Bytes, LibraryImageSize);
    // A sealed package vouches for its library region: a region cut short or
    // damaged counts as no library image at all, so no code from a damaged file
    // is ever written out or run.
    if (read < LibraryImageSize) {
        logCause("the package's library region is cut short");
        return State.Sealed ? StagingResult::NoLibraryImage : StagingResult::Failed;
    }
    if (State.Sealed) {
        unsigned char digest[Sha256DigestSize] = {};
        sha256Of(image.Bytes, LibraryImageSize, digest);
        if (std::memcmp(digest, State.Seal.LibraryDigest, Sha256DigestSize) != 0) {
            logCause("the library region's SHA-256 is not the seal's: it is damaged");
            return StagingResult::NoLibraryImage;
        }
    }
    if (!makeStagingFolder() || !writeStagedFile(image.Bytes) || !holdStagedFile(image.Bytes)) {
        return StagingResult::Failed;
    }
    State.StagedImage = image.Bytes;
    image.Bytes = nullptr;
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

int checkLoadedLibrary() {
    int same =
        State.StagedImage != nullptr && State.Library.Handle != nullptr &&
        compareMappedImage(State.StagedImage, LibraryImageSize,
                           platform::ModuleImage(State.Library.Handle)) == ImageMatch::Matches;
    std::free(State.StagedImage);
    State.StagedImage = nullptr;
    if (!same) {
        releaseLibrary();
    }
    return same;
}

void releaseLibrary() {
    ExtractionLibrary& library = State.Library;
    if (library.Handle != nullptr) {
        platform::FreeLibrary(library.Handle);
    }
    library = ExtractionLibrary{};
}

void discardStagedLibrary() {
    std::free(State.StagedImage);
    State.StagedImage = nullptr;
    if (State.StagedLibrary != nullptr) {
        platform::CloseHandle(State.StagedLibrary);
        State.StagedLibrary = nullptr;
    }
    if (State.StagingFolderHandle != nullptr) {
        platform::CloseHandle(State.StagingFolderHandle);
        State.StagingFolderHandle = nullptr;
    }
    if (State.LibraryImageStaged) {
        platform::DeleteFileW(State.StagedLibraryPath);
        State.LibraryImageStaged = 0;
    }
    if (State.StagingFolderMade) {
        platform::RemoveDirectoryW(State.StagingFolder);
        State.StagingFolderMade = 0;
    }
}
