// Wine's own start-up floor: a program that does nothing but show one message box, timed the
// same way as the package's first question. With TARVENS_BENCH_PHASES naming a file it
// stamps its start and its box as the benchmark's build of the program does (same clock, same
// names), answers the box the moment it is activated, and writes the stamps at exit.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

long long StartedAt = 0;
long long BoxShownAt = 0;
HHOOK BoxHook = nullptr;

long long asNumber(const FILETIME& time) {
    return static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

long long now() {
    FILETIME time;
    GetSystemTimePreciseAsFileTime(&time);
    return asNumber(time);
}

LRESULT CALLBACK watchActivations(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && BoxShownAt == 0) {
        BoxShownAt = now();
        HWND button = GetDlgItem(reinterpret_cast<HWND>(wParam), IDYES);
        PostMessageA(button, BM_CLICK, 0, 0);
    }
    return CallNextHookEx(BoxHook, code, wParam, lParam);
}

void writeStamps(const char* path, long long answeredAt) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return;
    }
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        std::fprintf(file, "process_created %lld\n", asNumber(created));
    }
    std::fprintf(file, "run_started %lld\nbox_shown %lld\nquestion_answered %lld\n", StartedAt,
                 BoxShownAt, answeredAt);
    std::fclose(file);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    StartedAt = now();
    char path[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableA("TARVENS_BENCH_PHASES", path, sizeof path);
    int stamped = length > 0 && length < sizeof path;
    if (stamped) {
        BoxHook = SetWindowsHookExA(WH_CBT, watchActivations, nullptr, GetCurrentThreadId());
    }
    MessageBoxA(nullptr, "Patch Tarvens?", "Tarvens Patch v.1.02", MB_YESNO | MB_ICONQUESTION);
    if (stamped) {
        writeStamps(path, now());
    }
    return 0;
}
