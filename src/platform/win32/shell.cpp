/*
 * Shows the folder picker and makes shortcuts, binding each shell32 and ole32 function when it is
 * called. A picked item list is turned into a path and then released with CoTaskMemFree. For a
 * shortcut, CoInitialize comes first, then the link object, its target, its file interface and the
 * save. Both interfaces are released before CoUninitialize.
 */
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/win32/late_binding.h"

namespace platform {

namespace {

// The entry point `name` of library as the function type F; null when it is missing.
template <typename F> F later(const wchar_t* library, const char* name) {
    // Nothing checks F against the real function, so its parameters and calling convention must
    // match exactly.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(boundLater(library, name)));
}

const wchar_t Shell[] = L"shell32.dll";
const wchar_t Com[] = L"ole32.dll";

} // namespace

ItemList SHBrowseForFolderA(const char* title) {
    BROWSEINFOA request = {};
    request.lpszTitle = title;
    auto browse = later<PIDLIST_ABSOLUTE(WINAPI*)(BROWSEINFOA*)>(Shell, "SHBrowseForFolderA");
    // Null also means that the user cancelled, so callers can't tell that from a missing function.
    return browse != nullptr ? browse(&request) : nullptr;
}

int SHGetPathFromIDListW(ItemList item, char16_t* path) {
    auto pathOf = later<BOOL(WINAPI*)(LPCITEMIDLIST, wchar_t*)>(Shell, "SHGetPathFromIDListW");
    if (item == nullptr || pathOf == nullptr) {
        return 0;
    }
    // The call isn't told the buffer's size: path must have room for MAX_PATH units. Items outside
    // the file system, such as virtual folders, give 0.
    return pathOf(static_cast<LPCITEMIDLIST>(item), reinterpret_cast<wchar_t*>(path)) ? 1 : 0;
}

void CoTaskMemFree(ItemList item) {
    auto release = later<void(WINAPI*)(void*)>(Com, "CoTaskMemFree");
    if (release != nullptr) {
        release(item);
    }
}

std::int32_t CoInitialize() {
    auto initialize = later<HRESULT(WINAPI*)(void*)>(Com, "CoInitialize");
    // S_FALSE, for a thread already initialized, is a success too and needs its own
    // CoUninitialize.
    return initialize != nullptr ? initialize(nullptr) : E_FAIL;
}

void CoUninitialize() {
    auto uninitialize = later<void(WINAPI*)()>(Com, "CoUninitialize");
    if (uninitialize != nullptr) {
        uninitialize();
    }
}

std::int32_t CoCreateInstance(ShellLink** link) {
    IShellLinkA* object = nullptr;
    auto create = later<HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**)>(
        Com, "CoCreateInstance");
    HRESULT result = create != nullptr ? create(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IShellLinkA, reinterpret_cast<void**>(&object))
                                       : E_FAIL;
    *link = SUCCEEDED(result) ? reinterpret_cast<ShellLink*>(object) : nullptr;
    return result;
}

std::int32_t QueryInterface(ShellLink* link, PersistFile** file) {
    IPersistFile* object = nullptr;
    // Success adds a reference to the same object, so link and file each need their own Release,
    // in either order.
    HRESULT result = reinterpret_cast<IShellLinkA*>(link)->QueryInterface(
        IID_IPersistFile, reinterpret_cast<void**>(&object));
    *file = SUCCEEDED(result) ? reinterpret_cast<PersistFile*>(object) : nullptr;
    return result;
}

std::int32_t SetPath(ShellLink* link, const char* target) {
    return reinterpret_cast<IShellLinkA*>(link)->SetPath(target);
}

std::int32_t Save(PersistFile* file, const char16_t* path, int remember) {
    // With remember set, the path becomes the object's current file; otherwise only a copy is
    // saved there.
    return reinterpret_cast<IPersistFile*>(file)->Save(reinterpret_cast<const wchar_t*>(path),
                                                       remember ? TRUE : FALSE);
}

void Release(ShellLink* link) {
    reinterpret_cast<IShellLinkA*>(link)->Release();
}

void Release(PersistFile* file) {
    reinterpret_cast<IPersistFile*>(file)->Release();
}

} // namespace platform
