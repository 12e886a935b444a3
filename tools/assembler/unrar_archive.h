// An archive opened with the UnRAR library, closed when it goes out of scope,
// and the library's result codes in words.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <unrar/dll.hpp>

struct ArchiveCloser {
    void operator()(void* archive) const;
};
using OpenArchive = std::unique_ptr<void, ArchiveCloser>;

class Progress;

// Opens path in the library's mode (RAR_OM_LIST or RAR_OM_EXTRACT) with no
// password and no further volumes; refuses volumes and encrypted headers.
// On failure, problem says why. The unpacked bytes of what is extracted or tested
// advance progress, when one is given.
int openArchive(const std::string& path, unsigned int mode, OpenArchive& archive,
                std::string& problem, Progress* progress = nullptr);

std::string resultText(int code);

// An entry's extended header and the target of the link it may be, read afresh for
// each entry.
struct EntryHeader {
    EntryHeader();
    std::unique_ptr<RARHeaderDataEx> Header;
    std::vector<wchar_t> Target;
};

// Reads the archive's next header into entry, the link target NUL-ended; gives the
// library's result (ERAR_END_ARCHIVE past the last).
int readEntryHeader(void* archive, EntryHeader& entry);
