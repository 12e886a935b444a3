#include "assembler/archive_test.h"

#include <clocale>
#include <locale.h>

#include <unrar/dll.hpp>

#include "assembler/entry_landing.h"
#include "assembler/entry_names.h"
#include "assembler/progress.h"
#include "assembler/unrar_archive.h"

namespace {

const std::string Refusal = "archive fails the library's test: ";
const std::string LandingRefusal = "archive cannot land on Windows as it is: ";

// The listing pass reads names in the "C" locale, where the library keeps the
// bytes of a name it cannot decode rather than guessing an encoding for them.
class CLocale {
  public:
    CLocale() : Locale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (Locale != static_cast<locale_t>(0)) {
            Previous = uselocale(Locale);
        }
    }
    ~CLocale() {
        if (Locale != static_cast<locale_t>(0)) {
            uselocale(Previous);
            freelocale(Locale);
        }
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    int active() const {
        return Locale != static_cast<locale_t>(0);
    }

  private:
    locale_t Locale;
    locale_t Previous = LC_GLOBAL_LOCALE;
};

// Reads every header and hands each entry to the library with operation; the
// headers must end at the archive's end. Sums the unpacked sizes on the way;
// with checkLanding, refuses the archive if an entry would not land on Windows
// as it is (its name too with checkNames), naming each such entry.
int passOverEntries(const std::string& path, unsigned int mode, int operation, int checkLanding,
                    bool checkNames, std::uint64_t& unpackedSize, std::string& problem,
                    Progress* progress) {
    OpenArchive archive;
    if (!openArchive(path, mode, archive, problem, progress)) {
        problem = Refusal + problem;
        return 0;
    }
    EntryHeader read;
    const RARHeaderDataEx* header = read.Header.get();
    std::string entry;
    std::string landingProblems;
    unpackedSize = 0;
    int result = ERAR_SUCCESS;
    while ((result = readEntryHeader(archive.get(), read)) == ERAR_SUCCESS) {
        entry = shownName(header->FileNameW);
        if (header->Flags & RHDF_ENCRYPTED) {
            problem = Refusal + "encrypted, entry " + entry;
            return 0;
        }
        if (header->Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) {
            problem = Refusal + "split across volumes, entry " + entry;
            return 0;
        }
        std::string landing =
            checkLanding ? landingProblem(*header, read.Target.data(), checkNames) : "";
        if (!landing.empty()) {
            // Every entry that cannot land is named, one a line, before the refusal.
            landingProblems += (landingProblems.empty() ? "" : "\n") + LandingRefusal + landing;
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
    if (!landingProblems.empty()) {
        problem = landingProblems;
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

int testArchive(const std::string& path, std::uint64_t& unpackedSize, std::string& problem,
                bool checkNames) {
    std::uint64_t tested = 0;
    {
        CLocale names;
        if (!names.active()) {
            problem = "cannot switch to the C locale to read entry names";
            return 0;
        }
        if (!passOverEntries(path, RAR_OM_LIST, RAR_SKIP, 1, checkNames, unpackedSize, problem,
                             nullptr)) {
            return 0;
        }
    }
    // The test unpacks every byte: minutes for a patch of gigabytes.
    Progress progress("testing every entry with the library", unpackedSize);
    return passOverEntries(path, RAR_OM_EXTRACT, RAR_TEST, 0, false, tested, problem, &progress);
}
