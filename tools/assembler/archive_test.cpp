#include "assembler/archive_test.h"

#include <memory>
#include <vector>

#include <unrar/dll.hpp>

namespace {

const std::string Refusal = "archive fails the library's test: ";

std::string resultText(int code) {
    struct Meaning {
        int Code;
        const char* Text;
    };
    static const Meaning Meanings[] = {
        {ERAR_NO_MEMORY, "out of memory"},
        {ERAR_BAD_DATA, "damaged data"},
        {ERAR_BAD_ARCHIVE, "not a valid RAR archive"},
        {ERAR_UNKNOWN_FORMAT, "an unknown archive format"},
        {ERAR_EOPEN, "cannot open the archive or its next volume"},
        {ERAR_ECREATE, "cannot create a file"},
        {ERAR_ECLOSE, "cannot close a file"},
        {ERAR_EREAD, "a read error"},
        {ERAR_EWRITE, "a write error"},
        {ERAR_SMALL_BUF, "a buffer too small"},
        {ERAR_UNKNOWN, "an unknown error"},
        {ERAR_MISSING_PASSWORD, "encrypted, no password given"},
        {ERAR_EREFERENCE, "a broken file reference"},
        {ERAR_BAD_PASSWORD, "a wrong password"},
    };
    for (const Meaning& meaning : Meanings) {
        if (meaning.Code == code) {
            return std::string(meaning.Text) + " (code " + std::to_string(code) + ")";
        }
    }
    return "result code " + std::to_string(code);
}

// No password is given and no further volume is looked for: either ends the pass.
int CALLBACK answerLibrary(UINT message, LPARAM, LPARAM, LPARAM) {
    return message == UCM_PROCESSDATA ? 1 : -1;
}

struct ArchiveCloser {
    void operator()(void* archive) const {
        RARCloseArchive(archive);
    }
};
using OpenArchive = std::unique_ptr<void, ArchiveCloser>;

int openArchive(const std::string& path, unsigned int mode, OpenArchive& archive,
                std::string& problem) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    RAROpenArchiveDataEx open = {};
    open.ArcName = name.data();
    open.OpenMode = mode;
    open.Callback = answerLibrary;
    archive.reset(RAROpenArchiveEx(&open));
    if (!archive || open.OpenResult != ERAR_SUCCESS) {
        problem = Refusal + resultText(static_cast<int>(open.OpenResult)) + " on opening";
        return 0;
    }
    if (open.Flags & ROADF_VOLUME) {
        problem = Refusal + "it is one volume of several";
        return 0;
    }
    if (open.Flags & ROADF_ENCHEADERS) {
        problem = Refusal + "its headers are encrypted";
        return 0;
    }
    return 1;
}

// Reads every header and hands each entry to the library with operation; the
// headers must end at the archive's end. Sums the unpacked sizes on the way.
int passOverEntries(const std::string& path, unsigned int mode, int operation,
                    std::uint64_t& unpackedSize, std::string& problem) {
    OpenArchive archive;
    if (!openArchive(path, mode, archive, problem)) {
        return 0;
    }
    std::unique_ptr<RARHeaderDataEx> header(new RARHeaderDataEx());
    std::string entry;
    unpackedSize = 0;
    int result = ERAR_SUCCESS;
    while ((result = RARReadHeaderEx(archive.get(), header.get())) == ERAR_SUCCESS) {
        entry = header->FileName;
        if (header->Flags & RHDF_ENCRYPTED) {
            problem = Refusal + "encrypted, entry " + entry;
            return 0;
        }
        if (header->Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) {
            problem = Refusal + "split across volumes, entry " + entry;
            return 0;
        }
        unpackedSize += header->UnpSize + (static_cast<std::uint64_t>(header->UnpSizeHigh) << 32);
        int processed = RARProcessFile(archive.get(), operation, nullptr, nullptr);
        if (processed != ERAR_SUCCESS) {
            problem = Refusal + resultText(processed) + ", entry " + entry;
            return 0;
        }
    }
    if (result != ERAR_END_ARCHIVE) {
        problem = Refusal + "its headers end in " + resultText(result) +
                  " instead of the archive's end, entry after " +
                  (entry.empty() ? "(none)" : entry);
        return 0;
    }
    // A patch that writes nothing is a mistake in making it.
    if (entry.empty()) {
        problem = Refusal + "it holds no entries";
        return 0;
    }
    return 1;
}

} // namespace

int testArchive(const std::string& path, std::uint64_t& unpackedSize, std::string& problem) {
    std::uint64_t tested = 0;
    return passOverEntries(path, RAR_OM_LIST, RAR_SKIP, unpackedSize, problem) &&
           passOverEntries(path, RAR_OM_EXTRACT, RAR_TEST, tested, problem);
}
