/*
 * Plays the folder picker and the shell link interfaces from fields a test sets, and records
 * titles, targets and saved paths for it to read back. Items and interfaces are addresses of
 * shared objects such as ItemObject and LinkObject, and the calls that take an interface do not
 * look at it. The calls may come in any order here; the log keeps the order they came in.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "double/double_internals.h"

using namespace double_internals;

namespace platform {

ItemList SHBrowseForFolderA(const char* title) {
    PlatformDouble& d = fake();
    d.log(std::string("SHBrowseForFolderA ") + title);
    d.PickerTitles.push_back(title);
    return d.PickerGivesItem ? &ItemObject : nullptr;
}

int SHGetPathFromIDListW(ItemList item, char16_t* path) {
    PlatformDouble& d = fake();
    d.log("SHGetPathFromIDListW");
    // Zero covers both a cancelled picker, which gave a null item, and an item that has no file
    // path.
    if (item == nullptr || !d.PickerItemHasPath) {
        return 0;
    }
    std::u16string picked = d.PickedPathWide;
    if (picked.empty()) {
        char16_t decoded[PathBufferSize] = {};
        MultiByteToWideChar(CpAcp, 0, d.PickedPath.c_str(), -1, decoded, PathBufferSize);
        picked = decoded;
    }
    // The caller's buffer must hold PathBufferSize units; a longer path is cut to leave the last
    // one for the terminator.
    std::size_t length = picked.size() < PathBufferSize - 1 ? picked.size() : PathBufferSize - 1;
    std::memcpy(path, picked.data(), length * sizeof(char16_t));
    path[length] = u'\0';
    return 1;
}

void CoTaskMemFree(ItemList) {
    fake().log("CoTaskMemFree");
}

std::int32_t CoInitialize() {
    fake().log("CoInitialize");
    return fake().CoInitializeResult;
}

void CoUninitialize() {
    fake().log("CoUninitialize");
    ++fake().CoUninitializeCount;
}

// By COM's rule a negative result is a failure, and only then is the pointer null.
std::int32_t CoCreateInstance(ShellLink** link) {
    PlatformDouble& d = fake();
    d.log("CoCreateInstance");
    *link = d.CoCreateInstanceResult < 0 ? nullptr : reinterpret_cast<ShellLink*>(&LinkObject);
    return d.CoCreateInstanceResult;
}

std::int32_t QueryInterface(ShellLink*, PersistFile** file) {
    PlatformDouble& d = fake();
    d.log("QueryInterface");
    *file = d.QueryInterfaceResult < 0 ? nullptr : reinterpret_cast<PersistFile*>(&PersistObject);
    return d.QueryInterfaceResult;
}

std::int32_t SetPath(ShellLink*, const char* target) {
    PlatformDouble& d = fake();
    d.log(std::string("SetPath ") + target);
    d.LinkTargets.push_back(target);
    return 0;
}

std::int32_t Save(PersistFile*, const char16_t* path, int remember) {
    PlatformDouble& d = fake();
    d.log("Save");
    d.SavedLinks.push_back(path);
    d.SaveRemember.push_back(remember);
    return 0;
}

// Nothing is freed; both kinds of interface add to the same count.
void Release(ShellLink*) {
    fake().log("Release link");
    ++fake().ReleaseCount;
}

void Release(PersistFile*) {
    fake().log("Release file");
    ++fake().ReleaseCount;
}

} // namespace platform
