#include "package/package_archive.h"

#include "core/crc32.h"
#include "core/extraction_library.h"
#include "core/patch_state.h"
#include "package/package_file.h"
#include "package/package_layout.h"
#include "platform/platform.h"

void readPackageSeal() {
    unsigned char record[SealSize] = {};
    if (readPackage(SealOffset, record, SealSize) == SealSize && decodeSeal(record, State.Seal)) {
        State.Sealed = 1;
        buildCrc32Tables(State.CrcTables);
    }
}

int openArchive() {
    RAROpenArchiveData& data = State.OpenArchiveData;
    data.ArcName = State.PackageFileName;
    data.OpenMode = RAR_OM_EXTRACT;
    data.CmtBuf = State.CommentBuffer;
    data.CmtBufSize = CommentBufferSize;
    State.Archive = State.Library.RAROpenArchive(&data);
    return State.Archive != nullptr && data.OpenResult == 0;
}

void measureArchive() {
    std::uint64_t size = packageFileSize();
    State.ProgressTotal = size > ArchiveOffset ? size - ArchiveOffset : 1;
}
