/*
 * Keeps a registry in memory, where d.Registry maps a full path such as HKCU\Software to that
 * key's values by name. Opening or creating a key gives out a Key, which points to a string with
 * the path, and the query, set and flush calls look the path up again through it. Before a key
 * changes, its state goes into Unflushed, and a flush empties that, so the state on disk can be
 * told from the state in memory. Failures are Windows error codes: 2 not found, 5 access denied, 6
 * invalid handle, 234 more data.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

// Both prefixes are five characters long, and RegCreateKeyExA counts on that when it skips the
// root.
std::string registryPath(platform::RootKey root, const char* subKey) {
    return std::string(root == platform::RootKey::LocalMachine ? "HKLM\\" : "HKCU\\") + subKey;
}

// Keeps the key as the disk holds it, before its first change since the last flush.
void changing(PlatformDouble& d, const std::string& path) {
    // Only the first change since a flush is kept; a second one would otherwise overwrite the
    // disk's state with one that never reached it.
    if (d.Unflushed.count(path) != 0) {
        return;
    }
    auto found = d.Registry.find(path);
    if (found == d.Registry.end()) {
        // An empty optional says the disk has no such key, which differs from a key that exists
        // without values.
        d.Unflushed[path] = std::nullopt;
    } else {
        d.Unflushed[path] = found->second;
    }
}

} // namespace

namespace platform {

long RegOpenKeyExA(RootKey root, const char* subKey, std::uint32_t, std::uint32_t access,
                   Key* key) {
    PlatformDouble& d = fake();
    std::string path = registryPath(root, subKey);
    d.log("RegOpenKeyExA " + path + (access == KeyRead ? "" : " not for reading"));
    if (d.Registry.count(path) == 0) {
        *key = nullptr;
        return 2;
    }
    // Each path has its own allocation, so the address given out as the Key stays put while the
    // list grows. RegCloseKey only logs and leaves the string in place.
    internals().Keys.push_back(std::make_unique<std::string>(path));
    *key = internals().Keys.back().get();
    return ErrorSuccess;
}

long RegQueryValueExW(Key key, const char16_t* name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* size) {
    PlatformDouble& d = fake();
    std::string valueName = hostPath(name);
    d.log("RegQueryValueExW " + valueName + (type ? " with type" : ""));
    if (key == nullptr) {
        return 6;
    }
    auto& values = d.Registry[*static_cast<std::string*>(key)];
    auto found = values.find(valueName);
    if (found == values.end()) {
        return 2;
    }
    // RegSetValueExW marks what it stores as Binary, and such a value comes back byte for byte. A
    // value without the mark is text and is handed out as UTF-16.
    if (found->second.Binary) {
        const std::string& bytes = found->second.Bytes;
        std::size_t copied = bytes.size() < *size ? bytes.size() : *size;
        std::memcpy(data, bytes.data(), copied);
        // This is decided before the full length replaces *size. Ten bytes read into room for four
        // copy four, set *size to 10 and return 234.
        bool fits = bytes.size() <= *size;
        *size = static_cast<std::uint32_t>(bytes.size());
        if (type != nullptr) {
            *type = RegBinary;
        }
        return fits ? ErrorSuccess : 234;
    }
    std::u16string text = found->second.Wide;
    if (text.empty()) {
        // Decoding goes byte by byte, each as its own short string, because the decoder stops at a
        // zero byte; this way a zero inside the value becomes a zero unit and the rest still
        // follows.
        text.resize(found->second.Bytes.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char one[2] = {found->second.Bytes[i], '\0'};
            char16_t wide[2] = {};
            MultiByteToWideChar(CpAcp, 0, one, 2, wide, 2);
            text[i] = wide[0];
        }
    }
    // Sizes are in bytes from here on: "abc" needs 6, and no terminator is added to what the value
    // holds.
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    // Like the real call, a value that does not fit may leave part of itself behind.
    std::size_t copied = bytes.size() < *size ? bytes.size() : *size;
    std::memcpy(data, bytes.data(), copied);
    if (bytes.size() > *size) {
        *size = static_cast<std::uint32_t>(bytes.size());
        return 234;
    }
    *size = static_cast<std::uint32_t>(bytes.size());
    return ErrorSuccess;
}

long RegCreateKeyExA(RootKey root, const char* subKey, Key* key) {
    PlatformDouble& d = fake();
    std::string path = registryPath(root, subKey);
    d.log("RegCreateKeyExA " + path);
    if (d.ReadOnlyKeys.count(path) != 0) {
        *key = nullptr;
        return 5;
    }
    // Each key on the way is made too, as the real call makes them.
    for (std::size_t at = path.find('\\', 5);; at = path.find('\\', at + 1)) {
        // The search began past the root prefix, so the root itself is not made. For HKCU\A\B the
        // first turn makes HKCU\A and the second, finding no more backslashes, makes the whole
        // path and ends the loop.
        std::string made = at == std::string::npos ? path : path.substr(0, at);
        if (d.Registry.count(made) == 0) {
            // This must run before the next line, whose lookup alone creates the key, or the key
            // would be recorded as already there.
            changing(d, made);
            d.Registry[made];
        }
        if (at == std::string::npos) {
            break;
        }
    }
    internals().Keys.push_back(std::make_unique<std::string>(path));
    *key = internals().Keys.back().get();
    return ErrorSuccess;
}

long RegSetValueExW(Key key, const char16_t* name, std::uint32_t, const void* data,
                    std::uint32_t size) {
    PlatformDouble& d = fake();
    std::string valueName = hostPath(name);
    d.log("RegSetValueExW " + valueName);
    if (key == nullptr) {
        return 6;
    }
    const std::string& path = *static_cast<std::string*>(key);
    if (d.ReadOnlyKeys.count(path) != 0) {
        return 5;
    }
    RegistryValue value;
    value.Bytes.assign(static_cast<const char*>(data), size);
    value.Binary = true;
    changing(d, path);
    d.Registry[path][valueName] = value;
    return ErrorSuccess;
}

long RegDeleteKeyA(RootKey root, const char* subKey) {
    PlatformDouble& d = fake();
    std::string path = registryPath(root, subKey);
    d.log("RegDeleteKeyA " + path);
    if (d.ReadOnlyKeys.count(path) != 0) {
        return 5;
    }
    if (d.Registry.count(path) == 0) {
        return 2;
    }
    // As on Windows, a key that has keys below it stays.
    auto below = d.Registry.lower_bound(path + "\\");
    // The first path at or after the prefix shows whether there is any subkey. The backslash in
    // the prefix keeps HKCU\AB from counting as below HKCU\A.
    if (below != d.Registry.end() && below->first.rfind(path + "\\", 0) == 0) {
        return 5;
    }
    changing(d, path);
    d.Registry.erase(path);
    return ErrorSuccess;
}

// The whole registry reaches the disk, as Windows flushes the key's hive.
long RegFlushKey(Key key) {
    PlatformDouble& d = fake();
    if (key == nullptr) {
        return 6;
    }
    d.log("RegFlushKey " + *static_cast<std::string*>(key));
    d.Unflushed.clear();
    return ErrorSuccess;
}

long RegCloseKey(Key) {
    fake().log("RegCloseKey");
    return ErrorSuccess;
}

} // namespace platform
