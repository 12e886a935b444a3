/*
 * Plays the part of an archive extraction library: functions with the RAR entry points' signatures
 * serve a scripted FakeArchive instead of reading a real file. installFakeLibrary registers them
 * in the platform double, so the program reaches them through its usual load and lookup calls. An
 * open adds a cursor, a header read reports the entry at that cursor without moving it, and a
 * process call takes the entry and moves on. The archive and the cursor list are shared by all
 * handles and have no lock. Installing replaces the archive, so a test installs first and scripts
 * fakeArchive() afterwards.
 */
#include "double/library_double.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include <sys/stat.h>

#include "double/platform_double.h"

namespace {

// The handle given to the program is the address of one of these, so position and callback belong
// to one open and a list pass cannot disturb the extraction's place.
struct Cursor {
    unsigned Mode = 0;
    std::size_t Next = 0;
    bool Read = false;
    UnrarCallback Callback = nullptr;
    std::intptr_t UserData = 0;
};

// Hands out the pointer itself, not the archive, so that installFakeLibrary can put a new archive
// in its place.
std::unique_ptr<FakeArchive>& archiveSlot() {
    static std::unique_ptr<FakeArchive> archive = std::make_unique<FakeArchive>();
    return archive;
}

// Held by pointer because a growing vector moves its elements, while a Cursor's address must stay
// fixed as long as it serves as a handle. Closing removes nothing; the list is emptied by the next
// install.
std::vector<std::unique_ptr<Cursor>>& cursors() {
    static std::vector<std::unique_ptr<Cursor>> all;
    return all;
}

// Compares addresses without following the handle, so a null or foreign pointer simply gives
// nullptr.
Cursor* asCursor(void* handle) {
    for (auto& cursor : cursors()) {
        if (cursor.get() == handle) {
            return cursor.get();
        }
    }
    return nullptr;
}

// OEM (866) bytes of the double's code pages back to a host path.
std::string hostFromOem(const char* oem) {
    char16_t wide[1024] = {};
    platform::MultiByteToWideChar(platform::CpOemCp, 0, oem, -1, wide, 1024);
    return hostPath(wide);
}

// The search starts at index 1 so that the leading slash of an absolute path is not taken for a
// folder with an empty name. "/tmp/a/b" makes /tmp, then /tmp/a, and the last call makes the full
// path. Results are ignored, as mkdir also fails for folders that already exist.
void makeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

void* PLATFORM_STDCALL fakeOpen(RAROpenArchiveData* data) {
    FakeArchive& archive = fakeArchive();
    // A list open is only counted, so it cannot overwrite the request recorded for the
    // extraction's open.
    if (data->OpenMode == RAR_OM_LIST) {
        platformDouble().log("RAROpenArchive for listing");
        ++archive.ListOpenCount;
    } else {
        platformDouble().log("RAROpenArchive");
        archive.OpenedName = data->ArcName;
        archive.OpenMode = data->OpenMode;
        archive.CommentBufferSize = data->CmtBufSize;
        archive.CommentBufferGiven = data->CmtBuf != nullptr;
    }
    // The result code and the handle are scripted separately: a test can give an error code
    // together with a handle, or no handle with a result of 0.
    data->OpenResult = archive.OpenResult;
    if (!archive.OpenGivesHandle) {
        return nullptr;
    }
    cursors().push_back(std::make_unique<Cursor>());
    cursors().back()->Mode = data->OpenMode;
    return cursors().back().get();
}

void betweenSteps(FakeArchive& archive) {
    if (archive.BetweenSteps) {
        archive.BetweenSteps();
    }
}

// 0 with the cursor's next entry, or the end's result.
int nextEntry(void* handle, const FakeEntry** entry) {
    FakeArchive& archive = fakeArchive();
    Cursor* cursor = asCursor(handle);
    if (cursor == nullptr) {
        return 21;
    }
    // Runs before the end check, so the hook also fires ahead of the read that finds nothing left:
    // three entries read to the end give four runs.
    if (cursor->Mode != RAR_OM_LIST) {
        betweenSteps(archive);
    }
    // Next is not advanced here, so a second header read without a process call between gives the
    // same entry again.
    if (cursor->Next >= archive.Entries.size()) {
        return archive.EndResult;
    }
    cursor->Read = true;
    *entry = &archive.Entries[cursor->Next];
    return 0;
}

// The 8-bit name as the library gives it: its ANSI form turned to OEM.
void putOemName(const FakeEntry& entry, char* name, std::size_t room) {
    // The buffer is cleared and one byte of room is held back, so the name ends in a zero even
    // when it fills the rest.
    std::memset(name, 0, room);
    std::u16string wide = utf16(entry.Name);
    platform::WideCharToMultiByte(platform::CpOemCp, 0, wide.c_str(), -1, name,
                                  static_cast<int>(room - 1), nullptr);
}

int PLATFORM_STDCALL fakeReadHeader(void* handle, RARHeaderData* header) {
    platformDouble().log("RARReadHeader");
    const FakeEntry* entry = nullptr;
    int result = nextEntry(handle, &entry);
    if (result == 0) {
        // This header has only 32-bit sizes, so the upper half is dropped: 0x100000005 bytes are
        // reported as 5.
        header->PackSize = static_cast<unsigned>(entry->PackSize);
        header->UnpSize = static_cast<unsigned>(entry->UnpSize);
        header->Flags = entry->Folder ? RHDF_DIRECTORY : 0;
        putOemName(*entry, header->FileName, sizeof header->FileName);
    }
    return result;
}

int PLATFORM_STDCALL fakeReadHeaderEx(void* handle, RARHeaderDataEx* header) {
    platformDouble().log("RARReadHeaderEx");
    const FakeEntry* entry = nullptr;
    int result = nextEntry(handle, &entry);
    if (result == 0) {
        // 64-bit values are split into halves: 0x100000005 gives 5 here and 1 in the high field.
        // At the end of the list the caller's header is left untouched.
        header->PackSize = static_cast<unsigned>(entry->PackSize);
        header->PackSizeHigh = static_cast<unsigned>(entry->PackSize >> 32);
        header->UnpSize = static_cast<unsigned>(entry->UnpSize);
        header->UnpSizeHigh = static_cast<unsigned>(entry->UnpSize >> 32);
        header->Flags = entry->Folder ? RHDF_DIRECTORY : 0;
        header->HostOS = entry->HostOS;
        header->FileAttr = entry->FileAttr;
        header->MtimeLow = static_cast<unsigned>(entry->Mtime);
        header->MtimeHigh = static_cast<unsigned>(entry->Mtime >> 32);
        header->CtimeLow = static_cast<unsigned>(entry->Ctime);
        header->CtimeHigh = static_cast<unsigned>(entry->Ctime >> 32);
        header->AtimeLow = static_cast<unsigned>(entry->Atime);
        header->AtimeHigh = static_cast<unsigned>(entry->Atime >> 32);
        putOemName(*entry, header->FileName, sizeof header->FileName);
        std::memset(header->FileNameW, 0, sizeof header->FileNameW);
        std::u16string name = utf16(entry->Name);
        // The cap of 1023 units leaves a zero from the cleared buffer behind the longest name.
        std::memcpy(header->FileNameW, name.data(),
                    std::min(name.size(), std::size_t{1023}) * sizeof(char16_t));
    }
    return result;
}

void PLATFORM_STDCALL fakeSetCallback(void* handle, UnrarCallback callback,
                                      std::intptr_t userData) {
    platformDouble().log("RARSetCallback");
    Cursor* cursor = asCursor(handle);
    if (cursor != nullptr) {
        cursor->Callback = callback;
        cursor->UserData = userData;
    }
}

int PLATFORM_STDCALL fakeCloseArchive(void* handle) {
    FakeArchive& archive = fakeArchive();
    Cursor* cursor = asCursor(handle);
    // A list handle returns here, so OnClose and CloseCount concern the other closes. An unknown
    // handle is not a list handle: it is counted and runs the hook too, and only the return value
    // differs.
    if (cursor != nullptr && cursor->Mode == RAR_OM_LIST) {
        platformDouble().log("RARCloseArchive for listing");
        ++archive.ListCloseCount;
        return 0;
    }
    platformDouble().log("RARCloseArchive");
    ++archive.CloseCount;
    if (archive.OnClose) {
        archive.OnClose();
    }
    return cursor != nullptr ? 0 : 21;
}

// Where the entry lands under the destination (the OEM folder the program gave).
std::string landingPath(const FakeEntry& entry, const char* destPath) {
    // The folder passes through the OEM code page, but the name comes straight from its UTF-8
    // form, so letters that code page lacks survive in it.
    return hostFromOem(destPath) + "/" + hostPath(utf16(entry.Name).c_str());
}

// Writes bytes into the entry's file (its folders made first), from its start or
// after what is there.
void writeBytes(const std::string& path, const std::string& bytes, bool append) {
    makeFolders(path.substr(0, path.rfind('/')));
    // The stream is a temporary, flushed and closed when the statement ends, so the bytes can be
    // read from the file as soon as this returns.
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

// A library asked only to decode hands each block of the entry to its callback,
// as a real one does in its test mode: the content, or what a failing entry had
// decoded before the failure showed. The entry's own step runs once its bytes are
// out, as its check ends.
int decodeThroughCallback(FakeEntry& entry, Cursor& cursor, FakeArchive& archive) {
    const std::string& data = entry.ProcessResult == 0 ? entry.Content : entry.WrittenBeforeFailing;
    // Empty data gives no callback at all, and data with no block count set goes out as one block.
    // The last block takes the remainder: 10 bytes in 3 blocks have a slice of 3 and go out as 3,
    // 3 and 4.
    int blocks = data.empty() ? 0 : entry.Blocks > 0 ? entry.Blocks : 1;
    std::size_t slice = blocks > 0 ? data.size() / static_cast<std::size_t>(blocks) : 0;
    for (int block = 0; block < blocks; ++block) {
        std::size_t from = slice * static_cast<std::size_t>(block);
        std::size_t count = block + 1 == blocks ? data.size() - from : slice;
        // The callback gets a pointer into the entry's own string, not a copy. An answer of -1
        // leaves at once, so neither hook runs for that block and the entry is not counted as
        // processed.
        if (cursor.Callback(UCM_PROCESSDATA, cursor.UserData,
                            reinterpret_cast<std::intptr_t>(data.data() + from),
                            static_cast<std::intptr_t>(count)) == -1) {
            ++archive.CallbackRefusals;
            return ERAR_UNKNOWN;
        }
        betweenSteps(archive);
        if (entry.AfterBlock) {
            entry.AfterBlock(block);
        }
    }
    if (entry.DuringProcess) {
        entry.DuringProcess();
    }
    ++archive.Processed;
    return entry.ProcessResult;
}

int PLATFORM_STDCALL fakeProcessFile(void* handle, int operation, char* destPath, char* destName) {
    FakeArchive& archive = fakeArchive();
    Cursor* cursor = asCursor(handle);
    // The suffixes are part of the logged line, and countCalls compares whole lines, so a test
    // must spell them out to match.
    platformDouble().log("RARProcessFile " + std::to_string(operation) +
                         (destName != nullptr ? " named" : "") +
                         (cursor != nullptr && cursor->Mode == RAR_OM_LIST ? " listing" : ""));
    if (cursor == nullptr || cursor->Next >= archive.Entries.size()) {
        return 21;
    }
    // The entry is used up whatever comes of it, so after a failure or a refusal the next header
    // read gives the following one. The reference points into Entries, so hooks run below must not
    // add or remove entries.
    FakeEntry& entry = archive.Entries[cursor->Next++];
    if (cursor->Mode == RAR_OM_LIST) {
        return 0;
    }
    archive.Destinations.push_back(destPath != nullptr ? destPath : "");
    // Folders, and handles without a callback, fall through to the common path, which writes
    // nothing in test mode.
    if (archive.WritesFiles && operation == RAR_TEST && !entry.Folder &&
        cursor->Callback != nullptr) {
        return decodeThroughCallback(entry, *cursor, archive);
    }
    // On this path the hook runs before the first block, unlike the decoding path, where it
    // follows the last.
    if (entry.DuringProcess) {
        entry.DuringProcess();
    }
    // Nameless entries are never written, since their path would be just the destination folder
    // with a slash.
    bool writes = archive.WritesFiles && operation == RAR_EXTRACT && !entry.Name.empty();
    std::string path = writes ? landingPath(entry, destPath) : "";
    if (writes && entry.Folder) {
        makeFolders(path);
    }
    // Each block is on disk before the library reports it, as a real one writes.
    std::size_t slice = entry.Blocks > 0 ? entry.Content.size() / entry.Blocks : 0;
    for (int block = 0; block < entry.Blocks && cursor->Callback != nullptr; ++block) {
        if (writes && !entry.Folder) {
            std::size_t from = slice * static_cast<std::size_t>(block);
            // npos lets the last block take what the division left over: 10 bytes in 4 blocks are
            // written as 2, 2, 2 and 4. The first block truncates the file and later ones append.
            std::size_t count = block + 1 == entry.Blocks ? std::string::npos : slice;
            writeBytes(path, entry.Content.substr(from, count), block > 0);
        }
        // No data address is passed, and the count comes from UnpSize, not Content, so a test can
        // claim a large entry with little text. The division rounds down: 10 in 3 blocks reports 3
        // each time.
        if (cursor->Callback(UCM_PROCESSDATA, cursor->UserData, 0,
                             static_cast<std::intptr_t>(entry.UnpSize / entry.Blocks)) == -1) {
            ++archive.CallbackRefusals;
            return ERAR_UNKNOWN;
        }
        betweenSteps(archive);
        if (entry.AfterBlock) {
            entry.AfterBlock(block);
        }
    }
    ++archive.Processed;
    if (writes && !entry.Folder) {
        // The blocks' file is replaced as a whole, which also covers entries that reported no
        // blocks. A failing entry without WrittenBeforeFailing keeps whatever its blocks wrote.
        if (entry.ProcessResult == 0) {
            writeBytes(path, entry.Content, false);
        } else if (!entry.WrittenBeforeFailing.empty()) {
            writeBytes(path, entry.WrittenBeforeFailing, false);
        }
    }
    return entry.ProcessResult;
}

} // namespace

// The reference holds until the next installFakeLibrary, which destroys this archive.
FakeArchive& fakeArchive() {
    return *archiveSlot();
}

// Must follow resetPlatformDouble, which discards the registrations. All six functions go into
// Exports every time; the exported list decides which of them GetProcAddress gives out.
void installFakeLibrary(const std::string& path, std::vector<std::string> exported) {
    archiveSlot() = std::make_unique<FakeArchive>();
    cursors().clear();
    PlatformDouble& d = platformDouble();
    d.LoadableLibraries[path] = std::move(exported);
    d.Exports["RAROpenArchive"] = reinterpret_cast<platform::Procedure>(fakeOpen);
    d.Exports["RARReadHeader"] = reinterpret_cast<platform::Procedure>(fakeReadHeader);
    d.Exports["RARCloseArchive"] = reinterpret_cast<platform::Procedure>(fakeCloseArchive);
    d.Exports["RARProcessFile"] = reinterpret_cast<platform::Procedure>(fakeProcessFile);
    d.Exports["RARReadHeaderEx"] = reinterpret_cast<platform::Procedure>(fakeReadHeaderEx);
    d.Exports["RARSetCallback"] = reinterpret_cast<platform::Procedure>(fakeSetCallback);
}

void installPlainFakeLibrary(const std::string& path) {
    installFakeLibrary(path,
                       {"RAROpenArchive", "RARReadHeader", "RARCloseArchive", "RARProcessFile"});
}
