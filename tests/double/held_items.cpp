// Items opened relative to a held folder, as Windows opens them: through the folder's own
// descriptor, so a folder renamed away and replaced by a link from outside (as another
// user under Wine can do) leaves every later step in the folder that was opened; a link at
// the name opened itself, with the reparse attribute; renames and deletes by the handle.
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

// Values kept in LastError for GetLastError to return. They tell apart failures that share one
// ItemStatus: a full disk and a failed open both come back as ItemStatus::Failed, but leave 112
// and 31 here.
constexpr std::uint32_t ErrorFileNotFound = 2;
constexpr std::uint32_t ErrorAccessDenied = 5;
constexpr std::uint32_t ErrorSharingViolation = 32;
constexpr std::uint32_t ErrorAlreadyExists = 183;
constexpr std::uint32_t ErrorDirectory = 267;
constexpr std::uint32_t ErrorDirNotEmpty = 145;
constexpr std::uint32_t ErrorGeneric = 31;
constexpr std::uint32_t ErrorDiskFull = 112;

// Sets the last error and hands the status back, so a refusal in OpenItemAt is a single return
// statement.
platform::ItemStatus failed(platform::ItemStatus status, std::uint32_t error) {
    fake().LastError = error;
    return status;
}

// The counterpart of failed for the functions that return int, where 0 means failure and 1
// success.
int failedCall(std::uint32_t error) {
    fake().LastError = error;
    return 0;
}

// What a handle the double gave out is open on.
struct Opened {
    int Descriptor;
    // Path and Relative point into the handle's own object, so RenameItem changes the handle
    // itself when it writes through them.
    std::string* Path;
    RelativeName* Relative;
};

// The kind is read through FakeHandle first, and only then is the handle cast to its full type.
// Every kind other than File is taken as a FakeItem, so a caller must pass one of those two.
Opened opened(platform::Handle handle) {
    FakeHandle* object = static_cast<FakeHandle*>(handle);
    if (object->HandleKind == FakeHandle::File) {
        FakeFile* file = static_cast<FakeFile*>(handle);
        return Opened{file->Descriptor, &file->Path, &file->Relative};
    }
    FakeItem* item = static_cast<FakeItem*>(handle);
    return Opened{item->Descriptor, &item->Path, &item->Relative};
}

// The root is a special case so that "/" and "a" give "/a" and not "//a"; these paths are lookup
// keys in the double's records and must match exactly.
std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Folders are counted in HeldItems and files listed in HeldPaths. A count can be left at zero
// after a rename, so finding the key is not enough.
bool held(const std::string& path) {
    PlatformDouble& d = fake();
    auto found = d.HeldItems.find(path);
    return (found != d.HeldItems.end() && found->second > 0) || d.HeldPaths.count(path) != 0;
}

// The item is looked up by name in the folder's descriptor; the host path serves only to find a
// read-only mark. A name that can't be examined gives InvalidFileAttributes.
std::uint32_t attributesOf(int folder, const std::string& name, const std::string& host) {
    struct stat info = {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return platform::InvalidFileAttributes;
    }
    if (S_ISLNK(info.st_mode)) {
        // The second look follows the link to learn whether it leads to a folder. A link whose
        // target is gone fails here and gets the reparse attribute alone.
        struct stat target = {};
        bool toFolder = fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        return platform::FileAttributeReparsePoint |
               (toFolder ? platform::FileAttributeDirectory : 0);
    }
    if (S_ISDIR(info.st_mode)) {
        return platform::FileAttributeDirectory;
    }
    return fake().ReadOnlyPaths.count(host) != 0 ? platform::FileAttributeReadOnly
                                                 : platform::FileAttributeNormal;
}

} // namespace

