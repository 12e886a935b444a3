// An archive opened with the UnRAR library, closed when it goes out of scope,
// and the library's result codes in words.
#pragma once

#include <memory>
#include <string>

struct ArchiveCloser {
    void operator()(void* archive) const;
};
using OpenArchive = std::unique_ptr<void, ArchiveCloser>;

// Opens path in the library's mode (RAR_OM_LIST or RAR_OM_EXTRACT) with no
// password and no further volumes; refuses volumes and encrypted headers.
// On failure, problem says why.
int openArchive(const std::string& path, unsigned int mode, OpenArchive& archive,
                std::string& problem);

std::string resultText(int code);
