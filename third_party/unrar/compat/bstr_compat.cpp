// mingw-w64's comutil.h declares these two helpers behind _bstr_t but ships
// no library defining them (MSVC takes them from comsuppw.lib), and the
// library's Windows version check builds _bstr_t values.
#include <comutil.h>
#include <new>
#include <oleauto.h>
#include <windows.h>

namespace _com_util {

BSTR WINAPI ConvertStringToBSTR(const char* pSrc) {
    if (pSrc == NULL)
        return NULL;
    int WideLen = MultiByteToWideChar(CP_ACP, 0, pSrc, -1, NULL, 0);
    if (WideLen <= 0)
        return NULL;
    // WideLen counts the terminator, which SysAllocStringLen adds itself.
    BSTR Result = SysAllocStringLen(NULL, WideLen - 1);
    if (Result != NULL)
        MultiByteToWideChar(CP_ACP, 0, pSrc, -1, Result, WideLen);
    return Result;
}

char* WINAPI ConvertBSTRToString(BSTR pSrc) {
    if (pSrc == NULL)
        return NULL;
    // A BSTR may hold embedded NULs, so convert by its recorded length plus
    // the terminator rather than stopping at the first NUL.
    int SrcLen = (int)SysStringLen(pSrc) + 1;
    int NarrowLen = WideCharToMultiByte(CP_ACP, 0, pSrc, SrcLen, NULL, 0, NULL, NULL);
    if (NarrowLen <= 0)
        return NULL;
    // _bstr_t releases this buffer with delete[].
    char* Result = new (std::nothrow) char[NarrowLen];
    if (Result != NULL)
        WideCharToMultiByte(CP_ACP, 0, pSrc, SrcLen, Result, NarrowLen, NULL, NULL);
    return Result;
}

} // namespace _com_util
