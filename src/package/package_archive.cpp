/*
 * Decodes the seal from the running image, then opens and measures the archive. openArchive
 * prepares State.OpenArchiveData and openArchiveByName opens it, giving up a handle whose name no
 * longer leads to the held file. The package's name must be set and its file held first.
 */
#include "package/package_archive.h"

#include "core/extraction_library.h"
#include "core/library_errors.h"
#include "core/patch_state.h"
#include "core/pe_image.h"
#include "core/run_log.h"
#include "package/package_file.h"
#include "package/package_layout.h"
#include "platform/platform.h"

void readPackageSeal() {
    const unsigned char* image = platform::ModuleImage(nullptr);
    ImageLayout layout;
    if (image == nullptr || !readImageLayout(image, MappedHeaderRoom, layout)) {
        return;
    }
    std::uint32_t at = fileOffsetToRva(layout, SealOffset, SealSize);
    // The highest start accepted is ImageSize - SealSize, where the seal's last byte is the
    // image's last; Sealed is set only once decoding succeeds.
    if (at != 0 && at <= layout.ImageSize - SealSize && decodeSeal(image + at, State.Seal)) {
        State.Sealed = 1;
    }
}

void* openArchiveByName(RAROpenArchiveData& data) {
    data.ArcName = State.PackageFileName;
    void* archive = State.Library.RAROpenArchive(&data);
    if (archive != nullptr && data.OpenResult == 0 && !nameOpensHeldFile()) {
        logCause("the package's name ", State.PackageFileNameWide,
                 " now leads to another file than the one held");
        State.Library.RARCloseArchive(archive);
        // OpenResult is still 0 here, so openArchive can tell this refusal only by the null
        // handle.
        return nullptr;
    }
    return archive;
}

int openArchive(void** archive) {
    RAROpenArchiveData& data = State.OpenArchiveData;
    data.OpenMode = RAR_OM_EXTRACT;
    data.CmtBuf = State.CommentBuffer;
    data.CmtBufSize = CommentBufferSize;
    *archive = openArchiveByName(data);
    if (data.OpenResult != 0) {
        logCause("the library cannot open the archive: ",
                 libraryErrorWords(static_cast<int>(data.OpenResult)), " (",
                 static_cast<std::uint64_t>(data.OpenResult), ")");
    } else if (*archive == nullptr) {
        logCause("the library gave no handle for the archive");
    } else {
        logStep("archive opened");
    }
    return *archive != nullptr && data.OpenResult == 0;
}

void measureArchive() {
    std::uint64_t size = packageFileSize();
    // If ArchiveOffset were 299,008, a package of 300,000 bytes would give 992; a shorter one, or
    // the 0 of a failed size query, gives 1.
    State.ProgressTotal = size > ArchiveOffset ? size - ArchiveOffset : 1;
}
