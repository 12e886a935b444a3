// The benchmark's build only: stamps each phase of a run with the system's precise
// time, answers the program's own boxes the moment they are activated (Yes, else OK),
// and writes the stamps to the file named by TARVENS_BENCH_PHASES when the process
// exits. No driver runs beside it, so nothing else competes for Wine's server.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "resource_ids.h"

namespace {

struct Stamp {
    const char* Name;
    long long Time;
};

constexpr LONG StampRoom = 64;
Stamp Stamps[StampRoom];
volatile LONG StampCount = 0;
HHOOK BoxHook = nullptr;

long long asNumber(const FILETIME& time) {
    return static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

void stamp(const char* name) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    LONG index = InterlockedIncrement(&StampCount) - 1;
    if (index < StampRoom) {
        Stamps[index] = {name, asNumber(now)};
    }
}

// Without the C library's formatted output, which would take the benchmark's image
// past the program region.
void writeLine(HANDLE file, const char* name, long long value) {
    char line[96];
    std::size_t length = std::strlen(name);
    if (length > 64) {
        length = 64;
    }
    std::memcpy(line, name, length);
    line[length++] = ' ';
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    while (count > 0) {
        line[length++] = digits[--count];
    }
    line[length++] = '\n';
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
}

void writeStamps() {
    char path[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableA("TARVENS_BENCH_PHASES", path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return;
    }
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        writeLine(file, "process_created", asNumber(created));
    }
    LONG count = StampCount < StampRoom ? StampCount : StampRoom;
    for (LONG i = 0; i < count; ++i) {
        writeLine(file, Stamps[i].Name, Stamps[i].Time);
    }
    CloseHandle(file);
}

bool isBox(HWND window) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    return std::strcmp(className, "#32770") == 0 && GetDlgItem(window, IDC_PROGRESS) == nullptr;
}

// Dialogs of the program's main thread as they are activated: the patch dialog is
// only stamped; a message box is stamped and answered at once (the player's answer), and
// stamped again as its window goes.
LRESULT CALLBACK watchActivations(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_DESTROYWND && isBox(reinterpret_cast<HWND>(wParam))) {
        stamp("box_gone");
    }
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char className[16] = {};
        GetClassNameA(window, className, sizeof className);
        if (std::strcmp(className, "#32770") == 0) {
            if (GetDlgItem(window, IDC_PROGRESS) != nullptr) {
                stamp("dialog_shown");
            } else {
                stamp("box_shown");
                // The first box is the question: a player takes a while to answer it.
                static bool asked = false;
                char wait[16] = {};
                if (!asked &&
                    GetEnvironmentVariableA("TARVENS_BENCH_QUESTION_MS", wait, sizeof wait) > 0) {
                    Sleep(static_cast<DWORD>(std::atoi(wait)));
                }
                asked = true;
                HWND button = GetDlgItem(window, IDYES);
                PostMessageA(button != nullptr ? button : GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
                stamp("box_answered");
            }
        }
    }
    return CallNextHookEx(BoxHook, code, wParam, lParam);
}

} // namespace

namespace platform {

void markPhase(Phase phase) {
    // Stamped before the hook is set, as message_box_only.exe stamps its start: the hook's
    // cost is the bench's, not the run's.
    stamp(platform::PhaseNames[static_cast<int>(phase)]);
    if (BoxHook == nullptr) {
        std::atexit(writeStamps);
        BoxHook = SetWindowsHookExA(WH_CBT, watchActivations, nullptr, GetCurrentThreadId());
    }
}

} // namespace platform
