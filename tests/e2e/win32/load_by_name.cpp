// The control for the DLL search tests: loads each DLL named on the command line by its
// bare name, with the loader's default search, from a program in the planted folder.
// Every marker planted there must then leave its mark, or the search tests prove nothing.
//
//   load_by_name.exe NAME...    exit status: the number of names that did not load
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        if (LoadLibraryW(argv[i]) == nullptr) {
            std::fwprintf(stderr, L"%ls: error %lu\n", argv[i], GetLastError());
            ++failed;
        }
    }
    return failed;
}
