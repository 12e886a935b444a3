#include <cstdio>

#include <unrar/dll.hpp>

#include "assembler/commands.h"
#include "assembler/entry_landing.h"
#include "assembler/entry_names.h"
#include "assembler/file_io.h"
#include "assembler/unrar_archive.h"

namespace {

// The reason after the entry's name, as landingProblem words it.
std::string afterName(const std::string& problem, const std::string& name) {
    std::string prefix = "entry " + name + " ";
    return problem.compare(0, prefix.size(), prefix) == 0 ? problem.substr(prefix.size()) : problem;
}

} // namespace

// Names as the program's library will see them, for checks made on a ready
// archive before it is joined. A link is listed as one, with the reason it cannot
// land, so that a publisher sees every name that stops the archive at once.
int listNames(const char* archivePath) {
    std::string refusal = std::string("cannot list ") + archivePath + ": ";
    std::string problem;
    OpenArchive archive;
    if (!openArchive(archivePath, RAR_OM_LIST, archive, problem)) {
        return refuse(refusal + problem);
    }
    EntryHeader entry;
    const RARHeaderDataEx* header = entry.Header.get();
    std::string lines;
    int result = ERAR_SUCCESS;
    while ((result = readEntryHeader(archive.get(), entry)) == ERAR_SUCCESS) {
        std::string name = utf8Of(header->FileNameW);
        if (header->RedirType != 0) {
            std::string problem = landingProblem(*header, entry.Target.data(), false);
            lines +=
                "link\t" + name + "\t" + afterName(problem, shownName(header->FileNameW)) + "\n";
        } else {
            lines += header->Flags & RHDF_DIRECTORY ? "folder\t" : "file\t";
            lines += name + "\n";
        }
        int skipped = RARProcessFile(archive.get(), RAR_SKIP, nullptr, nullptr);
        if (skipped != ERAR_SUCCESS) {
            return refuse(refusal + resultText(skipped) + " after " + utf8Of(header->FileNameW));
        }
    }
    if (result != ERAR_END_ARCHIVE) {
        return refuse(refusal + "its headers end in " + resultText(result));
    }
    // Printed only whole, so that a failed listing gives no names.
    std::fputs(lines.c_str(), stdout);
    return 0;
}
