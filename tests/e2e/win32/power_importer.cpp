// A stand-in for the extraction library that imports a DLL outside the KnownDLLs
// (powrprof, as the UnRAR library once did): staged and loaded by the package, it shows
// where the loader looks for such an import, beside the package or in System32 only.
#include <windows.h>

#include <powrprof.h>

extern "C" __declspec(dllexport) BOOL WINAPI SuspendNow() {
    return SetSuspendState(FALSE, FALSE, FALSE);
}

// The entry points the package binds, so that it takes the library; none of them is
// called before the answer No.
extern "C" __declspec(dllexport) void* WINAPI RAROpenArchive(void*) {
    return nullptr;
}
extern "C" __declspec(dllexport) void* WINAPI RAROpenArchiveEx(void*) {
    return nullptr;
}
extern "C" __declspec(dllexport) int WINAPI RARReadHeader(void*, void*) {
    return 10;
}
extern "C" __declspec(dllexport) int WINAPI RARReadHeaderEx(void*, void*) {
    return 10;
}
extern "C" __declspec(dllexport) int WINAPI RARProcessFile(void*, int, char*, char*) {
    return 0;
}
extern "C" __declspec(dllexport) int WINAPI RARCloseArchive(void*) {
    return 0;
}
extern "C" __declspec(dllexport) void WINAPI RARSetCallback(void*, void*, LPARAM) {}
