/*
 * Puts the Win32 file calls behind functions that take char16_t text, fixed-width integers and
 * opaque handles. The opening functions hand out a handle, or InvalidHandleValue on failure, which
 * the reading, writing, timing, identity and removal functions then take; none of them closes it,
 * so that stays with the caller. Yes-or-no results come back as 1 or 0, transfers as the number of
 * bytes moved. No changing state is kept between calls. The :: in front of a system call matters,
 * since the wrapper of the same name would hide it.
 */
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// Both types are 16-bit code units on Windows, so the pointer is only reinterpreted: nothing is
// copied, and the result lives as long as the caller's text.
const wchar_t* wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

} // namespace

// Failed opens yield this value and not null, so a null check would miss them.
const Handle InvalidHandleValue = INVALID_HANDLE_VALUE;

Handle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition) {
    return ::CreateFileW(wide(path), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

// Sharing is 0, so nobody else can open the new file until this handle is closed.
Handle CreateNewFileW(const char16_t* path, std::uint32_t attributes) {
    // A link at the name is the name's own: CREATE_NEW finds it there and fails,
    // instead of making the file wherever the link points.
    return ::CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         attributes | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr);
}

// A zero time means "leave this one as it is": it is passed on as a null pointer. Each value is
// split into halves, so 0x01D0000012345678 becomes low 0x12345678 and high 0x01D00000.
int SetFileTime(Handle file, std::uint64_t creation, std::uint64_t access, std::uint64_t write) {
    FILETIME times[3] = {};
    const std::uint64_t values[3] = {creation, access, write};
    for (int i = 0; i < 3; ++i) {
        times[i].dwLowDateTime = static_cast<DWORD>(values[i]);
        times[i].dwHighDateTime = static_cast<DWORD>(values[i] >> 32);
    }
    return ::SetFileTime(static_cast<HANDLE>(file), creation != 0 ? &times[0] : nullptr,
                         access != 0 ? &times[1] : nullptr, write != 0 ? &times[2] : nullptr)
               ? 1
               : 0;
}

Handle CreateFileFlagsW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t flags) {
    return ::CreateFileW(wide(path), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Volume and index together tell whether two open handles refer to the same file, whatever paths
// they were opened by. On failure the caller's structure is left untouched.
int GetFileIdentity(Handle file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!::GetFileInformationByHandle(static_cast<HANDLE>(file), &information)) {
        return 0;
    }
    identity->Volume = information.dwVolumeSerialNumber;
    identity->Index =
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return 1;
}

// Returns 0 for a failed read as well as at the end of the file; a count below size is possible
// near the end.
std::size_t ReadFileAt(Handle file, std::uint64_t offset, void* buffer, std::size_t size) {
    // The offset travels with the request, so two threads reading one handle never
    // move each other's position.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(static_cast<HANDLE>(file), buffer, static_cast<DWORD>(size), &read, &at)) {
        return 0;
    }
    return read;
}

