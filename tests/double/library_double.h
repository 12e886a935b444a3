// A scripted extraction library: the entry points over a list of entries. Each
// open gets a cursor of its own, so a list pass and the extraction read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/extraction_library.h"

struct FakeEntry {
    std::uint64_t PackSize = 0;
    std::uint64_t UnpSize = 0;
    // The stored name, UTF-8 with slashes or backslashes; none for the old tests'
    // nameless entries, which the list pass leaves out.
    std::string Name;
    bool Folder = false;
    // Written under the destination when the archive writes files.
    std::string Content;
    // What the extended header says of the file: the system it was packed on (Unix
    // unless told), its attributes in that system's terms, and its times (FILETIME).
    unsigned HostOS = 3;
    unsigned FileAttr = 0x81A4;
    std::uint64_t Mtime = 0;
    std::uint64_t Ctime = 0;
    std::uint64_t Atime = 0;
    int ProcessResult = 0;
    // What a failing entry leaves in its file when the archive writes files: a
    // library that fails part-way has written the file's first bytes.
    std::string WrittenBeforeFailing;
    // Runs inside RARProcessFile for this entry, on the caller's thread.
    std::function<void()> DuringProcess;
    // The library reports this many blocks of UnpSize / Blocks bytes through its
    // callback, each written (a share of Content) before it is reported.
    int Blocks = 0;
    // Runs after the library's report of block `block` (from 0) was answered.
    std::function<void(int block)> AfterBlock;
};

struct FakeArchive {
    bool OpenGivesHandle = true;
    unsigned OpenResult = 0;
    std::vector<FakeEntry> Entries;
    // The header read after the last entry gives this.
    int EndResult = ERAR_END_ARCHIVE;
    // Whether extraction writes the entries' files and folders on the host; in the
    // test mode, whether it hands each entry's bytes to the callback.
    bool WritesFiles = false;
    // Runs as the extraction's archive is closed, on the closing thread: the
    // closing steps have begun, the end already claimed.
    std::function<void()> OnClose;
    // Runs on the extraction's thread between the steps the program counts: before
    // each of the extraction's header reads (the entry before it counted) and after
    // each block's report has been answered.
    std::function<void()> BetweenSteps;

    // What the program asked of it; for the extraction's open.
    std::string OpenedName;
    unsigned OpenMode = 0;
    unsigned CommentBufferSize = 0;
    bool CommentBufferGiven = false;
    std::vector<std::string> Destinations;
    int Processed = 0;
    int CloseCount = 0;
    // List passes: opened and closed.
    int ListOpenCount = 0;
    int ListCloseCount = 0;
    // Progress reports the callback answered with -1.
    int CallbackRefusals = 0;
};

FakeArchive& fakeArchive();
// Makes `path` loadable with the given entry points (the four every run needs and
// the two that make names wide and the bar move inside an entry, by default).
void installFakeLibrary(const std::string& path,
                        std::vector<std::string> exported = {"RAROpenArchive", "RARReadHeader",
                                                             "RARCloseArchive", "RARProcessFile",
                                                             "RARReadHeaderEx", "RARSetCallback"});
// Only the four entry points every run needs.
void installPlainFakeLibrary(const std::string& path);
