/*
 * Opens archives through the UnRAR library, reads their entry headers and words the library's
 * result codes. openArchive gives the caller an owning handle and registers answerLibrary as the
 * callback; readEntryHeader then works on that handle. The library holds a given Progress as a
 * bare pointer, so it must outlive the work done on the archive.
 */
#include "assembler/unrar_archive.h"

#include <vector>

#include <unrar/dll.hpp>

#include "assembler/progress.h"

namespace {

// Room for a link's target as the library writes it into the header.
constexpr std::size_t TargetRoom = 4096;

// No password is given and no further volume is looked for: either ends the pass. The
// data the library unpacks is counted towards the pass's progress.
int CALLBACK answerLibrary(UINT message, LPARAM userData, LPARAM, LPARAM size) {
    if (message != UCM_PROCESSDATA) {
        return -1;
    }
    // userData is the Progress that openArchive registered, or 0 when it was given none.
    if (userData != 0 && size > 0) {
        reinterpret_cast<Progress*>(userData)->advance(static_cast<std::uint64_t>(size));
    }
    return 1;
}

} // namespace

void ArchiveCloser::operator()(void* archive) const {
    RARCloseArchive(archive);
}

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
    // A code outside the table is still reported by its number.
    return "result code " + std::to_string(code);
}

int openArchive(const std::string& path, unsigned int mode, OpenArchive& archive,
                std::string& problem, Progress* progress) {
    // ArcName takes a pointer to writable characters, so the path is copied into a buffer with its
    // own NUL.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    RAROpenArchiveDataEx open = {};
    open.ArcName = name.data();
    open.OpenMode = mode;
    open.Callback = answerLibrary;
    open.UserData = reinterpret_cast<LPARAM>(progress);
    // The handle is owned before any check, so an archive refused below is still closed, when the
    // caller's OpenArchive lets go of it.
    archive.reset(RAROpenArchiveEx(&open));
    if (!archive || open.OpenResult != ERAR_SUCCESS) {
        problem = resultText(static_cast<int>(open.OpenResult)) + " on opening";
        return 0;
    }
    if (open.Flags & ROADF_VOLUME) {
        problem = "it is one volume of several";
        return 0;
    }
    if (open.Flags & ROADF_ENCHEADERS) {
        problem = "its headers are encrypted";
        return 0;
    }
    return 1;
}

EntryHeader::EntryHeader() : Header(new RARHeaderDataEx()), Target(TargetRoom) {}

int readEntryHeader(void* archive, EntryHeader& entry) {
    *entry.Header = RARHeaderDataEx();
    entry.Target[0] = 0;
    // The reset above wiped these two fields, so they are set again for each header. The size
    // counts wide characters, not bytes.
    entry.Header->RedirName = entry.Target.data();
    entry.Header->RedirNameSize = static_cast<unsigned int>(entry.Target.size());
    int result = RARReadHeaderEx(archive, entry.Header.get());
    // Ends the target even if the library filled the whole buffer; the last character is then
    // lost.
    entry.Target.back() = 0;
    return result;
}