std::size_t WriteFile(Handle file, const void* buffer, std::size_t size) {
    // A full disk can take part of a write before it fails: only what the call
    // reports as written counts.
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    // Of 10 bytes, a call that takes 6 leaves the next one to start at byte 6 and ask for 4. A
    // call that succeeds with nothing written also ends the loop, which would otherwise spin
    // forever.
    while (done < size) {
        DWORD written = 0;
        if (!::WriteFile(static_cast<HANDLE>(file), bytes + done, static_cast<DWORD>(size - done),
                         &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    return done;
}

std::size_t WriteFileAt(Handle file, std::uint64_t offset, const void* buffer, std::size_t size) {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // The position is worked out anew each round: with a fixed offset, the rest after a
        // partial write would land on top of the part already written.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD written = 0;
        if (!::WriteFile(static_cast<HANDLE>(file), bytes + done, static_cast<DWORD>(size - done),
                         &written, &at) ||
            written == 0) {
            break;
        }
        done += written;
    }
    return done;
}

int FlushFileBuffers(Handle file) {
    return ::FlushFileBuffers(static_cast<HANDLE>(file)) ? 1 : 0;
}

int GetFileSizeEx(Handle file, std::uint64_t* size) {
    LARGE_INTEGER value = {};
    if (!::GetFileSizeEx(static_cast<HANDLE>(file), &value)) {
        return 0;
    }
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return 1;
}

unsigned GetTempPathW(unsigned size, char16_t* buffer) {
    return ::GetTempPathW(size, reinterpret_cast<wchar_t*>(buffer));
}

// Follows the result convention of GetTempPathW: the length without the terminator when the text
// fits, the size needed including it when it does not, and 0 on failure. Whether the folder exists
// is not checked.
unsigned GetSystemTempPathW(unsigned size, char16_t* buffer) {
    wchar_t folder[PathBufferSize] = {};
    const wchar_t tail[] = L"\\Temp\\";
    unsigned length = ::GetSystemWindowsDirectoryW(folder, PathBufferSize);
    unsigned tailLength = sizeof tail / sizeof tail[0] - 1;
    if (length == 0 || length + tailLength >= PathBufferSize) {
        return 0;
    }
    // With C:\Windows the length is 10 and the tail 6, so 17 units are needed: a size of 16
    // returns 17 and leaves the buffer alone, a size of 17 fills it and returns 16.
    if (length + tailLength + 1 > size) {
        return length + tailLength + 1;
    }
    lstrcpyW(reinterpret_cast<wchar_t*>(buffer), folder);
    lstrcatW(reinterpret_cast<wchar_t*>(buffer), tail);
    return length + tailLength;
}

int DeleteFileW(const char16_t* path) {
    return ::DeleteFileW(wide(path)) ? 1 : 0;
}

// With no flags the move fails if the target exists, and a file is not copied across to another
// volume.
int MoveFileW(const char16_t* from, const char16_t* to) {
    return ::MoveFileExW(wide(from), wide(to), 0) ? 1 : 0;
}

int MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags) {
    return ::MoveFileExW(wide(from), wide(to), flags) ? 1 : 0;
}

int CreateDirectoryW(const char16_t* path) {
    return ::CreateDirectoryW(wide(path), nullptr) ? 1 : 0;
}

int RemoveDirectoryW(const char16_t* path) {
    return ::RemoveDirectoryW(wide(path)) ? 1 : 0;
}

std::uint32_t GetFileAttributesW(const char16_t* path) {
    return ::GetFileAttributesW(wide(path));
}

int SetFileAttributesW(const char16_t* path, std::uint32_t attributes) {
    return ::SetFileAttributesW(wide(path), attributes) ? 1 : 0;
}

int listFolder(const char16_t* folder,
               void (*found)(const char16_t* name, int isFolder, void* context), void* context) {
    wchar_t pattern[LongPathBufferSize] = {};
    int length = lstrlenW(wide(folder));
    // The 3 are the backslash, the asterisk and the terminator.
    if (length + 3 > static_cast<int>(LongPathBufferSize)) {
        return 0;
    }
    lstrcpyW(pattern, wide(folder));
    lstrcatW(pattern, L"\\*");
    WIN32_FIND_DATAW item;
    HANDLE search = ::FindFirstFileW(pattern, &item);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        bool isFolder = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The folder's entries for itself and its parent are held back, so a caller that recurses
        // does not loop or climb out. The name passed to found lives in item and is overwritten by
        // the next entry; a callback must copy what it keeps.
        if (!isFolder ||
            (lstrcmpW(item.cFileName, L".") != 0 && lstrcmpW(item.cFileName, L"..") != 0)) {
            found(reinterpret_cast<const char16_t*>(item.cFileName), isFolder ? 1 : 0, context);
        }
    } while (::FindNextFileW(search, &item));
    ::FindClose(search);
    return 1;
}

