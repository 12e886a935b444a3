#include "package/package_archive.h"

#include "core/extraction_library.h"
#include "core/patch_state.h"
#include "package/package_layout.h"
#include "platform/platform.h"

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
    platform::Handle file = platform::CreateFileA(State.PackageFileName, platform::GenericRead,
                                                  platform::FileShareRead, platform::OpenExisting);
    if (file == platform::InvalidHandleValue) {
        State.ArchiveLength = 1;
        return;
    }
    std::uint32_t length = platform::GetFileSize(file, nullptr) - ArchiveOffset;
    State.ArchiveLength = length != 0 ? length : 1;
    platform::CloseHandle(file);
}
