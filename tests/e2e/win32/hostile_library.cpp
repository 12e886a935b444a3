// A loadable library that leaves a mark when it is loaded: planted in the temp
// folder as "unpack.dll", it proves the package never loads a stranger's file.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE mark = CreateFileA("C:\\hostile-library-was-loaded.txt", GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        if (mark != INVALID_HANDLE_VALUE) {
            CloseHandle(mark);
        }
    }
    return TRUE;
}

extern "C" __declspec(dllexport) void* WINAPI RAROpenArchive(void*) {
    return nullptr;
}
extern "C" __declspec(dllexport) int WINAPI RARReadHeader(void*, void*) {
    return 10;
}
extern "C" __declspec(dllexport) int WINAPI RARCloseArchive(void*) {
    return 0;
}
extern "C" __declspec(dllexport) int WINAPI RARProcessFile(void*, int, char*, char*) {
    return 0;
}
