// End-to-end test driver: starts the program under test and answers its windows the way a
// player would, writing what it saw as JSON lines so that tests can assert on texts and order.
//
// Build, from the repository's root:
//   i686-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -Werror -static -municode -Iresources
//       -o probe.exe tests/e2e/probe/*.cpp -luser32 -lgdi32
//
// Usage: probe.exe --log LOGFILE [--timeout-ms N] [--env NAME=VALUE]... [--shot-dir DIR]
//                  [--cwd DIR] [--shift-hold-ms N] STEP... (-- PROGRAM [ARGS...] | --cmdline LINE)
//
// until:FILE waits for another process to make FILE, mark:FILE makes it for one, and
// watch:PATH logs with each bar position what the files under PATH hold, so that tests can
// time a helper against the dialog and compare the bar with the bytes written. Each press of
// Cancel, Esc or the close box is logged with its time on the clock of the program's own log
// (utc_us: the system time, UTC), so that tests can put it among the program's marks.
//
// Exit status: 0 all steps done and the program exited; 2 deadline reached (program killed);
// 3 a step could not be done (the rest were skipped) or the program could not be started;
// 64 bad command line.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "input_and_shots.h"
#include "json_log.h"
#include "options.h"
#include "session.h"
#include "steps.h"
#include "waiting.h"
#include "window_scan.h"

namespace probe {

Options g_opt;
PROCESS_INFORMATION g_child{};
ULONGLONG g_deadline = 0;
std::set<HWND> g_handled;

} // namespace probe

using namespace probe;

namespace {

const UINT kTerminatedCode = 124;

HANDLE g_job = nullptr;

void finish_child(bool terminate) {
    if (terminate) {
        if (!g_job || !TerminateJobObject(g_job, kTerminatedCode))
            TerminateProcess(g_child.hProcess, kTerminatedCode);
        WaitForSingleObject(g_child.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(g_child.hProcess, &code);
    Json j("exit");
    j.num("code", (long long)code).num("ms", (long long)GetTickCount64());
    if (terminate)
        j.flag("terminated", true);
    emit(j);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (!parse_args(argc, argv, g_opt)) {
        usage();
        return 64;
    }
    g_log = CreateFileW(g_opt.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_log == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"probe: cannot write %ls\n", g_opt.log.c_str());
        return 64;
    }
    g_deadline = GetTickCount64() + g_opt.timeout_ms;

    // The child dies with the probe, whatever kills it.
    g_job = CreateJobObjectW(nullptr, nullptr);
    if (g_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
        li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &li, sizeof li);
    }
    std::vector<wchar_t> env;
    if (!g_opt.env.empty())
        env = build_env(g_opt.env);
    std::wstring cmd = g_opt.cmdline;
    std::vector<wchar_t> cmdbuf(cmd.c_str(), cmd.c_str() + cmd.size() + 1);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    DWORD flags = CREATE_SUSPENDED | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
    if (!CreateProcessW(nullptr, cmdbuf.data(), nullptr, nullptr, FALSE, flags,
                        env.empty() ? nullptr : env.data(),
                        g_opt.cwd.empty() ? nullptr : g_opt.cwd.c_str(), &si, &g_child)) {
        emit(Json("start").str("cmdline", cmd).num("error", (long long)GetLastError()));
        return 3;
    }
    if (g_job && !AssignProcessToJobObject(g_job, g_child.hProcess)) {
        CloseHandle(g_job);
        g_job = nullptr;
    }
    if (!g_opt.swap_path.empty()) {
        // Another user's move: the started package renamed away, another put in its place.
        bool moved = MoveFileExW(g_opt.swap_path.c_str(), g_opt.swap_away.c_str(), 0) != 0;
        bool planted = moved && CopyFileW(g_opt.swap_other.c_str(), g_opt.swap_path.c_str(), TRUE);
        emit(Json("swap").flag("moved", moved).flag("planted", planted));
    }
    ResumeThread(g_child.hThread);
    emit(Json("start").str("cmdline", cmd).num("pid", (long long)g_child.dwProcessId));

    Failure f;
    bool failed = false;
    for (const Step& st : g_opt.steps) {
        if (!run_step(st, f)) {
            release_shift();
            failed = true;
            if (f.timeout) {
                emit(Json("timeout").str("step", st.text));
                finish_child(true);
                return 2;
            }
            emit(Json("error").str("step", st.text).str("msg", f.msg.c_str()));
            break;
        }
    }
    release_shift();

    for (;;) {
        Scan s = scan();
        for (HWND h : s.boxes)
            dismiss_unexpected(h);
        for (HWND h : s.pickers)
            dismiss_unexpected(h);
        if (child_exited())
            break;
        if (GetTickCount64() >= g_deadline) {
            emit(Json("timeout").str("step", "exit"));
            finish_child(true);
            return 2;
        }
        Sleep(kPollMs);
    }
    finish_child(false);
    return failed ? 3 : 0;
}
