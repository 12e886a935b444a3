// A scripted extraction library: the four entry points over a list of entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/extraction_library.h"

struct FakeEntry {
    std::uint32_t PackSize = 0;
    int ProcessResult = 0;
    // Runs inside RARProcessFile for this entry, on the caller's thread.
    std::function<void()> DuringProcess;
};

struct FakeArchive {
    bool OpenGivesHandle = true;
    unsigned OpenResult = 0;
    std::vector<FakeEntry> Entries;
    // The header read after the last entry gives this.
    int EndResult = ERAR_END_ARCHIVE;

    // What the program asked of it.
    std::string OpenedName;
    unsigned OpenMode = 0;
    unsigned CommentBufferSize = 0;
    bool CommentBufferGiven = false;
    std::vector<std::string> Destinations;
    std::size_t NextEntry = 0;
    int Processed = 0;
    int CloseCount = 0;
};

FakeArchive& fakeArchive();
// Makes `path` loadable with the given entry points (all four by default).
void installFakeLibrary(const std::string& path,
                        std::vector<std::string> exported = {"RAROpenArchive", "RARReadHeader",
                                                             "RARCloseArchive", "RARProcessFile"});
