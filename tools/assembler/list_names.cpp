#include <cstdio>
#include <memory>

#include <unrar/dll.hpp>

#include "assembler/commands.h"
#include "assembler/entry_names.h"
#include "assembler/file_io.h"
#include "assembler/unrar_archive.h"

// Names as the program's library will see them, for checks made on a ready
// archive before it is joined.
int listNames(const char* archivePath) {
    std::string refusal = std::string("cannot list ") + archivePath + ": ";
    std::string problem;
    OpenArchive archive;
    if (!openArchive(archivePath, RAR_OM_LIST, archive, problem)) {
        return refuse(refusal + problem);
    }
    std::unique_ptr<RARHeaderDataEx> header(new RARHeaderDataEx());
    std::string lines;
    int result = ERAR_SUCCESS;
    while ((result = RARReadHeaderEx(archive.get(), header.get())) == ERAR_SUCCESS) {
        lines += header->Flags & RHDF_DIRECTORY ? "folder\t" : "file\t";
        lines += utf8Of(header->FileNameW) + "\n";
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
