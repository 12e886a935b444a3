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

const char16_t StagedLibraryFile[] = u"unpack.dll";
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

// Whether item, asked of the handle the run holds, is no link and stands directly in
// folder under name, on its volume: a name checked earlier could have come to mean
// another item, and Wine opens a Unix link's target even when told to open the link.
bool standsIn(const platform::ItemWhereabouts& item, const platform::ItemWhereabouts& folder,
              const char16_t* name, bool isFolder) {
    if ((item.Attributes & platform::FileAttributeReparsePoint) != 0 ||
        ((item.Attributes & platform::FileAttributeDirectory) != 0) != isFolder ||
        item.Volume != folder.Volume) {
        return false;
    }
    char16_t expected[platform::LongPathBufferSize] = {};
    std::size_t length = wideLength(folder.FinalPath, platform::LongPathBufferSize);
    return appendWide(expected, platform::LongPathBufferSize, folder.FinalPath) &&
           (length > 0 && folder.FinalPath[length - 1] == u'\\'
                ? 1
                : appendWide(expected, platform::LongPathBufferSize, u"\\")) &&
           appendWide(expected, platform::LongPathBufferSize, name) &&
           sameWide(expected, item.FinalPath, platform::LongPathBufferSize);
}

struct FolderContents {
    int Library;
    int Others;
};

void noteContent(const char16_t* name, int isFolder, void* context) {
    FolderContents* contents = static_cast<FolderContents*>(context);
    if (!isFolder && sameWide(name, StagedLibraryFile, platform::PathBufferSize)) {
        contents->Library = 1;
    } else {
        contents->Others = 1;
    }
}

// Removes the library from a dead run's folder, held as place, through a handle of its
// own; 1 when it is gone.
int removeDeadRunsLibrary(const char16_t* folder, const platform::ItemWhereabouts& place) {
    char16_t path[platform::PathBufferSize] = {};
    if (!appendWide(path, platform::PathBufferSize, folder) ||
        !appendWide(path, platform::PathBufferSize, u"\\") ||
        !appendWide(path, platform::PathBufferSize, StagedLibraryFile)) {
        return 0;
    }
    platform::Handle file = platform::OpenForRemovalW(path);
    if (file == platform::InvalidHandleValue) {
        return 0;
    }
    platform::ItemWhereabouts filePlace;
    int removed = platform::GetItemFinalPath(file, &filePlace) &&
                  standsIn(filePlace, place, StagedLibraryFile, false) &&
                  platform::RemoveOpenedItem(file);
    platform::CloseHandle(file);
    return removed;
}

struct Sweep {
    const char16_t* Temp;
    // Where the temporary folder is, asked when the first run's folder is found: 0 not
    // yet, 1 known, -1 it cannot be had (and nothing is removed).
    int TempKnown;
    platform::ItemWhereabouts TempPlace;
};

int knowTemporaryFolder(Sweep& sweep) {
    if (sweep.TempKnown == 0) {
        sweep.TempKnown = -1;
        platform::Handle temp = platform::OpenItemW(sweep.Temp, platform::LinkOpening::Target);
        if (temp != platform::InvalidHandleValue) {
            sweep.TempKnown = platform::GetItemFinalPath(temp, &sweep.TempPlace) ? 1 : -1;
            platform::CloseHandle(temp);
        }
    }
    return sweep.TempKnown == 1;
}

// A live run holds its folder and its library without delete sharing, so the open to
// remove either fails while it lives; a dead run's holds nothing, and goes with what is
// in it, whether the system removed its delete-on-close library with its handles or (the
// whole session killed, a power cut) did not. Every removal goes through a handle just
// checked to be the run's folder or file itself, never by a name, never through a link.
void removeIfDeadRunsFolder(const char16_t* name, int isFolder, void* context) {
    Sweep& sweep = *static_cast<Sweep*>(context);
    char16_t folder[platform::PathBufferSize] = {};
    if (!isFolder || !isStagingFolderName(name) ||
        !appendWide(folder, platform::PathBufferSize, sweep.Temp) ||
        !appendWide(folder, platform::PathBufferSize, name) || !knowTemporaryFolder(sweep)) {
        return;
    }
    // What it holds is read first: a folder held for removal cannot be listed. Anything
    // but the library, and it is not a run's folder as a run leaves it: it stays. What
    // comes into it after is found by its removal, which only an empty folder allows.
    FolderContents contents = {};
    if (!platform::listFolder(folder, noteContent, &contents) || contents.Others) {
        return;
    }
    platform::Handle held = platform::OpenForRemovalW(folder);
    if (held == platform::InvalidHandleValue) {
        return;
    }
    platform::ItemWhereabouts place;
    int removed = platform::GetItemFinalPath(held, &place) &&
                  standsIn(place, sweep.TempPlace, name, true) &&
                  (!contents.Library || removeDeadRunsLibrary(folder, place)) &&
                  platform::RemoveOpenedItem(held);
    platform::CloseHandle(held);
    if (removed) {
        logStep("a dead run's staging folder removed: ", folder);
    }
}

