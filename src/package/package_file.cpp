/*
 * Keeps one read-only handle to the package in State.Package and answers reads, size and identity
 * questions through it. A null handle means nothing is held, and each of those questions then
 * gives 0. holdPackageFile therefore comes first, after the wide name is set, and
 * releasePackageFile last.
 */
#include "package/package_file.h"

#include "core/patch_state.h"
#include "platform/platform.h"

int holdPackageFile() {
    if (State.PackageFileNameWide[0] == u'\0') {
        return 0;
    }
    platform::Handle file = platform::CreateFileW(State.PackageFileNameWide, platform::GenericRead,
                                                  platform::FileShareRead, platform::OpenExisting);
    // A failed open gives InvalidHandleValue, not null; returning before the assignment keeps that
    // value out of State.Package, where the null tests would take it for a held file.
    if (file == platform::InvalidHandleValue) {
        return 0;
    }
    State.Package = file;
    return 1;
}

std::size_t readPackage(std::uint64_t offset, void* buffer, std::size_t size) {
    if (State.Package == nullptr) {
        return 0;
    }
    return platform::ReadFileAt(State.Package, offset, buffer, size);
}

std::uint64_t packageFileSize() {
    std::uint64_t size = 0;
    if (State.Package == nullptr || !platform::GetFileSizeEx(State.Package, &size)) {
        return 0;
    }
    return size;
}

int nameOpensHeldFile() {
    platform::FileIdentity held = {};
    if (State.Package == nullptr || !platform::GetFileIdentity(State.Package, &held)) {
        return 0;
    }
    // No access asked: only which file the name leads to.
    platform::Handle named = platform::CreateFileW(State.PackageFileNameWide, 0,
                                                   platform::FileShareAll, platform::OpenExisting);
    if (named == platform::InvalidHandleValue) {
        return 0;
    }
    platform::FileIdentity now = {};
    // A file index is unique only within its volume, so both must agree; a failed query leaves
    // same at 0.
    int same = platform::GetFileIdentity(named, &now) && now.Volume == held.Volume &&
               now.Index == held.Index;
    platform::CloseHandle(named);
    return same;
}

void releasePackageFile() {
    if (State.Package != nullptr) {
        platform::CloseHandle(State.Package);
        // Back to null, so a second release does nothing.
        State.Package = nullptr;
    }
}
