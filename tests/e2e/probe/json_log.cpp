#include "json_log.h"

#include <cstring>

namespace probe {

std::string utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring widen(const char* a) {
    return std::wstring(a, a + strlen(a));
}

HANDLE g_log = INVALID_HANDLE_VALUE;

// Written straight to the file with no buffering of our own, so that a reader (or a test after
// a kill) sees every line that was produced.
void emit(const Json& j) {
    std::string s = j.line();
    DWORD done = 0;
    WriteFile(g_log, s.data(), (DWORD)s.size(), &done, nullptr);
}

long long utc_us() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100 ns from 1601; 1970 is 11,644,473,600 s later.
    return (long long)(t.QuadPart / 10) - 11644473600000000LL;
}

} // namespace probe
