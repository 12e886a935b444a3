#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "double/double_internals.h"

using namespace double_internals;

namespace {

struct FakeStream {
    std::FILE* File;
    std::size_t Written = 0;
};

} // namespace

namespace platform {

const Handle InvalidHandleValue = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));

Stream* openStream(const char* path, StreamMode mode) {
    PlatformDouble& d = fake();
    d.log(std::string(mode == StreamMode::Read ? "open for reading " : "open for writing ") + path);
    if (mode == StreamMode::Write && d.FailWriteOpenOf == path) {
        return nullptr;
    }
    std::FILE* file = std::fopen(path, mode == StreamMode::Read ? "rb" : "wb");
    if (file == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Stream*>(new FakeStream{file});
}

std::size_t readStream(Stream* stream, void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, reinterpret_cast<FakeStream*>(stream)->File);
}

std::size_t writeStream(Stream* stream, const void* buffer, std::size_t size) {
    FakeStream* fakeStream = reinterpret_cast<FakeStream*>(stream);
    std::size_t room = fake().WriteLimit - fakeStream->Written;
    std::size_t allowed = size < room ? size : room;
    std::size_t written = std::fwrite(buffer, 1, allowed, fakeStream->File);
    fakeStream->Written += written;
    return written;
}

int seekStream(Stream* stream, std::int64_t position) {
    return fseeko(reinterpret_cast<FakeStream*>(stream)->File, position, SEEK_SET) == 0 ? 1 : 0;
}

void closeStream(Stream* stream) {
    FakeStream* fakeStream = reinterpret_cast<FakeStream*>(stream);
    std::fclose(fakeStream->File);
    delete fakeStream;
}

unsigned GetTempPathA(unsigned size, char* buffer) {
    PlatformDouble& d = fake();
    if (d.TempPathResult != 0) {
        return d.TempPathResult;
    }
    if (d.TempPath.size() + 1 > size) {
        return static_cast<unsigned>(d.TempPath.size() + 1);
    }
    std::memcpy(buffer, d.TempPath.c_str(), d.TempPath.size() + 1);
    return static_cast<unsigned>(d.TempPath.size());
}

Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition) {
    PlatformDouble& d = fake();
    d.log(std::string("CreateFileA ") + path +
          (access == GenericRead && share == FileShareRead && disposition == OpenExisting
               ? ""
               : " with other flags"));
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return InvalidHandleValue;
    }
    fseeko(file, 0, SEEK_END);
    internals().Files.push_back(std::make_unique<FakeFile>());
    internals().Files.back()->Size = static_cast<std::uint32_t>(ftello(file));
    std::fclose(file);
    return internals().Files.back().get();
}

std::uint32_t GetFileSize(Handle file, std::uint32_t*) {
    return static_cast<FakeFile*>(file)->Size;
}

unsigned GetShortPathNameA(const char* path, char* shortPath, unsigned size) {
    PlatformDouble& d = fake();
    d.log(std::string("GetShortPathNameA ") + path);
    auto found = d.ShortPaths.find(path);
    if (found == d.ShortPaths.end()) {
        return 0;
    }
    const std::string& name = found->second;
    if (name.size() >= size) {
        return static_cast<unsigned>(name.size() + 1);
    }
    std::memcpy(shortPath, name.c_str(), name.size() + 1);
    return static_cast<unsigned>(name.size());
}

unsigned GetShortPathNameW(const char16_t* path, char16_t* shortPath, unsigned size) {
    PlatformDouble& d = fake();
    d.log("GetShortPathNameW");
    auto found = d.ShortPathsWide.find(path);
    if (found == d.ShortPathsWide.end()) {
        return 0;
    }
    const std::u16string& name = found->second;
    if (name.size() >= size) {
        return static_cast<unsigned>(name.size() + 1);
    }
    std::memcpy(shortPath, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return static_cast<unsigned>(name.size());
}

int GetDiskFreeSpaceExA(const char* folder, std::uint64_t* freeBytes) {
    PlatformDouble& d = fake();
    d.log(std::string("GetDiskFreeSpaceExA ") + folder);
    if (d.FreeSpaceQueryFails) {
        return 0;
    }
    *freeBytes = d.FreeBytes;
    return 1;
}

int DeleteFileA(const char* path) {
    fake().log(std::string("DeleteFileA ") + path);
    return unlink(path) == 0;
}

} // namespace platform
