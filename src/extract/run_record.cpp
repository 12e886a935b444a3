#include "extract/run_record.h"

#include <cstring>

#include "core/bounded_text.h"
#include "extract/game_folder_paths.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t PathRoom = platform::PathBufferSize;
// The program's key, the records' key in it, and each folder's record there.
const char RunsKeyPath[] = "Software\\Tarvens Patch\\Runs\\";
// The keys of RunsKeyPath that are the program's own: the last two.
constexpr int OwnKeys = 2;
const char16_t RecordValueName[] = u"Run";
constexpr std::uint32_t RecordVersion = 1;
// Version, stage, tag, head size (two words), the digest; the folder's name follows.
constexpr std::uint32_t RecordFixedSize = 20 + Sha256DigestSize;
constexpr std::uint32_t RecordRoom = RecordFixedSize + 2 * PathRoom;
// Hex digits of the folder's digest in the key's name: 128 bits tell folders apart.
constexpr std::size_t KeyDigestDigits = 32;

platform::RootKey recordRoot() {
    return platform::IsProcessElevated() ? platform::RootKey::LocalMachine
                                         : platform::RootKey::CurrentUser;
}

void recordKeyPath(const char16_t* folder, char* path) {
    unsigned char digest[Sha256DigestSize] = {};
    folderNameDigest(folder, digest);
    std::size_t length = sizeof RunsKeyPath - 1;
    std::memcpy(path, RunsKeyPath, length);
    putHexDigits(digest, KeyDigestDigits / 2, path + length);
    path[length + KeyDigestDigits] = '\0';
}

constexpr std::size_t KeyPathRoom = sizeof RunsKeyPath + KeyDigestDigits;

void putWord(unsigned char*& at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        *at++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint32_t takeWord(const unsigned char*& at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(*at++) << (8 * i);
    }
    return value;
}

} // namespace

RecordReading readRunRecord(const char16_t* folder, RunRecord* record) {
    char keyPath[KeyPathRoom] = {};
    recordKeyPath(folder, keyPath);
    platform::Key key = nullptr;
    if (platform::RegOpenKeyExA(recordRoot(), keyPath, 0, platform::KeyRead, &key) !=
        platform::ErrorSuccess) {
        return RecordReading::None;
    }
    unsigned char bytes[RecordRoom] = {};
    std::uint32_t size = sizeof bytes;
    std::uint32_t type = 0;
    long read = platform::RegQueryValueExW(key, RecordValueName, &type, bytes, &size);
    platform::RegCloseKey(key);
    if (read == 2) {
        // A key without its value: the record was never set, or was being removed.
        return RecordReading::None;
    }
    std::size_t folderLength = wideLength(folder, PathRoom);
    if (read != platform::ErrorSuccess || type != platform::RegBinary ||
        size != RecordFixedSize + 2 * folderLength) {
        return RecordReading::Unreadable;
    }
    const unsigned char* at = bytes;
    std::uint32_t version = takeWord(at);
    std::uint32_t stage = takeWord(at);
    record->Tag = takeWord(at);
    std::uint64_t low = takeWord(at);
    record->HeadSize = low | static_cast<std::uint64_t>(takeWord(at)) << 32;
    std::memcpy(record->HeadDigest, at, Sha256DigestSize);
    at += Sha256DigestSize;
    // The key's name is the folder's digest; the folder recorded must name the same one.
    char16_t recorded[PathRoom] = {};
    for (std::size_t i = 0; i < folderLength; ++i) {
        recorded[i] = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
    }
    unsigned char ours[Sha256DigestSize] = {};
    unsigned char theirs[Sha256DigestSize] = {};
    folderNameDigest(folder, ours);
    folderNameDigest(recorded, theirs);
    if (std::memcmp(ours, theirs, Sha256DigestSize) != 0) {
        return RecordReading::Unreadable;
    }
    if (version != RecordVersion || stage < static_cast<std::uint32_t>(RunStage::Starting) ||
        stage > static_cast<std::uint32_t>(RunStage::Settled)) {
        return RecordReading::Unreadable;
    }
    record->Stage = static_cast<RunStage>(stage);
    return RecordReading::Found;
}

int writeRunRecord(const char16_t* folder, const RunRecord& record) {
    unsigned char bytes[RecordRoom] = {};
    unsigned char* at = bytes;
    putWord(at, RecordVersion);
    putWord(at, static_cast<std::uint32_t>(record.Stage));
    putWord(at, record.Tag);
    putWord(at, static_cast<std::uint32_t>(record.HeadSize));
    putWord(at, static_cast<std::uint32_t>(record.HeadSize >> 32));
    std::memcpy(at, record.HeadDigest, Sha256DigestSize);
    at += Sha256DigestSize;
    std::size_t folderLength = wideLength(folder, PathRoom);
    if (folderLength >= PathRoom) {
        return 0;
    }
    for (std::size_t i = 0; i < folderLength; ++i) {
        *at++ = static_cast<unsigned char>(folder[i]);
        *at++ = static_cast<unsigned char>(folder[i] >> 8);
    }
    char keyPath[KeyPathRoom] = {};
    recordKeyPath(folder, keyPath);
    platform::Key key = nullptr;
    if (platform::RegCreateKeyExA(recordRoot(), keyPath, &key) != platform::ErrorSuccess) {
        return 0;
    }
    // On the disk before the run goes on: recovery after a power cut trusts a journal only
    // through the record that names it.
    int set = platform::RegSetValueExW(key, RecordValueName, platform::RegBinary, bytes,
                                       static_cast<std::uint32_t>(at - bytes)) ==
                  platform::ErrorSuccess &&
              platform::RegFlushKey(key) == platform::ErrorSuccess;
    platform::RegCloseKey(key);
    return set;
}

int removeRunRecord(const char16_t* folder) {
    char keyPath[KeyPathRoom] = {};
    recordKeyPath(folder, keyPath);
    long removed = platform::RegDeleteKeyA(recordRoot(), keyPath);
    // The keys that held it go too once they are empty: nothing of the patch stays in the
    // registry. One that holds another folder's record is refused, and stays.
    for (int key = 0; key < OwnKeys; ++key) {
        *std::strrchr(keyPath, '\\') = '\0';
        platform::RegDeleteKeyA(recordRoot(), keyPath);
    }
    // Not found: there is no record, which is what was asked.
    return removed == platform::ErrorSuccess || removed == 2;
}