namespace double_internals {

// Carries out the delete that removeRelativeItem only marks. The mark is cleared before the name
// is checked, so a second call does nothing even if the name was left in place.
void finishPendingDelete(int descriptor, RelativeName& relative) {
    if (!relative.DeletePending || relative.Parent < 0) {
        return;
    }
    relative.DeletePending = false;
    // As Wine does: the name is removed only if it still leads to the item opened.
    struct stat ours = {};
    struct stat there = {};
    // Inode and device must both match. If the opened item was inode 40 and the name now leads to
    // inode 41, the newcomer stays.
    if (fstat(descriptor, &ours) == 0 &&
        fstatat(relative.Parent, relative.Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        ours.st_ino == there.st_ino && ours.st_dev == there.st_dev) {
        unlinkat(relative.Parent, relative.Name.c_str(), relative.Folder ? AT_REMOVEDIR : 0);
    }
}

// Checks whether the item may be deleted and sets DeletePending; the name stays on disk until
// finishPendingDelete runs.
int removeRelativeItem(platform::Handle item) {
    PlatformDouble& d = fake();
    Opened it = opened(item);
    // The hook runs before every check, so what a test changes in it is seen by the checks below.
    if (d.BeforeRemove) {
        d.BeforeRemove(*it.Path);
    }
    d.log("RemoveOpenedItem " + *it.Path);
    RelativeName& relative = *it.Relative;
    if (relative.Parent < 0 || d.ReadOnlyPaths.count(*it.Path) != 0 ||
        d.LockedPaths.count(*it.Path) != 0) {
        return failedCall(ErrorAccessDenied);
    }
    // A link to a folder skips the emptiness test, because deleting the link leaves the target's
    // contents alone.
    if (relative.Folder && !relative.Link) {
        // Opening "." gives a new descriptor with its own reading position. closedir closes that
        // one, and the handle's descriptor stays usable.
        int listing = openat(it.Descriptor, ".", O_RDONLY | O_DIRECTORY);
        DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
        // A folder that can't be listed counts as not empty, so the delete is refused. Otherwise
        // the loop stops at the first entry besides "." and "..".
        bool empty = folder != nullptr;
        while (folder != nullptr && empty) {
            dirent* entry = readdir(folder);
            if (entry == nullptr) {
                break;
            }
            empty = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
        }
        if (folder != nullptr) {
            closedir(folder);
        }
        if (!empty) {
            return failedCall(ErrorDirNotEmpty);
        }
    }
    relative.DeletePending = true;
    return 1;
}

} // namespace double_internals

namespace platform {

// Opens or makes one item by its name inside an open folder. The checks run in a fixed order, and
// the first that fails decides both the status and the last error; the item stays null on every
// failure.
ItemStatus OpenItemAt(Handle folder, const char16_t* name, std::size_t length,
                      const ItemRequest& request, Handle* item) {
    PlatformDouble& d = fake();
    *item = nullptr;
    Opened parent = opened(folder);
    std::u16string wide(name, length);
    std::string leaf = hostPath(wide.c_str());
    std::string host = childPath(*parent.Path, leaf);
    bool creating = request.Creation == ItemCreation::New;
    bool folderWanted = request.Type == ItemType::Folder;
    bool writing = (request.Access & (GenericWrite | ItemWriteData | FileAppendData)) != 0;
    bool deleting = (request.Access & AccessDelete) != 0;
    d.log(std::string("OpenItemAt ") + host + (folderWanted ? " folder" : "") +
          (creating ? " new" : "") + (writing ? " for writing" : "") +
          (deleting ? " for deleting" : "") + (request.FollowLink ? " following" : ""));
    // The name must be a single component, since a slash would let the lookup leave the parent
    // folder.
    if (parent.Descriptor < 0 || length == 0 || leaf.find('/') != std::string::npos) {
        return failed(ItemStatus::Failed, ErrorGeneric);
    }
    struct stat info = {};
    bool exists = fstatat(parent.Descriptor, leaf.c_str(), &info,
                          request.FollowLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    // A link with a missing target looks absent when followed, yet it still occupies the name. The
    // second look, without following, reports it as Taken.
    if (creating &&
        (exists || fstatat(parent.Descriptor, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)) {
        return failed(ItemStatus::Taken, ErrorAlreadyExists);
    }
    if (!creating && !exists) {
        return failed(ItemStatus::Missing, ErrorFileNotFound);
    }
    // True only when the link itself is wanted, because a lookup that follows links never reports
    // one.
    bool link = exists && S_ISLNK(info.st_mode);
    // A link passes whichever type was asked for; for everything else a file opened as a folder,
    // or the reverse, is OtherType.
    if (exists && !link && S_ISDIR(info.st_mode) != folderWanted) {
        return failed(ItemStatus::OtherType, ErrorDirectory);
    }
    // A locked path can still be opened for reading.
    if (d.LockedPaths.count(host) != 0 && (writing || deleting)) {
        return failed(ItemStatus::InUse, ErrorSharingViolation);
    }
    // Only handles opened without FileShareDelete are recorded as held, so they stand in the way
    // of a delete but not of a reader or writer.
    if (held(host) && deleting) {
        return failed(ItemStatus::InUse, ErrorSharingViolation);
    }
    // A read-only mark refuses a writer before any sharing is looked at.
    if (writing && (d.ReadOnlyPaths.count(host) != 0 || d.FailWriteOpenOf == host)) {
        return failed(ItemStatus::Denied, ErrorAccessDenied);
    }
    // A running image refuses writers only; a request for deleting alone gets past this check.
    if (writing && (d.RunningImages.count(host) != 0)) {
        return failed(ItemStatus::InUse, ErrorSharingViolation);
    }
    // Tested before anything is made, so a full disk leaves no new item behind.
    if (creating && d.DiskFull) {
        return failed(ItemStatus::Failed, ErrorDiskFull);
    }
    int descriptor = -1;
    if (folderWanted) {
        if (creating && mkdirat(parent.Descriptor, leaf.c_str(), 0755) != 0) {
            return failed(ItemStatus::Failed, ErrorGeneric);
        }
        // Runs between making the folder and opening it, the moment at which a test can swap the
        // folder for something else.
        if (creating && d.AfterMaking) {
            d.AfterMaking(host);
        }
        // A folder just made is opened by its name, following what is there now, as Wine
        // opens it: one swapped for a link meanwhile is the link's target.
        bool follow = request.FollowLink || creating;
        // O_PATH with O_NOFOLLOW opens the link itself; without O_PATH, O_NOFOLLOW would make the
        // open fail on a link.
        descriptor = link ? openat(parent.Descriptor, leaf.c_str(), O_PATH | O_NOFOLLOW)
                          : openat(parent.Descriptor, leaf.c_str(),
                                   O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW));
    } else if (link) {
        descriptor = openat(parent.Descriptor, leaf.c_str(), O_PATH | O_NOFOLLOW);
    } else {
        // A request for neither reading nor writing, such as deleting alone, gets O_PATH, which is
        // enough for fstat and needs no read permission on the file.
        bool reading = (request.Access & (GenericRead | ItemReadData)) != 0;
        int flags = writing && reading ? O_RDWR : writing ? O_WRONLY : reading ? O_RDONLY : O_PATH;
        // Append access without GenericWrite puts each write at the end of the file.
        // FileAppendData with GenericRead, for example, becomes O_RDWR with O_APPEND, while adding
        // GenericWrite gives a plain O_RDWR.
        if ((request.Access & FileAppendData) != 0 && (request.Access & GenericWrite) == 0) {
            flags = (reading ? O_RDWR : O_WRONLY) | O_APPEND;
        }
        // O_EXCL makes the open fail if something took the name after the check above.
        descriptor = openat(parent.Descriptor, leaf.c_str(),
                            flags | (creating ? O_CREAT | O_EXCL : 0) | O_NOFOLLOW, 0644);
    }
    if (descriptor < 0) {
        // The name can vanish between the lookup and the open; that is still reported as Missing.
        return failed(errno == ENOENT ? ItemStatus::Missing : ItemStatus::Failed,
                      errno == ENOENT ? ErrorFileNotFound : ErrorGeneric);
    }
    bool holds = (request.Share & FileShareDelete) == 0;
    RelativeName* relative = nullptr;
    if (folderWanted) {
        // The list in internals() owns the object, and the caller receives a plain pointer to it.
        internals().Items.push_back(std::make_unique<FakeItem>());
        FakeItem* opened = internals().Items.back().get();
        opened->Path = host;
        opened->Descriptor = descriptor;
        opened->Held = holds;
        // What a link names, opened through it, is where the link resolves to.
        opened->Itself = !request.FollowLink;
        relative = &opened->Relative;
        std::lock_guard<std::mutex> lock(d.Mutex);
        if (holds) {
            // A count, because several handles can hold the same folder at once.
            ++d.HeldItems[host];
        }
        ++d.ItemsOpened;
        *item = opened;
    } else {
        internals().Files.push_back(std::make_unique<FakeFile>());
        FakeFile* opened = internals().Files.back().get();
        opened->Descriptor = descriptor;
        opened->Path = host;
        opened->Held = holds;
        relative = &opened->Relative;
        std::lock_guard<std::mutex> lock(d.Mutex);
        if (holds) {
            d.HeldPaths.insert(host);
        }
        if (creating) {
            // Attributes of zero are recorded as normal, and write sizes left from an earlier file
            // at this path are cleared.
            d.Attributes[host] = request.Attributes != 0 ? request.Attributes : FileAttributeNormal;
            d.WriteSizes[host].clear();
        }
        *item = opened;
    }
    // The item keeps its own duplicate of the parent's descriptor, so it can still be renamed or
    // deleted after the folder's handle is closed.
    relative->Parent = dup(parent.Descriptor);
    relative->Name = leaf;
    relative->Folder = folderWanted;
    relative->Link = link;
    return ItemStatus::Opened;
}

// With a parent recorded, the answer describes what the name leads to now, links and read-only
// marks included. Without one, the descriptor can only tell a folder from a file.
int GetItemAttributes(Handle item, std::uint32_t* attributes) {
    Opened it = opened(item);
    if (it.Relative->Parent < 0) {
        struct stat info = {};
        if (fstat(it.Descriptor, &info) != 0) {
            return failedCall(ErrorGeneric);
        }
        *attributes = S_ISDIR(info.st_mode) ? FileAttributeDirectory : FileAttributeNormal;
        return 1;
    }
    std::uint32_t found = attributesOf(it.Relative->Parent, it.Relative->Name, *it.Path);
    if (found == InvalidFileAttributes) {
        return failedCall(ErrorFileNotFound);
    }
    *attributes = found;
    return 1;
}

// The inode number serves as the index. For a link opened itself it is the link's own, not its
// target's.
int GetItemIndex(Handle item, std::uint64_t* index) {
    Opened it = opened(item);
    struct stat info = {};
    if (it.Descriptor < 0 || fstat(it.Descriptor, &info) != 0) {
        return failedCall(ErrorGeneric);
    }
    *index = static_cast<std::uint64_t>(info.st_ino);
    return 1;
}

int GetItemName(Handle item, char16_t* finalPath) {
    PlatformDouble& d = fake();
    Opened it = opened(item);
    d.log("GetItemName " + *it.Path);
    std::string final;
    // A test can set the final path for an item; that answer is used as it is, without looking at
    // the disk.
    auto named = d.FinalPaths.find(*it.Path);
    if (named != d.FinalPaths.end()) {
        final = named->second;
    } else {
        // The name of the item in its folder, the folder's links resolved.
        char resolved[PATH_MAX] = {};
        // Only the folder part is resolved, so a link keeps its own name. If "/t/l" leads to
        // "/t/real", then "/t/l/f" becomes "/t/real/f", and its slashes are turned into
        // backslashes below.
        std::string folder = it.Path->substr(0, it.Path->find_last_of('/'));
        if (folder.empty() || realpath(folder.c_str(), resolved) == nullptr) {
            return failedCall(ErrorGeneric);
        }
        final = childPath(resolved, it.Path->substr(it.Path->find_last_of('/') + 1));
    }
    std::u16string wide = utf16(final);
    // A length equal to the buffer size is refused too, since the terminator needs one more place.
    // The caller's buffer must hold LongPathBufferSize characters.
    if (wide.size() >= LongPathBufferSize) {
        return failedCall(ErrorGeneric);
    }
    for (char16_t& c : wide) {
        c = c == u'/' ? u'\\' : c;
    }
    std::memcpy(finalPath, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return 1;
}

// Moves the item from its recorded parent to a name in another open folder, then moves the
// double's records along with it. Nothing is changed until every check has passed and the rename
// on disk has succeeded.
int RenameItem(Handle item, Handle folder, const char16_t* name, std::size_t length, int replace) {
    PlatformDouble& d = fake();
    Opened it = opened(item);
    Opened into = opened(folder);
    std::u16string wide(name, length);
    std::string leaf = hostPath(wide.c_str());
    std::string target = childPath(*into.Path, leaf);
    d.log("RenameItem " + *it.Path + " " + target + (replace ? " replacing" : ""));
    RelativeName& relative = *it.Relative;
    if (relative.Parent < 0 || into.Descriptor < 0 || d.FailMovesAt.count(*it.Path) != 0 ||
        d.FailMovesAt.count(target) != 0 || d.LockedPaths.count(target) != 0 || held(target)) {
        return failedCall(ErrorAccessDenied);
    }
    struct stat ours = {};
    struct stat there = {};
    // The rename works by name, so the name must still lead to the item that was opened; otherwise
    // some other item would be moved.
    if (fstat(it.Descriptor, &ours) != 0 ||
        fstatat(relative.Parent, relative.Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        ours.st_ino != there.st_ino) {
        return failedCall(ErrorFileNotFound);
    }
    struct stat existing = {};
    // An existing target gives ErrorAlreadyExists when replacing wasn't asked for. When it was, a
    // folder or a read-only file still refuses with ErrorAccessDenied.
    if (fstatat(into.Descriptor, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!replace || S_ISDIR(existing.st_mode) || d.ReadOnlyPaths.count(target) != 0)) {
        return failedCall(replace ? ErrorAccessDenied : ErrorAlreadyExists);
    }
    if (renameat(relative.Parent, relative.Name.c_str(), into.Descriptor, leaf.c_str()) != 0) {
        return failedCall(ErrorGeneric);
    }
    // The records are keyed by path, so the old path is needed throughout this part and the
    // handle's Path is changed last.
    std::lock_guard<std::mutex> lock(d.Mutex);
    FakeHandle* object = static_cast<FakeHandle*>(item);
    if (object->HandleKind == FakeHandle::File && static_cast<FakeFile*>(item)->Held) {
        auto was = d.HeldPaths.find(*it.Path);
        if (was != d.HeldPaths.end()) {
            d.HeldPaths.erase(was);
        }
        d.HeldPaths.insert(target);
    }
    if (object->HandleKind == FakeHandle::Item && static_cast<FakeItem*>(item)->Held) {
        --d.HeldItems[*it.Path];
        ++d.HeldItems[target];
    }
    // A read-only mark follows the file to its new path.
    if (d.ReadOnlyPaths.erase(*it.Path) != 0) {
        d.ReadOnlyPaths.insert(target);
    }
    // The old duplicate is closed before it is overwritten, or its descriptor would leak. The new
    // one makes a later delete or rename start from the new folder.
    close(relative.Parent);
    relative.Parent = dup(into.Descriptor);
    relative.Name = leaf;
    *it.Path = target;
    return 1;
}

// Changes the double's records, not the file on disk. Zero means leave alone: a write time of 0
// with attributes set keeps the recorded time.
int SetItemBasics(Handle item, std::uint64_t writeTime, std::uint32_t attributes) {
    PlatformDouble& d = fake();
    Opened it = opened(item);
    d.log("SetItemBasics " + *it.Path +
          ((attributes & FileAttributeReadOnly) != 0 ? " read-only" : ""));
    std::lock_guard<std::mutex> lock(d.Mutex);
    if (writeTime != 0) {
        d.Times[*it.Path] = {0, 0, writeTime};
    }
    if (attributes != 0) {
        d.Attributes[*it.Path] = attributes;
        // Other functions look only at ReadOnlyPaths, so the mark must follow the attribute both
        // ways; setting attributes without the read-only bit lifts it.
        if ((attributes & FileAttributeReadOnly) != 0) {
            d.ReadOnlyPaths.insert(*it.Path);
        } else {
            d.ReadOnlyPaths.erase(*it.Path);
        }
    }
    return 1;
}

int ListItemsAt(Handle folder,
                void (*found)(const char16_t* name, std::size_t length, std::uint32_t attributes,
                              void* context),
                void* context) {
    PlatformDouble& d = fake();
    Opened it = opened(folder);
    d.log("ListItemsAt " + *it.Path);
    int listing = it.Descriptor >= 0 ? openat(it.Descriptor, ".", O_RDONLY | O_DIRECTORY) : -1;
    DIR* directory = listing >= 0 ? fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        return failedCall(ErrorGeneric);
    }
    // The names are gathered and the listing closed before the first callback, so a callback can
    // add or remove items without disturbing the reading.
    std::vector<std::pair<std::string, std::uint32_t>> items;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            items.emplace_back(name, attributesOf(it.Descriptor, name, childPath(*it.Path, name)));
        }
    }
    closedir(directory);
    for (const auto& [name, attributes] : items) {
        std::u16string wide = utf16(name);
        // The name passed to the callback lives only for that call; a callback that needs it later
        // must copy it.
        found(wide.c_str(), wide.size(), attributes, context);
    }
    return 1;
}

// An item with no owner recorded for its path belongs to ItemOwner::Other.
ItemOwner GetItemOwner(Handle item) {
    PlatformDouble& d = fake();
    Opened it = opened(item);
    d.log("GetItemOwner " + *it.Path);
    auto owner = d.Owners.find(*it.Path);
    return owner != d.Owners.end() ? owner->second : ItemOwner::Other;
}

// Only records that the call was made, for a test to look at.
void TrustOnlyAdministratorsLinks() {
    fake().log("TrustOnlyAdministratorsLinks");
    fake().LinksTrustedOnlyFromAdministrators = true;
}

// Successful calls here don't reset the value, so it means something only right after a failure.
std::uint32_t GetLastError() {
    return fake().LastError;
}

} // namespace platform
