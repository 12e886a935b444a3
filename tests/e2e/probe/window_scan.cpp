/*
 * Finds the program's windows and reads what they show. Each scan collects the process ids
 * descended from g_child, walks the top-level windows and files those owned by these processes by
 * what classify makes of them. The handles in the resulting Scan are then passed to the readers of
 * buttons, texts and progress. g_child has to describe a started process before a scan, and
 * g_handled keeps windows already dealt with out of the results.
 */
#include "window_scan.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <set>

#include "resource_ids.h"
#include "session.h"

namespace probe {

namespace {

// A program that re-launches itself or starts a helper shows its windows from another process;
// those count as the program's too.
std::set<DWORD> child_pids() {
    std::set<DWORD> pids{g_child.dwProcessId};
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return pids;
    std::vector<std::pair<DWORD, DWORD>> all;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
        all.emplace_back(pe.th32ProcessID, pe.th32ParentProcessID);
    CloseHandle(snap);
    // The snapshot may list a child before its parent, so passes repeat until one adds nothing.
    // With root 10 and entries 30 (parent 20), 20 (parent 10), the first pass adds 20, the second
    // 30, the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& pp : all)
            if (pids.count(pp.second) && pids.insert(pp.first).second)
                grew = true;
    }
    return pids;
}

std::wstring class_of(HWND h) {
    wchar_t buf[256] = {};
    GetClassNameW(h, buf, 256);
    return buf;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> v;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        v.push_back(c);
    return v;
}

struct EnumCtx {
    std::set<DWORD> pids;
    Scan* scan;
};

BOOL CALLBACK enum_top(HWND h, LPARAM lp) {
    EnumCtx* ctx = (EnumCtx*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (!ctx->pids.count(pid))
        return TRUE;
    Kind k = classify(h);
    bool vis = IsWindowVisible(h) != FALSE;
    // Progress dialogs are kept even when hidden or handled; visible_dialog filters them later.
    if (k == kProgress)
        ctx->scan->dialogs.push_back(h);
    else if (vis && !g_handled.count(h) && k == kBox)
        ctx->scan->boxes.push_back(h);
    else if (vis && !g_handled.count(h) && k == kPicker)
        ctx->scan->pickers.push_back(h);
    return TRUE;
}

} // namespace

bool child_exited() {
    // A zero timeout only tests the state. Helpers the program started are not considered.
    return WaitForSingleObject(g_child.hProcess, 0) == WAIT_OBJECT_0;
}

std::wstring text_of(HWND h) {
    int n = GetWindowTextLengthW(h);
    if (n <= 0)
        return {};
    std::wstring s(n + 1, L'\0');
    n = GetWindowTextW(h, &s[0], n + 1);
    // Drops the terminator's slot, and more if the text shrank between the two calls: "Yes" needs
    // 4 characters and ends as 3.
    s.resize(n > 0 ? n : 0);
    return s;
}

// Mnemonic markers are not part of what a player reads.
std::wstring strip_amp(const std::wstring& s) {
    std::wstring r;
    for (size_t i = 0; i < s.size(); ++i) {
        // The character after a marker is copied unseen, so "&Yes" gives "Yes" and "A && B" gives
        // "A & B"; a lone "&" at the end stays.
        if (s[i] == L'&' && i + 1 < s.size())
            ++i;
        r += s[i];
    }
    return r;
}

// The progress dialog is checked first because a dialog built from a resource template gives its
// unnamed statics the id 0xFFFF too.
Kind classify(HWND h) {
    if (class_of(h) != L"#32770")
        return kNone;
    HWND bar = GetDlgItem(h, IDC_PROGRESS);
    if (bar && class_of(bar) == L"msctls_progress32")
        return kProgress;
    for (HWND c : children(h))
        if (class_of(c) == L"SysTreeView32")
            return kPicker;
    HWND t = GetDlgItem(h, kMessageTextId);
    if (t && _wcsicmp(class_of(t).c_str(), L"Static") == 0)
        return kBox;
    return kNone;
}

Scan scan() {
    // Forgets windows that closed or were hidden, so that one shown again under the same handle is
    // reported anew. This must precede the enumeration, which reads g_handled.
    for (auto it = g_handled.begin(); it != g_handled.end();)
        it = IsWindow(*it) && IsWindowVisible(*it) ? std::next(it) : g_handled.erase(it);
    Scan s;
    EnumCtx ctx{child_pids(), &s};
    EnumWindows(enum_top, (LPARAM)&ctx);
    return s;
}

HWND visible_dialog(const Scan& s) {
    for (HWND d : s.dialogs)
        if (IsWindowVisible(d))
            return d;
    return nullptr;
}

// Cross-process messages go with a timeout so that a hung program costs a step, not the probe.
LRESULT send(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT ms) {
    DWORD_PTR r = 0;
    // A timeout or failure gives -1, which looks the same as a genuine reply of -1.
    if (!SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, ms, &r))
        return -1;
    return (LRESULT)r;
}

int progress_pos(HWND dlg) {
    return (int)send(GetDlgItem(dlg, IDC_PROGRESS), PBM_GETPOS, 0, 0);
}

// Unused buttons of a message box stay as hidden windows; only visible ones are offered.
std::vector<Button> visible_buttons(HWND dlg) {
    std::vector<Button> v;
    for (HWND c : children(dlg)) {
        if (!IsWindowVisible(c) || _wcsicmp(class_of(c).c_str(), L"Button") != 0)
            continue;
        Button b{c, GetDlgCtrlID(c), strip_amp(text_of(c)), {}};
        GetWindowRect(c, &b.rc);
        v.push_back(b);
    }
    // Siblings arrive in Z order, so they are put in reading order by screen position: (top 50,
    // left 90), (50, 10), (20, 40) becomes (20, 40), (50, 10), (50, 90).
    std::stable_sort(v.begin(), v.end(), [](const Button& a, const Button& b) {
        return a.rc.top != b.rc.top ? a.rc.top < b.rc.top : a.rc.left < b.rc.left;
    });
    return v;
}

std::vector<std::wstring> button_texts(const std::vector<Button>& v) {
    std::vector<std::wstring> t;
    for (const Button& b : v)
        t.push_back(b.text);
    return t;
}

std::vector<std::wstring> static_texts(HWND dlg) {
    std::vector<std::wstring> t;
    for (HWND c : children(dlg)) {
        if (!IsWindowVisible(c) || _wcsicmp(class_of(c).c_str(), L"Static") != 0)
            continue;
        std::wstring s = text_of(c);
        if (!s.empty())
            t.push_back(s);
    }
    return t;
}

} // namespace probe