unsigned GetShortPathNameW(const char16_t* path, char16_t* shortPath, unsigned size) {
    return ::GetShortPathNameW(wide(path), reinterpret_cast<wchar_t*>(shortPath), size);
}

// Gives the last component as the folder stores it, so its case may differ from the path's. The
// name buffer must have room for MAX_PATH units.
int GetStoredNameW(const char16_t* path, char16_t* name) {
    // FindFirstFileW takes these as wildcards in the last component: a name holding one
    // is no entry's.
    const char16_t* last = path;
    for (const char16_t* c = path; *c != u'\0'; ++c) {
        last = *c == u'\\' ? c + 1 : last;
    }
    for (const char16_t* c = last; *c != u'\0'; ++c) {
        if (*c == u'*' || *c == u'?' || *c == u'<' || *c == u'>' || *c == u'"') {
            return 0;
        }
    }
    WIN32_FIND_DATAW item;
    HANDLE search = ::FindFirstFileW(wide(path), &item);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ::FindClose(search);
    item.cFileName[MAX_PATH - 1] = L'\0';
    lstrcpyW(reinterpret_cast<wchar_t*>(name), item.cFileName);
    return name[0] != u'\0';
}

unsigned GetFullPathNameW(const char16_t* path, char16_t* fullPath, unsigned size) {
    return ::GetFullPathNameW(wide(path), size, reinterpret_cast<wchar_t*>(fullPath), nullptr);
}

// Backup semantics are what let a folder be opened at all. Delete sharing is left out, so the item
// cannot be deleted or renamed while the handle is open.
Handle OpenItemW(const char16_t* path, LinkOpening opening) {
    // Reading is what makes the handle take part in share checks: without it a
    // handle denies nobody delete access.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                  (opening == LinkOpening::Itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return ::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
}

// Asks for DELETE access, which RemoveOpenedItem needs on its handle. A link is opened itself, so
// its target is not what gets removed.
Handle OpenForRemovalW(const char16_t* path) {
    return ::CreateFileW(wide(path), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Acts on the opened item and not on a path looked up again. The item is only marked here and goes
// once its handles are closed; a folder that still has contents is refused.
int RemoveOpenedItem(Handle item) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(static_cast<HANDLE>(item), FileDispositionInfo,
                                        &disposition, sizeof disposition)
               ? 1
               : 0;
}

// Compares code units without regard to locale; -1 means the text ends at its terminator. A failed
// comparison counts as different.
int SameTextOrdinal(const char16_t* a, const char16_t* b, int ignoreCase) {
    return ::CompareStringOrdinal(wide(a), -1, wide(b), -1, ignoreCase ? TRUE : FALSE) == CSTR_EQUAL
               ? 1
               : 0;
}

int GetItemFinalPath(Handle item, ItemWhereabouts* whereabouts) {
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!::GetFileInformationByHandle(static_cast<HANDLE>(item), &information) ||
        !GetItemName(item, whereabouts->FinalPath)) {
        return 0;
    }
    whereabouts->Attributes = information.dwFileAttributes;
    whereabouts->Volume = information.dwVolumeSerialNumber;
    return 1;
}

// The free bytes are those available to the calling user, which a quota can make fewer than the
// volume's. Both results are written only after every call has succeeded; 8 sectors of 512 bytes
// give a cluster size of 4096.
int GetDiskSpaceW(const char16_t* folder, std::uint64_t* freeBytes, std::uint32_t* clusterSize) {
    ULARGE_INTEGER available = {};
    if (!::GetDiskFreeSpaceExW(wide(folder), &available, nullptr, nullptr)) {
        return 0;
    }
    // The cluster size is the volume root's; a folder path is not accepted there.
    wchar_t root[PathBufferSize] = {};
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (!::GetVolumePathNameW(wide(folder), root, PathBufferSize) ||
        !::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        return 0;
    }
    *freeBytes = available.QuadPart;
    *clusterSize = sectorsPerCluster * bytesPerSector;
    return 1;
}

} // namespace platform
