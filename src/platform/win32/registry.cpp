/*
 * Reads and writes the registry under two roots, handing back Windows' own error codes, where 0 is
 * success. Opening or creating a key yields a handle that the value calls and the flush take, and
 * that RegCloseKey ends. A failed open leaves the key null, which reading, writing and flushing
 * answer with ERROR_INVALID_HANDLE.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

long RegOpenKeyExA(RootKey root, const char* subKey, std::uint32_t options, std::uint32_t access,
                   Key* key) {
    // Any root but LocalMachine is taken as the current user's.
    HKEY rootKey = root == RootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    long result = ::RegOpenKeyExA(rootKey, subKey, options, access, &opened);
    *key = result == ERROR_SUCCESS ? opened : nullptr;
    return result;
}

long RegQueryValueExW(Key key, const char16_t* name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* size) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    DWORD valueType = 0;
    // In bytes: the room in data on the way in, the value's size on the way out. A 10-byte value
    // read into 4 bytes gives ERROR_MORE_DATA and a size of 10, so the caller can retry.
    DWORD valueSize = *size;
    long result =
        ::RegQueryValueExW(static_cast<HKEY>(key), reinterpret_cast<const wchar_t*>(name), nullptr,
                           type != nullptr ? &valueType : nullptr, data, &valueSize);
    *size = valueSize;
    if (type != nullptr) {
        *type = valueType;
    }
    return result;
}

long RegCreateKeyExA(RootKey root, const char* subKey, Key* key) {
    HKEY rootKey = root == RootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY made = nullptr;
    // A key that already exists is opened with its values kept, and the result doesn't tell the
    // two cases apart.
    long result = ::RegCreateKeyExA(rootKey, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ | KEY_WRITE, nullptr, &made, nullptr);
    *key = result == ERROR_SUCCESS ? made : nullptr;
    return result;
}

long RegSetValueExW(Key key, const char16_t* name, std::uint32_t type, const void* data,
                    std::uint32_t size) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return ::RegSetValueExW(static_cast<HKEY>(key), reinterpret_cast<const wchar_t*>(name), 0, type,
                            static_cast<const BYTE*>(data), size);
}

long RegDeleteKeyA(RootKey root, const char* subKey) {
    HKEY rootKey = root == RootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // Fails when the key still has subkeys.
    return ::RegDeleteKeyA(rootKey, subKey);
}

long RegFlushKey(Key key) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return ::RegFlushKey(static_cast<HKEY>(key));
}

long RegCloseKey(Key key) {
    return ::RegCloseKey(static_cast<HKEY>(key));
}

} // namespace platform
