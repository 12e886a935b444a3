#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

const Handle InvalidHandleValue = INVALID_HANDLE_VALUE;

Stream* openStream(const char* path, StreamMode mode) {
    return reinterpret_cast<Stream*>(std::fopen(path, mode == StreamMode::Read ? "rb" : "wb"));
}

std::size_t readStream(Stream* stream, void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, reinterpret_cast<std::FILE*>(stream));
}

std::size_t writeStream(Stream* stream, const void* buffer, std::size_t size) {
    return std::fwrite(buffer, 1, size, reinterpret_cast<std::FILE*>(stream));
}

int seekStream(Stream* stream, std::int64_t position) {
    return _fseeki64(reinterpret_cast<std::FILE*>(stream), position, SEEK_SET) == 0 ? 1 : 0;
}

void closeStream(Stream* stream) {
    std::fclose(reinterpret_cast<std::FILE*>(stream));
}

unsigned GetTempPathA(unsigned size, char* buffer) {
    return ::GetTempPathA(size, buffer);
}

Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition) {
    return ::CreateFileA(path, access, share, nullptr, disposition, 0, nullptr);
}

std::uint32_t GetFileSize(Handle file, std::uint32_t* high) {
    DWORD highPart = 0;
    DWORD low = ::GetFileSize(static_cast<HANDLE>(file), high != nullptr ? &highPart : nullptr);
    if (high != nullptr) {
        *high = highPart;
    }
    return low;
}

int DeleteFileA(const char* path) {
    return ::DeleteFileA(path);
}

unsigned GetShortPathNameA(const char* path, char* shortPath, unsigned size) {
    return ::GetShortPathNameA(path, shortPath, size);
}

unsigned GetShortPathNameW(const char16_t* path, char16_t* shortPath, unsigned size) {
    return ::GetShortPathNameW(reinterpret_cast<const wchar_t*>(path),
                               reinterpret_cast<wchar_t*>(shortPath), size);
}

int GetDiskFreeSpaceExA(const char* folder, std::uint64_t* freeBytes) {
    ULARGE_INTEGER available = {};
    if (!::GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) {
        return 0;
    }
    *freeBytes = available.QuadPart;
    return 1;
}

} // namespace platform
