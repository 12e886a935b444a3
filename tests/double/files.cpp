/*
 * Carries out the Windows file calls on a POSIX host: hostPath turns a wide path into a UTF-8 host
 * path, the call works on real host files, and the result follows Windows' conventions for
 * handles, sizes and attributes. The PlatformDouble behind fake() supplies scripted failures and
 * keeps a record of what was done, while internals() owns the objects behind the handles. Paths
 * are the shared key: an open that holds an item enters its path in HeldPaths or HeldItems, and
 * later deletes, moves and removal opens consult these before touching the host.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

// The kind is not checked, so the handle must be one that stands for a FakeFile, and not
// InvalidHandleValue.
FakeFile* asFile(platform::Handle handle) {
    return static_cast<FakeFile*>(handle);
}

constexpr std::uint32_t ErrorDiskFull = 112;

// How many of `size` bytes at `offset` fit in the file: on a full disk, none past its end.
std::size_t fitting(int descriptor, std::uint64_t offset, std::size_t size) {
    // Overwriting bytes the file already has needs no new room, so that part still fits. With 100
    // bytes in the file, 20 bytes at offset 90 give 10, and at offset 100 they give 0. A file that
    // cannot be measured is not limited.
    struct stat info = {};
    if (!fake().DiskFull || fstat(descriptor, &info) != 0) {
        return size;
    }
    std::uint64_t end = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t room = offset < end ? end - offset : 0;
    return room < size ? static_cast<std::size_t>(room) : size;
}

// True for a path the test locked and for one that an open handle holds; callers treat both as a
// sharing violation.
bool locked(const std::string& path) {
    return fake().LockedPaths.count(path) != 0 || fake().HeldPaths.count(path) != 0;
}

// HeldItems counts the opens of a path, so an item opened twice stays held until both are given
// back.
bool held(const std::string& path) {
    auto found = fake().HeldItems.find(path);
    return found != fake().HeldItems.end() && found->second > 0;
}

// The final path of an item opened itself: its folder's path with every link
// resolved, and its own name, unless the test names another.
std::string finalHostPath(const std::string& path) {
    // A path named by the test wins before the host is asked, so a test can claim a place that no
    // real link leads to.
    auto named = fake().FinalPaths.find(path);
    if (named != fake().FinalPaths.end()) {
        return named->second;
    }
    // The last name is kept as it stands, so a link there is reported as itself. If /tmp/link
    // leads to /srv/data, then /tmp/link/file gives /srv/data/file. An item directly under the
    // root has the folder "/", not an empty one.
    std::size_t slash = path.find_last_of('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX] = {};
    // An empty result means the place is unknown: the path has no folder part, or its folder
    // cannot be resolved. GetItemFinalPath turns that into a failure.
    if (slash == std::string::npos || realpath(folder.c_str(), resolved) == nullptr) {
        return "";
    }
    std::string result = resolved;
    // The remainder begins with its own slash, so a root folder is dropped here to avoid "//name".
    return (result == "/" ? "" : result) + path.substr(slash);
}

} // namespace

// Turns a Windows path in UTF-16 into a host path in UTF-8, with backslashes as slashes. It
// changes spelling only and does not look at the disk, so the result can serve as the key in the
// double's path sets.
std::string hostPath(const char16_t* path) {
    std::string out;
    // The \\?\ prefix only lifts Windows' path limit; it names the same item.
    const std::u16string text(path);
    std::size_t from = 0;
    // The network form is tested first because it also begins with the shorter prefix.
    // \\?\UNC\srv\share becomes //srv/share, its 8 prefix characters replaced by the two slashes.
    if (text.rfind(u"\\\\?\\UNC\\", 0) == 0) {
        out = "//";
        from = 8;
    } else if (text.rfind(u"\\\\?\\", 0) == 0) {
        from = 4;
    }
    for (std::size_t i = from; path[i] != u'\0'; ++i) {
        char32_t c = path[i];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. Reading path[i + 1] stays in bounds, since at worst it is the
        // terminator. A lone surrogate fails the test and is encoded by the three-byte branch
        // below.
        if (c >= 0xD800 && c < 0xDC00 && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
        }
        if (c == u'\\') {
            out += '/';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+0422 gives 0xC0 | 0x10 = D0, then 0x80 | 0x22 = A2.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The way back from hostPath's UTF-8 to UTF-16, without turning slashes. Input is taken to be
// well-formed: continuation bytes are masked but not checked.
std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t code = c;
        // The lead byte tells how many bytes follow, and the mask below keeps its payload bits:
        // 0x1F for one more byte, 0x0F for two, 0x07 for three. D0 A2 gives 0x10, then 0x10 << 6 |
        // 0x22 = 0x0422.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0) {
            code = c & (0x3F >> extra);
        }
        // The size test keeps a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < text.size(); ++k) {
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += 1 + extra;
        if (code >= 0x10000) {
            // Beyond 16 bits the code point is split into a surrogate pair: 0x1F600 less 0x10000
            // is 0xF600, whose upper bits give D83D and lower ten bits DE00.
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

namespace platform {

// Opens that fail give this value and not null, as on Windows, so callers must compare with it.
const Handle InvalidHandleValue = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));

// Logs the open, applies the failures the test has set, then opens the host file with matching
// POSIX flags. Sharing is noted in the log but not enforced here; CreateFileFlagsW is what turns
// it into a hold.
Handle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    // Append access counts as appending only without general write access; with both, the handle
    // writes at its position like an ordinary one.
    bool appending = (access & FileAppendData) != 0 && (access & GenericWrite) == 0;
    bool writing = (access & GenericWrite) != 0 || appending;
    d.log(std::string("CreateFileW ") + host + (writing ? " for writing" : "") +
          (appending ? " appending" : "") +
          (share == FileShareRead   ? " sharing reads"
           : share == FileShareNone ? " unshared"
                                    : "") +
          (disposition == CreateNew ? " new" : ""));
    // Refusals concern opens for writing alone; a locked, running or read-only file can still be
    // opened for reading.
    if (writing && (d.FailWriteOpenOf == host || locked(host) || d.RunningImages.count(host) ||
                    d.ReadOnlyPaths.count(host))) {
        return InvalidHandleValue;
    }
    struct stat there = {};
    // On a full disk a file that is not there cannot be made, but one that exists may still be
    // opened or emptied.
    if (d.DiskFull && disposition != OpenExisting && stat(host.c_str(), &there) != 0) {
        d.LastError = ErrorDiskFull;
        return InvalidHandleValue;
    }
    int flags = !writing ? O_RDONLY : (access & GenericRead) != 0 ? O_RDWR : O_WRONLY;
    if (appending) {
        flags |= O_APPEND;
    }
    // O_EXCL makes a new file fail where the name is taken. A disposition that is neither of these
    // two adds no flag, so the file must exist already.
    if (disposition == CreateNew) {
        flags |= O_CREAT | O_EXCL;
    } else if (disposition == CreateAlways) {
        flags |= O_CREAT | O_TRUNC;
    }
    int descriptor = open(host.c_str(), flags, 0644);
    if (descriptor < 0) {
        return InvalidHandleValue;
    }
    // The list owns the object and the caller gets a bare pointer. Since the list holds
    // unique_ptrs, that pointer stays valid when the list grows.
    internals().Files.push_back(std::make_unique<FakeFile>());
    FakeFile* file = internals().Files.back().get();
    file->Descriptor = descriptor;
    file->Path = host;
    return file;
}

// Makes a file that must not exist yet and keeps the attributes asked for in the double's record;
// the host file itself gets ordinary permissions.
Handle CreateNewFileW(const char16_t* path, std::uint32_t attributes) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    d.log("CreateNewFileW " + host);
    if (d.FailWriteOpenOf == host || locked(host)) {
        return InvalidHandleValue;
    }
    if (d.DiskFull) {
        d.LastError = ErrorDiskFull;
        return InvalidHandleValue;
    }
    // O_EXCL refuses a link at the name too, dangling or not.
    int descriptor = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
        return InvalidHandleValue;
    }
    {
        // Write sizes start afresh, so that what a test reads belongs to this file and not to an
        // earlier one at the same path.
        std::lock_guard<std::mutex> lock(d.Mutex);
        d.Attributes[host] = attributes;
        d.WriteSizes[host].clear();
    }
    internals().Files.push_back(std::make_unique<FakeFile>());
    FakeFile* file = internals().Files.back().get();
    file->Descriptor = descriptor;
    file->Path = host;
    return file;
}

// The three times are only recorded under the file's path; the host file keeps its own.
int SetFileTime(Handle handle, std::uint64_t creation, std::uint64_t access, std::uint64_t write) {
    PlatformDouble& d = fake();
    FakeFile* file = asFile(handle);
    d.log("SetFileTime " + file->Path);
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Times[file->Path] = {creation, access, write};
    return 1;
}

Handle CreateFileFlagsW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t flags) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    // Without backup semantics this is an ordinary file open, with the extra flags kept on the
    // handle. With it, the path must be a folder, as on Windows, where a folder handle needs that
    // flag.
    if ((flags & FileFlagBackupSemantics) == 0) {
        Handle handle = CreateFileW(path, access, share, disposition);
        if (handle != InvalidHandleValue) {
            FakeFile* file = asFile(handle);
            file->DeleteOnClose = (flags & FileFlagDeleteOnClose) != 0;
            // A handle that does not share deletion holds its path: from here on locked() is true
            // for it, which refuses deletes, moves and further opens for writing.
            file->Held = (share & FileShareDelete) == 0;
            if (file->Held) {
                d.HeldPaths.insert(host);
            }
        }
        return handle;
    }
    d.log("CreateFileFlagsW folder " + host);
    // O_DIRECTORY makes the open fail on anything but a folder.
    int descriptor = open(host.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) {
        return InvalidHandleValue;
    }
    internals().Files.push_back(std::make_unique<FakeFile>());
    FakeFile* file = internals().Files.back().get();
    file->Descriptor = descriptor;
    file->Path = host;
    file->Held = (share & FileShareDelete) == 0;
    if (file->Held) {
        d.HeldPaths.insert(host);
    }
    return file;
}

int GetFileIdentity(Handle handle, FileIdentity* identity) {
    struct stat info = {};
    if (fstat(asFile(handle)->Descriptor, &info) != 0) {
        return 0;
    }
    // Device and inode stand for Windows' volume serial and file index, so two names of one file
    // compare equal and a replaced file does not pass for the old one while both exist.
    identity->Volume = static_cast<std::uint32_t>(info.st_dev);
    identity->Index = static_cast<std::uint64_t>(info.st_ino);
    return 1;
}

std::size_t ReadFileAt(Handle handle, std::uint64_t offset, void* buffer, std::size_t size) {
    // The hook runs before the bytes are fetched, so a test can alter the file between two reads.
    if (fake().BeforeRead) {
        fake().BeforeRead(asFile(handle)->Path, offset);
    }
    ssize_t read = pread(asFile(handle)->Descriptor, buffer, size, static_cast<off_t>(offset));
    // A failed read gives 0, the same as a read at the end of the file; callers cannot tell them
    // apart here.
    return read < 0 ? 0 : static_cast<std::size_t>(read);
}

// Writes at the handle's position and may write less than asked. The bytes are cut first by
// WriteLimit, then by what a full disk has room for.
std::size_t WriteFile(Handle handle, const void* buffer, std::size_t size) {
    FakeFile* file = asFile(handle);
    // The limit counts per handle. With a limit of 100 and 90 bytes written, a write of 20 puts
    // down 10 and returns 10, and the next one returns 0.
    std::size_t room = fake().WriteLimit - file->Written;
    std::size_t allowed = size < room ? size : room;
    // An appending handle writes at the file's end whatever its position.
    off_t at = (fcntl(file->Descriptor, F_GETFL) & O_APPEND) != 0
                   ? lseek(file->Descriptor, 0, SEEK_END)
                   : lseek(file->Descriptor, 0, SEEK_CUR);
    allowed = fitting(file->Descriptor, at < 0 ? 0 : static_cast<std::uint64_t>(at), allowed);
    // Nothing fits on the full disk, so the call fails with the error code set. A write of zero
    // bytes is no failure and goes on.
    if (allowed == 0 && size != 0 && fake().DiskFull) {
        fake().LastError = ErrorDiskFull;
        return 0;
    }
    ssize_t written = write(file->Descriptor, buffer, allowed);
    if (written < 0) {
        return 0;
    }
    file->Written += static_cast<std::size_t>(written);
    // The size that reached the file is recorded, not the size asked for, so a test sees the short
    // writes too.
    std::lock_guard<std::mutex> lock(fake().Mutex);
    fake().WriteSizes[file->Path].push_back(static_cast<std::size_t>(written));
    return static_cast<std::size_t>(written);
}

// Writes at a given offset and leaves the handle's position alone. Neither WriteLimit nor
// WriteSizes applies here; a full disk does.
std::size_t WriteFileAt(Handle handle, std::uint64_t offset, const void* buffer, std::size_t size) {
    FakeFile* file = asFile(handle);
    fake().log("WriteFileAt " + file->Path + " " + std::to_string(offset));
    std::size_t allowed = fitting(file->Descriptor, offset, size);
    // Room of zero for a non-empty write can come only from a full disk, as fitting() otherwise
    // returns the size unchanged.
    if (allowed == 0 && size != 0) {
        fake().LastError = ErrorDiskFull;
        return 0;
    }
    ssize_t written = pwrite(file->Descriptor, buffer, allowed, static_cast<off_t>(offset));
    return written < 0 ? 0 : static_cast<std::size_t>(written);
}

// Nothing is flushed; the log entry lets a test see where in the order of calls the flush came.
int FlushFileBuffers(Handle) {
    fake().log("FlushFileBuffers");
    return 1;
}

int GetFileSizeEx(Handle handle, std::uint64_t* size) {
    struct stat info = {};
    if (fstat(asFile(handle)->Descriptor, &info) != 0) {
        return 0;
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    return 1;
}

unsigned GetTempPathW(unsigned size, char16_t* buffer) {
    PlatformDouble& d = fake();
    std::u16string temp = utf16(d.TempPath);
    // A result set by the test is returned with the buffer untouched, to play a failure or an
    // overlong path.
    if (d.TempPathResult != 0) {
        return d.TempPathResult;
    }
    // Windows' two meanings of the result: too small a buffer gives the size needed with the
    // terminator, success gives the length without it. A path of 5 characters returns 6 for a
    // buffer of 5, and 5 for a buffer of 6.
    if (temp.size() + 1 > size) {
        return static_cast<unsigned>(temp.size() + 1);
    }
    std::memcpy(buffer, temp.c_str(), (temp.size() + 1) * sizeof(char16_t));
    return static_cast<unsigned>(temp.size());
}

unsigned GetSystemTempPathW(unsigned size, char16_t* buffer) {
    PlatformDouble& d = fake();
    d.log("GetSystemTempPathW");
    // With no system folder set, the answer is the user's one, including any result the test
    // forces there.
    if (d.SystemTempPath.empty()) {
        return GetTempPathW(size, buffer);
    }
    std::u16string temp = utf16(d.SystemTempPath);
    if (temp.size() + 1 > size) {
        return static_cast<unsigned>(temp.size() + 1);
    }
    std::memcpy(buffer, temp.c_str(), (temp.size() + 1) * sizeof(char16_t));
    return static_cast<unsigned>(temp.size());
}

int DeleteFileW(const char16_t* path) {
    std::string host = hostPath(path);
    fake().log("DeleteFileW " + host);
    // The host would unlink an open file without complaint, so the holds must be checked first to
    // give Windows' refusal.
    return !locked(host) && !held(host) && unlink(host.c_str()) == 0;
}

int MoveFileW(const char16_t* from, const char16_t* to) {
    std::string source = hostPath(from);
    std::string target = hostPath(to);
    fake().log("MoveFileW " + source + " " + target);
    struct stat info = {};
    // The target is looked for because rename would silently replace a file there, while this call
    // must fail.
    if (locked(source) || held(source) || stat(target.c_str(), &info) == 0) {
        return 0;
    }
    return rename(source.c_str(), target.c_str()) == 0;
}

int MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags) {
    PlatformDouble& d = fake();
    std::string source = hostPath(from);
    std::string target = hostPath(to);
    d.log("MoveFileExW " + source + " " + target +
          ((flags & MoveFileReplaceExisting) != 0 ? " replacing" : ""));
    struct stat info = {};
    bool targetExists = stat(target.c_str(), &info) == 0;
    // Either end can make the move fail. An existing target needs the replace flag, and a folder
    // is never replaced, even with it. The mode is read only when stat succeeded.
    if (locked(source) || locked(target) || d.FailMovesAt.count(source) != 0 ||
        d.FailMovesAt.count(target) != 0 ||
        (targetExists && ((flags & MoveFileReplaceExisting) == 0 || S_ISDIR(info.st_mode)))) {
        return 0;
    }
    return rename(source.c_str(), target.c_str()) == 0;
}

int CreateDirectoryW(const char16_t* path) {
    std::string host = hostPath(path);
    fake().log("CreateDirectoryW " + host);
    return mkdir(host.c_str(), 0755) == 0;
}

int RemoveDirectoryW(const char16_t* path) {
    std::string host = hostPath(path);
    fake().log("RemoveDirectoryW " + host);
    // rmdir refuses a folder that still holds something, which matches Windows.
    return !held(host) && !locked(host) && rmdir(host.c_str()) == 0;
}

std::uint32_t GetFileAttributesW(const char16_t* path) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    // Virtual folders exist in the double alone, so they are answered before the host is asked.
    if (d.VirtualFolders.count(host) != 0) {
        return FileAttributeDirectory;
    }
    struct stat info = {};
    // stat follows links: a link reports what it leads to, and a dangling one counts as absent.
    if (stat(host.c_str(), &info) != 0) {
        return InvalidFileAttributes;
    }
    if (S_ISDIR(info.st_mode)) {
        return FileAttributeDirectory;
    }
    return d.ReadOnlyPaths.count(host) != 0 ? FileAttributeReadOnly : FileAttributeNormal;
}

int SetFileAttributesW(const char16_t* path, std::uint32_t attributes) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    d.log("SetFileAttributesW " + host +
          ((attributes & FileAttributeReadOnly) != 0 ? " read-only" : ""));
    // Read-only is kept as membership in ReadOnlyPaths, which CreateFileW consults for writing;
    // host permissions stay as they are. Whether the path exists is not checked.
    if ((attributes & FileAttributeReadOnly) != 0) {
        d.ReadOnlyPaths.insert(host);
    } else {
        d.ReadOnlyPaths.erase(host);
    }
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Attributes[host] = attributes;
    return 1;
}

int listFolder(const char16_t* folder,
               void (*found)(const char16_t* name, int isFolder, void* context), void* context) {
    std::string host = hostPath(folder);
    // As on Windows and under Wine: the search's open shares no deletion, so it fails on
    // a folder that a handle with delete access holds.
    for (const auto& item : internals().Items) {
        if (item->ForRemoval && !item->Closed && item->Path == host) {
            return 0;
        }
    }
    DIR* directory = opendir(host.c_str());
    if (directory == nullptr) {
        return 0;
    }
    // Names are gathered and the folder closed before the first callback, so a callback may remove
    // or add entries without disturbing the listing. Entries that stat cannot reach, such as
    // dangling links, are left out.
    std::vector<std::pair<std::string, int>> names;
    while (dirent* item = readdir(directory)) {
        struct stat info = {};
        std::string name = item->d_name;
        if (name != "." && name != ".." && stat((host + "/" + name).c_str(), &info) == 0) {
            names.emplace_back(name, S_ISDIR(info.st_mode) ? 1 : 0);
        }
    }
    closedir(directory);
    for (const auto& [name, isFolder] : names) {
        // The name is a temporary that lives for this call only; a callback that needs it later
        // must copy it.
        found(utf16(name).c_str(), isFolder, context);
    }
    return 1;
}

unsigned GetShortPathNameW(const char16_t* path, char16_t* shortPath, unsigned size) {
    PlatformDouble& d = fake();
    d.log("GetShortPathNameW");
    // The path is looked up exactly as spelled, case included; one the test has not given a short
    // form returns 0.
    auto found = d.ShortPathsWide.find(path);
    if (found == d.ShortPathsWide.end()) {
        return 0;
    }
    const std::u16string& name = found->second;
    // Equality is already too small, since the terminator needs a place as well.
    if (name.size() >= size) {
        return static_cast<unsigned>(name.size() + 1);
    }
    std::memcpy(shortPath, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return static_cast<unsigned>(name.size());
}

} // namespace platform

namespace {

// A wide path's components, split at its backslashes; empty ones (a root's) kept.
std::vector<std::u16string> componentsOf(std::u16string path) {
    // Forward slashes are turned first, so paths that come from the host's form split the same
    // way.
    for (char16_t& c : path) {
        c = c == u'/' ? u'\\' : c;
    }
    std::vector<std::u16string> parts;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // The end of the text closes the last component. C:\a\b gives "C:", "a" and "b"; a
        // trailing backslash gives an empty last one. Even an empty path gives one component, so
        // callers may take the last without checking.
        if (i == path.size() || path[i] == u'\\') {
            parts.push_back(path.substr(at, i - at));
            at = i + 1;
        }
    }
    return parts;
}

// Compares without regard to case, as Windows does with file names.
bool sameName(const std::u16string& a, const std::u16string& b) {
    return platform::SameTextOrdinal(a.c_str(), b.c_str(), 1) != 0;
}

// Whether the first components of a known path are those asked for, the last one by its
// long or (in known's short form) its short name; gives known's spelling of it.
bool storedIn(const std::vector<std::u16string>& asked, const std::vector<std::u16string>& known,
              const std::vector<std::u16string>& knownShort, std::u16string* stored) {
    // A known path may be longer than the one asked for, as its parent folders are known through
    // it.
    if (known.size() < asked.size()) {
        return false;
    }
    std::size_t last = asked.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        if (!sameName(asked[i], known[i])) {
            return false;
        }
    }
    // Only the last component may be a short name; those before it must match in their long form.
    // Asked for C:\PROGRA~1, with C:\Program Files\Game known by the short form C:\PROGRA~1\Game,
    // it gives "Program Files". The two forms must have equally many components, or the positions
    // would not correspond.
    if (!sameName(asked[last], known[last]) &&
        (knownShort.size() != known.size() || !sameName(asked[last], knownShort[last]))) {
        return false;
    }
    *stored = known[last];
    return true;
}

} // namespace

namespace platform {

// The stored spelling of a virtual folder's components, a short name's long one, or a
// host entry matched without regard to case, as Windows matches names.
int GetStoredNameW(const char16_t* path, char16_t* name) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    d.log("GetStoredNameW " + host);
    std::vector<std::u16string> asked = componentsOf(path);
    const std::u16string& last = asked.back();
    // An empty name (a trailing separator) has nothing to look up, and the listed characters
    // cannot occur in a Windows name; some of them would make it a search pattern.
    if (last.empty() || last.find_first_of(u"*?<>\"") != std::u16string::npos) {
        return 0;
    }
    std::u16string stored;
    bool found = false;
    for (const std::string& folder : d.VirtualFolders) {
        // Testing found first keeps the first match: storedIn is not called again and cannot
        // overwrite the spelling.
        found = found || storedIn(asked, componentsOf(utf16(folder)), {}, &stored);
    }
    for (const auto& [longPath, shortPath] : d.ShortPathsWide) {
        found = found || storedIn(asked, componentsOf(longPath), componentsOf(shortPath), &stored);
    }
    std::size_t slash = host.find_last_of('/');
    // The folder to search on the host: the current one when the path has no slash, and the root
    // itself when its sole slash comes first.
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : host.substr(0, slash);
    // The host is searched last, and not opened at all when a virtual folder or a short path has
    // already answered.
    if (DIR* directory = found ? nullptr : opendir(folder.c_str())) {
        while (dirent* item = readdir(directory)) {
            if (!found && sameName(utf16(item->d_name), last)) {
                stored = utf16(item->d_name);
                found = true;
            }
        }
        closedir(directory);
    }
    // The buffer has PathBufferSize places including the terminator, so a name of that length no
    // longer fits.
    if (!found || stored.size() >= PathBufferSize) {
        return 0;
    }
    std::memcpy(name, stored.c_str(), (stored.size() + 1) * sizeof(char16_t));
    return 1;
}

} // namespace platform

namespace platform {

// Windows' rules on the double's paths: a drive, a network root or a leading
// separator is a root; anything else is taken in CurrentFolder. A trailing
// separator stays, as it does on Windows.
unsigned GetFullPathNameW(const char16_t* path, char16_t* fullPath, unsigned size) {
    PlatformDouble& d = fake();
    d.log("GetFullPathNameW");
    std::u16string text(path);
    for (char16_t& c : text) {
        c = c == u'/' ? u'\\' : c;
    }
    std::u16string root;
    std::size_t at = 0;
    // A drive path is treated as rooted even without a separator: C:a gives C:\a. Splitting starts
    // after the colon, and the empty part before the first backslash is dropped below.
    if (text.size() >= 2 && text[1] == u':') {
        root = text.substr(0, 2) + u"\\";
        at = 2;
    } else if (text.rfind(u"\\\\", 0) == 0) {
        // Server and share together form the root, so ".." cannot climb above them:
        // \\srv\share\..\a gives \\srv\share\a. Where the share has no backslash after it, the
        // whole text is the root and no parts remain.
        std::size_t share = text.find(u'\\', 2);
        std::size_t end = share == std::u16string::npos ? share : text.find(u'\\', share + 1);
        root = text.substr(0, end) + u"\\";
        at = end == std::u16string::npos ? text.size() : end;
    } else if (!text.empty() && text[0] == u'\\') {
        root = u"\\";
    } else if (!text.empty()) {
        // Relies on CurrentFolder beginning with a drive: its first three characters become the
        // root.
        text = d.CurrentFolder + u"\\" + text;
        root = text.substr(0, 3);
        at = 2;
    } else {
        return 0;
    }
    std::vector<std::u16string> parts;
    for (std::size_t i = at; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\\') {
            continue;
        }
        std::u16string part = text.substr(at, i - at);
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = i + 1;
    }
    std::u16string full = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        full += (i > 0 ? u"\\" : u"") + parts[i];
    }
    // Without parts the root already ends in a separator, so none is added.
    if (!parts.empty() && text.back() == u'\\') {
        full += u'\\';
    }
    if (full.size() + 1 > size) {
        return static_cast<unsigned>(full.size() + 1);
    }
    std::memcpy(fullPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
    return static_cast<unsigned>(full.size());
}

Handle OpenItemW(const char16_t* path, LinkOpening opening) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    bool itself = opening == LinkOpening::Itself;
    d.log("OpenItemW " + host + (itself ? " itself" : " target"));
    struct stat info = {};
    // lstat sees the link and stat its target, so a dangling link can be opened as itself but not
    // as its target. A virtual folder needs nothing on the host.
    if (d.VirtualFolders.count(host) == 0 &&
        (itself ? lstat(host.c_str(), &info) : stat(host.c_str(), &info)) != 0) {
        return InvalidHandleValue;
    }
    internals().Items.push_back(std::make_unique<FakeItem>());
    FakeItem* item = internals().Items.back().get();
    item->Path = host;
    item->Itself = itself;
    // What later opens relative to the item go through: the folder itself, or what it names.
    item->Descriptor = open(host.c_str(), O_RDONLY | O_DIRECTORY | (itself ? O_NOFOLLOW : 0));
    // The count makes held() true, which refuses DeleteFileW, MoveFileW, RemoveDirectoryW and
    // OpenForRemovalW on this path.
    ++d.HeldItems[host];
    ++d.ItemsOpened;
    return item;
}

Handle OpenForRemovalW(const char16_t* path) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    d.log("OpenForRemovalW " + host);
    // Runs before the checks, so a test can swap or hold the item at the last moment and see the
    // open cope with it.
    if (d.BeforeOpenForRemoval) {
        d.BeforeOpenForRemoval(host);
    }
    struct stat info = {};
    // lstat takes a link as itself, so removal concerns the link and not what it leads to.
    if (locked(host) || held(host) || lstat(host.c_str(), &info) != 0) {
        return InvalidHandleValue;
    }
    internals().Items.push_back(std::make_unique<FakeItem>());
    FakeItem* item = internals().Items.back().get();
    item->Path = host;
    item->ForRemoval = true;
    // Holding the path makes a second open for removal fail, and ForRemoval makes listFolder fail
    // on it too.
    d.HeldPaths.insert(host);
    return item;
}

int RemoveOpenedItem(Handle handle) {
    FakeItem* item = static_cast<FakeItem*>(handle);
    // The kind is read through the base before the item's own fields are, since a handle may stand
    // for a file. Handles not opened by OpenForRemovalW take the other route.
    if (static_cast<FakeHandle*>(handle)->HandleKind == FakeHandle::File || !item->ForRemoval) {
        return double_internals::removeRelativeItem(handle);
    }
    if (fake().BeforeRemove) {
        fake().BeforeRemove(item->Path);
    }
    fake().log("RemoveOpenedItem " + item->Path);
    struct stat info = {};
    if (!item->ForRemoval || lstat(item->Path.c_str(), &info) != 0) {
        return 0;
    }
    // As Windows does: a folder that holds anything cannot be marked.
    if (S_ISDIR(info.st_mode)) {
        DIR* directory = opendir(item->Path.c_str());
        int entries = 0;
        // Counts entries other than "." and "..". A null directory ends the loop at once, so a
        // folder that cannot be opened counts as empty.
        while (dirent* entry = directory != nullptr ? readdir(directory) : nullptr) {
            entries += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..");
        }
        if (directory != nullptr) {
            closedir(directory);
        }
        if (entries > 0) {
            return 0;
        }
    }
    // Nothing is deleted yet; the mark takes effect when the handle is closed.
    item->RemoveAtClose = true;
    return 1;
}

// Fills in where an opened item really lies, its attributes and its volume. The outcome depends on
// how it was opened: as itself, it is described as the link; as a target, as what the link leads
// to. Virtual folders are answered from their own path.
int GetItemFinalPath(Handle handle, ItemWhereabouts* whereabouts) {
    FakeHandle* object = static_cast<FakeHandle*>(handle);
    FakeItem* item = static_cast<FakeItem*>(handle);
    if (object->HandleKind == FakeHandle::File) {
        // A file opened relative to a folder is where its name says, links resolved.
        FakeFile* file = static_cast<FakeFile*>(handle);
        char16_t name[LongPathBufferSize] = {};
        if (!GetItemName(handle, name) || !GetItemAttributes(handle, &whereabouts->Attributes)) {
            return 0;
        }
        auto volume = fake().Volumes.find(file->Path);
        // Unless the test names a volume for the path, it is 1, so items count as lying on the
        // same volume.
        whereabouts->Volume = volume != fake().Volumes.end() ? volume->second : 1;
        std::memcpy(whereabouts->FinalPath, name, sizeof name);
        return 1;
    }
    std::string host = item->Path;
    struct stat info = {};
    struct stat target = {};
    bool isVirtual = fake().VirtualFolders.count(host) != 0;
    if (!isVirtual && lstat(host.c_str(), &info) != 0) {
        return 0;
    }
    char resolved[PATH_MAX] = {};
    std::string final = isVirtual                                     ? host
                        : item->Itself                                ? finalHostPath(host)
                        : realpath(host.c_str(), resolved) != nullptr ? std::string(resolved)
                                                                      : std::string();
    // Opened by its target, the item takes the target's mode in place of the link's, so no reparse
    // flag is set below. A final path named by the test replaces the resolved one.
    if (!isVirtual && !item->Itself) {
        stat(host.c_str(), &info);
        auto named = fake().FinalPaths.find(host);
        final = named != fake().FinalPaths.end() ? named->second : final;
    }
    std::u16string wide = utf16(final);
    // An empty path means it could not be resolved, and one that leaves no room for the terminator
    // is refused, not cut.
    if (final.empty() || wide.size() >= LongPathBufferSize) {
        return 0;
    }
    bool link = !isVirtual && S_ISLNK(info.st_mode);
    // A link to a folder carries both the directory and the reparse flag, as on Windows. A
    // dangling link fails the stat and counts as a file.
    bool folder = isVirtual || S_ISDIR(info.st_mode) ||
                  (link && stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    whereabouts->Attributes = (folder ? FileAttributeDirectory : FileAttributeNormal) |
                              (link ? FileAttributeReparsePoint : 0);
    auto volume = fake().Volumes.find(host);
    whereabouts->Volume = volume != fake().Volumes.end() ? volume->second : 1;
    for (char16_t& c : wide) {
        c = c == u'/' ? u'\\' : c;
    }
    std::memcpy(whereabouts->FinalPath, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return 1;
}

int SameTextOrdinal(const char16_t* a, const char16_t* b, int ignoreCase) {
    // Case as Windows folds the letters the tests use: Latin and Cyrillic.
    auto fold = [ignoreCase](char16_t c) -> char16_t {
        // Folding goes to upper case. Latin and the main Cyrillic letters lie 0x20 above their
        // capitals; 0x00F7 is the division sign and is left out. The second Cyrillic row lies 0x50
        // above, so 0x0451 becomes 0x0401.
        if (!ignoreCase) {
            return c;
        }
        if ((c >= u'a' && c <= u'z') || (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) ||
            (c >= 0x0430 && c <= 0x044F)) {
            return static_cast<char16_t>(c - 0x20);
        }
        return c >= 0x0450 && c <= 0x045F ? static_cast<char16_t>(c - 0x50) : c;
    };
    std::size_t i = 0;
    for (; a[i] != u'\0' && b[i] != u'\0'; ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return 0;
        }
    }
    // The loop stops at the first terminator, so the texts are equal only if both end here; "ab"
    // and "abc" differ.
    return a[i] == b[i] ? 1 : 0;
}

int GetDiskSpaceW(const char16_t* folder, std::uint64_t* freeBytes, std::uint32_t* clusterSize) {
    PlatformDouble& d = fake();
    d.log("GetDiskSpaceW " + hostPath(folder));
    // On failure neither output is written, so callers must not read them.
    if (d.FreeSpaceQueryFails) {
        return 0;
    }
    *freeBytes = d.FreeBytes;
    *clusterSize = d.ClusterSize;
    return 1;
}

int IsProcessElevated() {
    return fake().Elevated ? 1 : 0;
}

int CreatePrivateDirectoryW(const char16_t* path, FolderAccess access) {
    PlatformDouble& d = fake();
    std::string host = hostPath(path);
    d.log("CreatePrivateDirectoryW " + host);
    // Fails where the name is taken, so success means that this call made the folder.
    if (mkdir(host.c_str(), 0700) != 0) {
        return 0;
    }
    // The access asked for is only recorded for the test; the host folder is made for its owner
    // alone whatever it says.
    d.PrivateFolders[host] = access;
    return 1;
}

int GenerateRandom(void* buffer, std::size_t size) {
    PlatformDouble& d = fake();
    if (d.RandomFails) {
        return 0;
    }
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        // Predictable bytes from a running counter: from 5, three bytes give 5, 6, 7, and the next
        // call goes on at 8. Successive calls therefore differ, while a test's outcome stays
        // repeatable; the value wraps after 255.
        bytes[i] = static_cast<unsigned char>(d.RandomCounter++);
    }
    return 1;
}

} // namespace platform