// A folder made new for this run, that only the administrators and the system
// may enter when the run is elevated, and only the player otherwise: no other
// program can swap the library in it between its writing and its loading.
int makeStagingFolder(LibraryStaging& staging) {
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
    Sweep sweep = {};
    sweep.Temp = temp;
    platform::listFolder(temp, removeIfDeadRunsFolder, &sweep);
    platform::FolderAccess access = elevated ? platform::FolderAccess::AdministratorsAndSystem
                                             : platform::FolderAccess::CurrentUser;
    for (int attempt = 0; attempt < StagingFolderTries; ++attempt) {
        char16_t* folder = staging.Folder;
        std::memcpy(folder, temp, sizeof temp);
        if (!drawStagingFolderName(folder, platform::PathBufferSize)) {
            logCause("no name could be drawn for the staging folder in ", temp);
            break;
        }
        if (!platform::CreatePrivateDirectoryW(folder, access)) {
            continue;
        }
        // Held without delete sharing, the folder cannot be renamed and another put
        // in its place between the library's writing and its loading, and no other
        // run's sweep can take it.
        platform::Handle held = platform::OpenForRemovalW(folder);
        if (held != platform::InvalidHandleValue) {
            staging.FolderHandle = held;
            return 1;
        }
        // Another run's sweep found it empty between its making and its holding, and
        // removes it: another name is drawn.
        platform::RemoveDirectoryW(folder);
    }
    logCause("no folder of the run's own can be made in ", temp);
    std::memset(staging.Folder, 0, sizeof staging.Folder);
    return 0;
}

int writeStagedFile(LibraryStaging& staging, const unsigned char* image) {
    char16_t* path = staging.LibraryPath;
    std::memcpy(path, staging.Folder, sizeof staging.Folder);
    if (!appendWide(path, platform::PathBufferSize, u"\\") ||
        !appendWide(path, platform::PathBufferSize, StagedLibraryFile)) {
        logCause("the staged library's path would pass 260 characters in ", staging.Folder);
        return 0;
    }
    platform::Handle file = platform::CreateFileW(path, platform::GenericWrite,
                                                  platform::FileShareNone, platform::CreateNew);
    if (file == platform::InvalidHandleValue) {
        logCause("the library cannot be written to ", path);
        return 0;
    }
    staging.ImageStaged = 1;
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
int holdStagedFile(LibraryStaging& staging, const unsigned char* image) {
    platform::Handle held = platform::CreateFileFlagsW(
        staging.LibraryPath, platform::GenericRead | platform::AccessDelete,
        platform::FileShareRead, platform::OpenExisting, platform::FileFlagDeleteOnClose);
    unsigned char* block = nullptr;
    int same = held != platform::InvalidHandleValue;
    if (same) {
        staging.Library = held;
        block = static_cast<unsigned char*>(std::malloc(ReadBackBlock));
        same = block != nullptr;
    }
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
        logCause("the staged library ", staging.LibraryPath,
                 " cannot be held, or is not what was written");
    }
    return same;
}

template <typename Function> void bindEntry(Function& entry, const char* name) {
    entry = reinterpret_cast<Function>(platform::GetProcAddress(State.Library.Handle, name));
}

} // namespace

StagingResult stageLibrary(LibraryStaging& staging) {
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
    if (!makeStagingFolder(staging) || !writeStagedFile(staging, image.Bytes) ||
        !holdStagedFile(staging, image.Bytes)) {
        return StagingResult::Failed;
    }
    staging.Image = image.Bytes;
    image.Bytes = nullptr;
    platform::markPhase(platform::Phase::LibraryStaged);
    return StagingResult::Staged;
}

int bindLibrary(const char16_t* path) {
    ExtractionLibrary& library = State.Library;
    library.Handle = platform::LoadLibraryExW(path);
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

int checkLoadedLibrary(LibraryStaging& staging) {
    int same =
        staging.Image != nullptr && State.Library.Handle != nullptr &&
        compareMappedImage(staging.Image, LibraryImageSize,
                           platform::ModuleImage(State.Library.Handle)) == ImageMatch::Matches;
    std::free(staging.Image);
    staging.Image = nullptr;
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

void discardStagedLibrary(LibraryStaging& staging) {
    std::free(staging.Image);
    staging.Image = nullptr;
    if (staging.Library != nullptr) {
        platform::CloseHandle(staging.Library);
        staging.Library = nullptr;
    }
    // A file written but never held did not go with a handle.
    if (staging.ImageStaged) {
        platform::DeleteFileW(staging.LibraryPath);
        staging.ImageStaged = 0;
    }
    // Through the handle that held it since its making: the folder removed is this
    // run's own, whatever has become of its name.
    if (staging.FolderHandle != nullptr) {
        platform::RemoveOpenedItem(staging.FolderHandle);
        platform::CloseHandle(staging.FolderHandle);
        staging.FolderHandle = nullptr;
    }
}
