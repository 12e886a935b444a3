#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "platform/platform.h"

namespace platform {

ItemList SHBrowseForFolderA(const char* title) {
    BROWSEINFOA request = {};
    request.lpszTitle = title;
    return ::SHBrowseForFolderA(&request);
}

int SHGetPathFromIDListW(ItemList item, char16_t* path) {
    if (item == nullptr) {
        return 0;
    }
    return ::SHGetPathFromIDListW(static_cast<LPCITEMIDLIST>(item),
                                  reinterpret_cast<wchar_t*>(path))
               ? 1
               : 0;
}

void CoTaskMemFree(ItemList item) {
    ::CoTaskMemFree(item);
}

std::int32_t CoInitialize() {
    return ::CoInitialize(nullptr);
}

void CoUninitialize() {
    ::CoUninitialize();
}

std::int32_t CoCreateInstance(ShellLink** link) {
    IShellLinkA* object = nullptr;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkA, reinterpret_cast<void**>(&object));
    *link = SUCCEEDED(result) ? reinterpret_cast<ShellLink*>(object) : nullptr;
    return result;
}

std::int32_t QueryInterface(ShellLink* link, PersistFile** file) {
    IPersistFile* object = nullptr;
    HRESULT result = reinterpret_cast<IShellLinkA*>(link)->QueryInterface(
        IID_IPersistFile, reinterpret_cast<void**>(&object));
    *file = SUCCEEDED(result) ? reinterpret_cast<PersistFile*>(object) : nullptr;
    return result;
}

std::int32_t SetPath(ShellLink* link, const char* target) {
    return reinterpret_cast<IShellLinkA*>(link)->SetPath(target);
}

std::int32_t Save(PersistFile* file, const char16_t* path, int remember) {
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
