// Reads a shell link back through IShellLinkW, as Windows itself would, and
// writes its target (or what went wrong) as UTF-8 to a file; a second line gives the
// target with every 8.3 component in its long form, which names the same file.
//
//   link_reader.exe LINK.lnk OUTPUT.txt
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

namespace {

void writeLine(const wchar_t* output, const char* text) {
    FILE* file = _wfopen(output, L"wb");
    if (file != nullptr) {
        std::fputs(text, file);
        std::fclose(file);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(argv[1], STGM_READ))) {
            wchar_t target[MAX_PATH] = {};
            if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) {
                wchar_t resolved[MAX_PATH] = {};
                DWORD length = GetLongPathNameW(target, resolved, MAX_PATH);
                if (length == 0 || length >= MAX_PATH) {
                    lstrcpyW(resolved, target);
                }
                char utf8[MAX_PATH * 8 + 2] = {};
                int used = WideCharToMultiByte(CP_UTF8, 0, target, -1, utf8, MAX_PATH * 4, nullptr,
                                               nullptr);
                if (used > 0) {
                    utf8[used - 1] = '\n';
                    WideCharToMultiByte(CP_UTF8, 0, resolved, -1, utf8 + used, MAX_PATH * 4,
                                        nullptr, nullptr);
                }
                writeLine(argv[2], utf8);
                status = 0;
            }
        } else {
            writeLine(argv[2], "!load failed");
        }
    } else {
        writeLine(argv[2], "!no shell link object");
    }
    if (file != nullptr) {
        file->Release();
    }
    if (link != nullptr) {
        link->Release();
    }
    CoUninitialize();
    return status;
}
