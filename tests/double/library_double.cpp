#include "double/library_double.h"

#include <memory>

#include "double/platform_double.h"

namespace {

char ArchiveObject;

std::unique_ptr<FakeArchive>& archiveSlot() {
    static std::unique_ptr<FakeArchive> archive = std::make_unique<FakeArchive>();
    return archive;
}

void* PLATFORM_STDCALL fakeOpen(RAROpenArchiveData* data) {
    FakeArchive& archive = fakeArchive();
    platformDouble().log("RAROpenArchive");
    archive.OpenedName = data->ArcName;
    archive.OpenMode = data->OpenMode;
    archive.CommentBufferSize = data->CmtBufSize;
    archive.CommentBufferGiven = data->CmtBuf != nullptr;
    data->OpenResult = archive.OpenResult;
    return archive.OpenGivesHandle ? &ArchiveObject : nullptr;
}

int PLATFORM_STDCALL fakeReadHeader(void* handle, RARHeaderData* header) {
    FakeArchive& archive = fakeArchive();
    platformDouble().log("RARReadHeader");
    if (handle != &ArchiveObject) {
        return 21;
    }
    if (archive.NextEntry >= archive.Entries.size()) {
        return archive.EndResult;
    }
    header->PackSize = archive.Entries[archive.NextEntry].PackSize;
    return 0;
}

int PLATFORM_STDCALL fakeCloseArchive(void* handle) {
    FakeArchive& archive = fakeArchive();
    platformDouble().log("RARCloseArchive");
    ++archive.CloseCount;
    return handle == &ArchiveObject ? 0 : 21;
}

int PLATFORM_STDCALL fakeProcessFile(void* handle, int operation, char* destPath, char* destName) {
    FakeArchive& archive = fakeArchive();
    platformDouble().log("RARProcessFile " + std::to_string(operation) +
                         (destName != nullptr ? " named" : ""));
    if (handle != &ArchiveObject || archive.NextEntry >= archive.Entries.size()) {
        return 21;
    }
    FakeEntry& entry = archive.Entries[archive.NextEntry++];
    archive.Destinations.push_back(destPath);
    if (entry.DuringProcess) {
        entry.DuringProcess();
    }
    ++archive.Processed;
    return entry.ProcessResult;
}

} // namespace

FakeArchive& fakeArchive() {
    return *archiveSlot();
}

void installFakeLibrary(const std::string& path, std::vector<std::string> exported) {
    archiveSlot() = std::make_unique<FakeArchive>();
    PlatformDouble& d = platformDouble();
    d.LoadableLibraries[path] = std::move(exported);
    d.Exports["RAROpenArchive"] = reinterpret_cast<platform::Procedure>(fakeOpen);
    d.Exports["RARReadHeader"] = reinterpret_cast<platform::Procedure>(fakeReadHeader);
    d.Exports["RARCloseArchive"] = reinterpret_cast<platform::Procedure>(fakeCloseArchive);
    d.Exports["RARProcessFile"] = reinterpret_cast<platform::Procedure>(fakeProcessFile);
}
