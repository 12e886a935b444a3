// End-to-end test driver: starts the program under test and answers its windows the way a
// player would, writing what it saw as JSON lines so that tests can assert on texts and order.
//
// Build: i686-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -Werror -static -municode
//        -o probe.exe probe.cpp -luser32 -lgdi32
//
// Usage: probe.exe --log LOGFILE [--timeout-ms N] [--env NAME=VALUE]... [--shot-dir DIR]
//                  [--cwd DIR] [--shift-hold-ms N] STEP... (-- PROGRAM [ARGS...] | --cmdline LINE)
//
// Exit status: 0 all steps done and the program exited; 2 deadline reached (program killed);
// 3 a step could not be done (the rest were skipped) or the program could not be started;
// 64 bad command line.

#include <windows.h>

#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

const int kPollMs = 20;
const int kProgressId = 1000;
const int kMessageTextId = 0xFFFF;
const UINT kTerminatedCode = 124;

// ---------------------------------------------------------------- text and JSON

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

class Json {
  public:
    explicit Json(const char* event) {
        s_ = "{";
        str("event", event);
    }
    Json& str(const char* k, const std::wstring& v) {
        key(k);
        quote(utf8(v));
        return *this;
    }
    Json& str(const char* k, const char* v) {
        key(k);
        quote(v);
        return *this;
    }
    Json& num(const char* k, long long v) {
        key(k);
        s_ += std::to_string(v);
        return *this;
    }
    Json& flag(const char* k, bool v) {
        key(k);
        s_ += v ? "true" : "false";
        return *this;
    }
    Json& strs(const char* k, const std::vector<std::wstring>& v) {
        key(k);
        s_ += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i)
                s_ += ',';
            quote(utf8(v[i]));
        }
        s_ += ']';
        return *this;
    }
    Json& pair(const char* k, long long a, long long b) {
        key(k);
        s_ += '[' + std::to_string(a) + ',' + std::to_string(b) + ']';
        return *this;
    }
    std::string line() const {
        return s_ + "}\n";
    }

  private:
    void key(const char* k) {
        if (s_.size() > 1)
            s_ += ',';
        quote(k);
        s_ += ':';
    }
    void quote(const std::string& u) {
        s_ += '"';
        for (unsigned char c : u) {
            switch (c) {
            case '"':
                s_ += "\\\"";
                break;
            case '\\':
                s_ += "\\\\";
                break;
            case '\n':
                s_ += "\\n";
                break;
            case '\r':
                s_ += "\\r";
                break;
            case '\t':
                s_ += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    s_ += buf;
                } else {
                    s_ += (char)c;
                }
            }
        }
        s_ += '"';
    }
    std::string s_;
};

HANDLE g_log = INVALID_HANDLE_VALUE;

// Written straight to the file with no buffering of our own, so that a reader (or a test after
// a kill) sees every line that was produced.
void emit(const Json& j) {
    std::string s = j.line();
    DWORD done = 0;
    WriteFile(g_log, s.data(), (DWORD)s.size(), &done, nullptr);
}

// ---------------------------------------------------------------- options

enum class StepKind { Box, Picker, Dialog, Press, Watch };
enum class Press { Cancel, Esc, CloseBox };
enum class Shift { None, Hold, Tap };

struct Step {
    std::wstring text;
    StepKind kind = StepKind::Box;
    int button = 0; // dialog command id; 0 = WM_CLOSE for a box
    std::wstring answer;
    Shift shift = Shift::None;
    Press press = Press::Cancel;
    int count = 1;
    int at = 0;
};

struct Options {
    std::wstring log;
    DWORD timeout_ms = 60000;
    DWORD shift_hold_ms = 300;
    std::vector<Step> steps;
    std::vector<std::wstring> env;
    std::wstring shot_dir;
    std::wstring cwd;
    std::wstring cmdline;
    bool have_cmdline = false;
};

bool ieq(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

bool parse_int(const std::wstring& s, int& out) {
    if (s.empty() || s.size() > 9)
        return false;
    for (wchar_t c : s)
        if (c < L'0' || c > L'9')
            return false;
    out = _wtoi(s.c_str());
    return true;
}

bool parse_step(const std::wstring& t, Step& st) {
    st.text = t;
    if (t.compare(0, 4, L"box:") == 0) {
        st.kind = StepKind::Box;
        std::wstring a = t.substr(4);
        size_t plus = a.find(L'+');
        if (plus != std::wstring::npos) {
            std::wstring mod = a.substr(plus + 1);
            a.resize(plus);
            if (ieq(mod, L"shift"))
                st.shift = Shift::Hold;
            else if (ieq(mod, L"tap"))
                st.shift = Shift::Tap;
            else
                return false;
        }
        if (ieq(a, L"yes"))
            st.button = IDYES, st.answer = L"Yes";
        else if (ieq(a, L"no"))
            st.button = IDNO, st.answer = L"No";
        else if (ieq(a, L"ok"))
            st.button = IDOK, st.answer = L"OK";
        else if (ieq(a, L"close"))
            st.button = 0, st.answer = L"close";
        else
            return false;
        return true;
    }
    if (t.compare(0, 7, L"picker:") == 0) {
        st.kind = StepKind::Picker;
        std::wstring a = t.substr(7);
        if (ieq(a, L"ok"))
            st.button = IDOK, st.answer = L"OK";
        else if (ieq(a, L"cancel"))
            st.button = IDCANCEL, st.answer = L"Cancel";
        else
            return false;
        return true;
    }
    if (t == L"dialog") {
        st.kind = StepKind::Dialog;
        return true;
    }
    if (t == L"watch") {
        st.kind = StepKind::Watch;
        return true;
    }
    size_t atp = t.find(L'@');
    if (atp == std::wstring::npos || !parse_int(t.substr(atp + 1), st.at))
        return false;
    std::wstring how = t.substr(0, atp);
    size_t star = how.find(L'*');
    if (star != std::wstring::npos) {
        if (!parse_int(how.substr(star + 1), st.count) || st.count < 1)
            return false;
        how.resize(star);
    }
    st.kind = StepKind::Press;
    if (how == L"cancel")
        st.press = Press::Cancel;
    else if (how == L"esc")
        st.press = Press::Esc;
    else if (how == L"closebox")
        st.press = Press::CloseBox;
    else
        return false;
    st.answer = how;
    return true;
}

void usage() {
    fwprintf(stderr, L"usage: probe.exe --log LOGFILE [--timeout-ms N] [--env NAME=VALUE]... "
                     L"[--shot-dir DIR] [--cwd DIR] [--shift-hold-ms N] STEP... "
                     L"(-- PROGRAM [ARGS...] | --cmdline LINE)\n"
                     L"steps: box:Yes|No|OK|close[+shift|+tap]  picker:OK|Cancel  dialog  watch  "
                     L"cancel[*N]@P  esc[*N]@P  closebox[*N]@P\n");
}

// The rules CommandLineToArgvW and the C runtime use to split a command line.
std::wstring quote_arg(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return a;
    std::wstring q = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\')
            ++i, ++slashes;
        if (i == a.size()) {
            q.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"')
            q.append(slashes * 2 + 1, L'\\');
        else
            q.append(slashes, L'\\');
        q += a[i];
    }
    q += L'"';
    return q;
}

bool parse_args(int argc, wchar_t** argv, Options& o) {
    int i = 1;
    auto need = [&](std::wstring& out) {
        if (i + 1 >= argc)
            return false;
        out = argv[++i];
        return true;
    };
    for (; i < argc; ++i) {
        std::wstring a = argv[i], v;
        int n = 0;
        if (a == L"--") {
            if (o.have_cmdline || i + 1 >= argc)
                return false;
            for (int k = i + 1; k < argc; ++k) {
                if (k > i + 1)
                    o.cmdline += L' ';
                o.cmdline += quote_arg(argv[k]);
            }
            o.have_cmdline = true;
            break;
        } else if (a == L"--log") {
            if (!need(o.log))
                return false;
        } else if (a == L"--timeout-ms" || a == L"--shift-hold-ms") {
            if (!need(v) || !parse_int(v, n))
                return false;
            (a == L"--timeout-ms" ? o.timeout_ms : o.shift_hold_ms) = (DWORD)n;
        } else if (a == L"--env") {
            if (!need(v) || v.find(L'=') == std::wstring::npos || v[0] == L'=')
                return false;
            o.env.push_back(v);
        } else if (a == L"--shot-dir") {
            if (!need(o.shot_dir))
                return false;
        } else if (a == L"--cwd") {
            if (!need(o.cwd))
                return false;
        } else if (a == L"--cmdline") {
            if (o.have_cmdline || !need(o.cmdline))
                return false;
            o.have_cmdline = true;
        } else if (a.compare(0, 2, L"--") == 0) {
            return false;
        } else {
            Step st;
            if (!parse_step(a, st)) {
                fwprintf(stderr, L"probe: bad step '%ls'\n", a.c_str());
                return false;
            }
            o.steps.push_back(st);
        }
    }
    return !o.log.empty() && o.have_cmdline;
}

// The parent's environment with the --env variables replaced or added; an empty value removes
// the variable. Kept sorted by name, as Windows expects of an environment block.
std::vector<wchar_t> build_env(const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> vars;
    wchar_t* base = GetEnvironmentStringsW();
    for (wchar_t* p = base; *p; p += wcslen(p) + 1)
        vars.push_back(p);
    FreeEnvironmentStringsW(base);
    auto name_of = [](const std::wstring& e) { return e.substr(0, e.find(L'=', 1)); };
    for (const std::wstring& e : extra) {
        std::wstring name = name_of(e);
        vars.erase(std::remove_if(vars.begin(), vars.end(),
                                  [&](const std::wstring& v) {
                                      return _wcsicmp(name_of(v).c_str(), name.c_str()) == 0;
                                  }),
                   vars.end());
        if (e.size() > name.size() + 1)
            vars.push_back(e);
    }
    std::stable_sort(vars.begin(), vars.end(), [&](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(name_of(a).c_str(), name_of(b).c_str()) < 0;
    });
    std::vector<wchar_t> block;
    for (const std::wstring& v : vars)
        block.insert(block.end(), v.c_str(), v.c_str() + v.size() + 1);
    block.push_back(L'\0');
    if (vars.empty())
        block.push_back(L'\0');
    return block;
}

// ---------------------------------------------------------------- the child and its windows

PROCESS_INFORMATION g_child{};
HANDLE g_job = nullptr;
ULONGLONG g_deadline = 0;
Options g_opt;
bool g_shift_down = false;
int g_shots = 0;
// Windows already answered: they stay visible for a moment while closing and must not be
// answered or reported twice.
std::set<HWND> g_handled;

bool child_exited() {
    return WaitForSingleObject(g_child.hProcess, 0) == WAIT_OBJECT_0;
}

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

std::wstring text_of(HWND h) {
    int n = GetWindowTextLengthW(h);
    if (n <= 0)
        return {};
    std::wstring s(n + 1, L'\0');
    n = GetWindowTextW(h, &s[0], n + 1);
    s.resize(n > 0 ? n : 0);
    return s;
}

// Mnemonic markers are not part of what a player reads.
std::wstring strip_amp(const std::wstring& s) {
    std::wstring r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'&' && i + 1 < s.size())
            ++i;
        r += s[i];
    }
    return r;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> v;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        v.push_back(c);
    return v;
}

enum Kind { kNone = 0, kBox = 1, kPicker = 2, kProgress = 4 };

// The progress dialog is checked first because a dialog built from a resource template gives its
// unnamed statics the id 0xFFFF too.
Kind classify(HWND h) {
    if (class_of(h) != L"#32770")
        return kNone;
    HWND bar = GetDlgItem(h, kProgressId);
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

struct Scan {
    std::vector<HWND> boxes, pickers, dialogs; // boxes and pickers: visible ones only
};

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
    if (k == kProgress)
        ctx->scan->dialogs.push_back(h);
    else if (vis && !g_handled.count(h) && k == kBox)
        ctx->scan->boxes.push_back(h);
    else if (vis && !g_handled.count(h) && k == kPicker)
        ctx->scan->pickers.push_back(h);
    return TRUE;
}

Scan scan() {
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
LRESULT send(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT ms = 1000) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, ms, &r))
        return -1;
    return (LRESULT)r;
}

int progress_pos(HWND dlg) {
    return (int)send(GetDlgItem(dlg, kProgressId), PBM_GETPOS, 0, 0);
}

struct Button {
    HWND h;
    int id;
    std::wstring text;
    RECT rc;
};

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

// ---------------------------------------------------------------- input and pictures

void key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

void shift(bool down) {
    key(VK_SHIFT, !down);
    g_shift_down = down;
}

// Wine's X11 driver resets the key state to the X server's when one of its windows takes the
// focus, which a box that has just appeared may do after Shift went down: press it, then make
// sure it stays down (as this process sees the shared state) before the box is answered.
void hold_shift() {
    int steady = 0;
    for (int tries = 0; tries < 100 && steady < 3; ++tries) {
        if (GetAsyncKeyState(VK_SHIFT) < 0) {
            ++steady;
        } else {
            steady = 0;
            shift(true);
        }
        Sleep(kPollMs);
    }
}

// The key state lives in the shared desktop for as long as the Wine server runs: a Shift left
// down would leak into every later run in the same prefix.
void release_shift() {
    if (g_shift_down)
        shift(false);
}

void write_bmp(const std::wstring& path, HDC dc, HBITMAP bmp, int w, int h) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
    std::vector<BYTE> bits(stride * (DWORD)h);
    GetDIBits(dc, bmp, 0, h, bits.data(), (BITMAPINFO*)&bi, DIB_RGB_COLORS);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi;
    fh.bfSize = fh.bfOffBits + (DWORD)bits.size();
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD done = 0;
    WriteFile(f, &fh, sizeof fh, &done, nullptr);
    WriteFile(f, &bi, sizeof bi, &done, nullptr);
    WriteFile(f, bits.data(), (DWORD)bits.size(), &done, nullptr);
    CloseHandle(f);
}

// PrintWindow cannot draw another process's window into our DC, so the picture is copied from
// the screen after asking the window to repaint; Wine flushes window surfaces to X shortly after
// painting, hence the short pause.
void shot(HWND h, const char* event, Json& j) {
    if (g_opt.shot_dir.empty())
        return;
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    send(h, WM_NULL, 0, 0);
    Sleep(150);
    RECT rc;
    if (!GetWindowRect(h, &rc))
        return;
    int w = rc.right - rc.left, hh = rc.bottom - rc.top;
    if (w <= 0 || hh <= 0)
        return;
    wchar_t name[64];
    swprintf(name, 64, L"%02d-%ls.bmp", ++g_shots, widen(event).c_str());
    std::wstring path = g_opt.shot_dir;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    path += name;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, hh);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, hh, screen, rc.left, rc.top, SRCCOPY | CAPTUREBLT);
    SelectObject(mem, old);
    write_bmp(path, mem, bmp, w, hh);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    j.str("shot", path);
}

// ---------------------------------------------------------------- waiting

enum class Wait { Ok, Timeout, Exited, Unexpected };

struct Outcome {
    Wait w;
    HWND stray = nullptr;
};

// Polls until cond(scan) holds. A box or picker that the caller did not allow ends the wait at
// once, so that a wrong expectation fails in a moment instead of at the deadline.
template <class F> Outcome poll(unsigned allow, F cond) {
    for (;;) {
        Scan s = scan();
        if (cond(s))
            return {Wait::Ok};
        if (!(allow & kBox) && !s.boxes.empty())
            return {Wait::Unexpected, s.boxes[0]};
        if (!(allow & kPicker) && !s.pickers.empty())
            return {Wait::Unexpected, s.pickers[0]};
        if (child_exited())
            return {Wait::Exited};
        if (GetTickCount64() >= g_deadline)
            return {Wait::Timeout};
        Sleep(kPollMs);
    }
}

struct Failure {
    bool timeout = false;
    std::string msg;
};

bool fail_from(const Outcome& o, Failure& f) {
    if (o.w == Wait::Ok)
        return false;
    f.timeout = o.w == Wait::Timeout;
    if (o.w == Wait::Exited)
        f.msg = "program exited before the step was done";
    if (o.w == Wait::Unexpected)
        f.msg =
            classify(o.stray) == kPicker ? "unexpected folder picker" : "unexpected message box";
    return true;
}

// Only the deadline counts as failure: a program that exits has closed the window too.
bool wait_gone(HWND h, Failure& f) {
    Outcome o =
        poll(kBox | kPicker, [&](const Scan&) { return !IsWindow(h) || !IsWindowVisible(h); });
    f.timeout = o.w == Wait::Timeout;
    return !f.timeout;
}

// Posted, as a real click is: the handler may open the next modal window and not return for a
// long time, and a loop waiting in GetMessage wakes only for posted messages. BM_CLICK makes
// the button press itself and notify its dialog as a mouse click would.
void click(HWND dlg, int id) {
    HWND b = GetDlgItem(dlg, id);
    if (b)
        PostMessageW(b, BM_CLICK, 0, 0);
    else
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

// ---------------------------------------------------------------- steps

Json box_event(HWND box, const std::vector<Button>& buttons) {
    Json j("box");
    j.str("caption", text_of(box));
    HWND t = GetDlgItem(box, kMessageTextId);
    j.str("text", t ? text_of(t) : std::wstring());
    j.strs("buttons", button_texts(buttons));
    return j;
}

Json picker_event(HWND p) {
    Json j("picker");
    j.str("caption", text_of(p));
    std::vector<std::wstring> st = static_texts(p);
    j.str("title", st.empty() ? std::wstring() : st[0]);
    j.strs("buttons", button_texts(visible_buttons(p)));
    return j;
}

// Outside a step, or when a step failed, whatever the program still asks is answered with the
// least committal choice so that no run hangs on it.
void dismiss_unexpected(HWND h) {
    Kind k = classify(h);
    if (k == kPicker) {
        Json j = picker_event(h);
        j.flag("unexpected", true).str("answer", "Cancel");
        emit(j);
        click(h, IDCANCEL);
    } else {
        std::vector<Button> bs = visible_buttons(h);
        Json j = box_event(h, bs);
        int pick = 0;
        const char* name = "close";
        for (auto [id, n] :
             {std::pair<int, const char*>{IDOK, "OK"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}}) {
            bool has =
                std::any_of(bs.begin(), bs.end(), [&](const Button& b) { return b.id == id; });
            if (has) {
                pick = id, name = n;
                break;
            }
        }
        j.flag("unexpected", true).str("answer", name);
        emit(j);
        if (pick)
            click(h, pick);
        else
            PostMessageW(h, WM_CLOSE, 0, 0);
    }
    g_handled.insert(h);
}

bool do_box(const Step& st, Failure& f) {
    HWND box = nullptr;
    Outcome o = poll(kBox, [&](const Scan& s) {
        if (s.boxes.empty())
            return false;
        box = s.boxes[0];
        return true;
    });
    if (fail_from(o, f))
        return false;
    std::vector<Button> bs = visible_buttons(box);
    Json j = box_event(box, bs);
    j.str("answer", st.answer);
    if (st.shift == Shift::Hold)
        j.flag("shift", true);
    if (st.shift == Shift::Tap)
        j.str("shift", "tap");
    bool has = st.button == 0 || std::any_of(bs.begin(), bs.end(),
                                             [&](const Button& b) { return b.id == st.button; });
    shot(box, "box", j);
    emit(j);
    if (!has) {
        f.msg = "the box has no such button";
        return false;
    }
    if (st.shift == Shift::Tap) {
        shift(true);
        shift(false);
        Sleep(100);
    }
    if (st.shift == Shift::Hold)
        hold_shift();
    g_handled.insert(box);
    if (st.button)
        click(box, st.button);
    else
        PostMessageW(box, WM_CLOSE, 0, 0);
    if (!wait_gone(box, f))
        return false;
    if (st.shift == Shift::Hold) {
        // The program reads the key state right after the box returns.
        Sleep(g_opt.shift_hold_ms);
        release_shift();
    }
    return true;
}

bool do_picker(const Step& st, Failure& f) {
    HWND p = nullptr;
    Outcome o = poll(kPicker, [&](const Scan& s) {
        if (s.pickers.empty())
            return false;
        p = s.pickers[0];
        return true;
    });
    if (fail_from(o, f))
        return false;
    Json j = picker_event(p);
    j.str("answer", st.answer);
    shot(p, "picker", j);
    emit(j);
    g_handled.insert(p);
    click(p, st.button);
    return wait_gone(p, f);
}

bool do_dialog(Failure& f) {
    HWND d = nullptr;
    Outcome o = poll(kNone, [&](const Scan& s) { return (d = visible_dialog(s)) != nullptr; });
    if (fail_from(o, f))
        return false;
    HWND bar = GetDlgItem(d, kProgressId);
    Json j("dialog");
    j.str("title", text_of(d));
    j.str("button", strip_amp(text_of(GetDlgItem(d, IDCANCEL))));
    j.flag("visible", true);
    j.num("pos", (int)send(bar, PBM_GETPOS, 0, 0));
    j.pair("range", (int)send(bar, PBM_GETRANGE, TRUE, 0), (int)send(bar, PBM_GETRANGE, FALSE, 0));
    j.strs("statics", static_texts(d));
    shot(d, "dialog", j);
    emit(j);
    return true;
}

bool dialog_alive(HWND d) {
    return IsWindow(d) && IsWindowVisible(d);
}

// A reaction to Esc is the dialog going away or another window of the program showing up.
bool reacted(HWND d, size_t windows_before, DWORD ms) {
    ULONGLONG until = GetTickCount64() + ms;
    for (;;) {
        Scan s = scan();
        if (!dialog_alive(d) || !IsWindowEnabled(d) ||
            s.boxes.size() + s.pickers.size() > windows_before)
            return true;
        if (child_exited() || GetTickCount64() >= until)
            return false;
        Sleep(kPollMs);
    }
}

void press_esc(HWND d, int count, Json& j) {
    DWORD tid = GetWindowThreadProcessId(d, nullptr);
    DWORD me = GetCurrentThreadId();
    bool attached = AttachThreadInput(me, tid, TRUE) != FALSE;
    SetForegroundWindow(d);
    SetActiveWindow(d);
    SetFocus(d);
    if (attached)
        AttachThreadInput(me, tid, FALSE);
    HWND fg = GetForegroundWindow();
    j.flag("foreground", fg == d);
    Scan before = scan();
    size_t windows_before = before.boxes.size() + before.pickers.size();
    for (int i = 0; i < count; ++i) {
        if (i)
            Sleep(30);
        key(VK_ESCAPE, false);
        key(VK_ESCAPE, true);
    }
    if (reacted(d, windows_before, 1500)) {
        j.str("path", "sendinput");
        return;
    }
    // Keys go to the thread's focus window, which the dialog's message loop hands to
    // IsDialogMessage; without one, to the dialog itself.
    GUITHREADINFO gi{};
    gi.cbSize = sizeof gi;
    HWND target = d;
    if (GetGUIThreadInfo(tid, &gi) && gi.hwndFocus &&
        (gi.hwndFocus == d || IsChild(d, gi.hwndFocus)))
        target = gi.hwndFocus;
    LPARAM scan_code = (LPARAM)MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16;
    for (int i = 0; i < count; ++i) {
        PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1 | scan_code);
        PostMessageW(target, WM_KEYUP, VK_ESCAPE, 1 | scan_code | (3u << 30));
    }
    j.str("path", "postmessage");
    j.flag("reacted", reacted(d, windows_before, 1500));
}

bool do_press(const Step& st, Failure& f) {
    HWND d = nullptr, seen = nullptr;
    int last = -1;
    bool gone = false;
    Outcome o = poll(kNone, [&](const Scan& s) {
        if (seen && !dialog_alive(seen)) {
            gone = true;
            return true;
        }
        d = visible_dialog(s);
        if (!d)
            return false;
        seen = d;
        last = progress_pos(d);
        if (last < st.at)
            return false;
        if (st.press == Press::Cancel) {
            HWND b = GetDlgItem(d, IDCANCEL);
            return b && IsWindowVisible(b) && IsWindowEnabled(b);
        }
        return true;
    });
    if (fail_from(o, f))
        return false;
    if (gone) {
        f.msg = "the progress dialog closed at " + std::to_string(last) + " before reaching " +
                std::to_string(st.at);
        return false;
    }
    const char* how = st.press == Press::Cancel ? "cancel"
                      : st.press == Press::Esc  ? "esc"
                                                : "closebox";
    Json j("cancel");
    j.str("how", how).num("pos", last);
    if (st.count > 1)
        j.num("count", st.count);
    // SC_CLOSE gets through even where a player would find no close box to click.
    if (st.press == Press::CloseBox)
        j.flag("sysmenu", (GetWindowLongW(d, GWL_STYLE) & WS_SYSMENU) != 0 &&
                              !(GetClassLongW(d, GCL_STYLE) & CS_NOCLOSE));
    shot(d, "cancel", j);
    int pressed = 0;
    if (st.press == Press::Esc) {
        press_esc(d, st.count, j);
        pressed = st.count;
    } else {
        // Presses in a storm are spaced like fast clicks, and each is skipped while the window
        // could not take it: a player cannot click a button that is gone or disabled.
        for (int i = 0; i < st.count; ++i) {
            if (i)
                Sleep(50);
            if (!dialog_alive(d))
                break;
            if (st.press == Press::Cancel) {
                HWND b = GetDlgItem(d, IDCANCEL);
                if (!b || !IsWindowVisible(b) || !IsWindowEnabled(b) || !IsWindowEnabled(d))
                    continue;
                click(d, IDCANCEL);
            } else {
                if (!IsWindowEnabled(d))
                    continue;
                PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            ++pressed;
        }
    }
    if (st.count > 1)
        j.num("pressed", pressed);
    emit(j);
    return true;
}

bool do_watch(Failure& f) {
    HWND d = nullptr;
    int last = -1;
    const char* reason = "closed";
    Outcome o = poll(kBox | kPicker, [&](const Scan& s) {
        if (!d) {
            d = visible_dialog(s);
            // A short extraction may be over before the watch begins: the dialog is gone
            // and the next box is up.
            if (!d && (!s.boxes.empty() || !s.pickers.empty())) {
                reason = s.boxes.empty() ? "picker" : "box";
                return true;
            }
            if (!d)
                return false;
        }
        if (!dialog_alive(d))
            return true;
        int p = progress_pos(d);
        if (p != last && p >= 0) {
            emit(Json("progress").num("pos", p));
            last = p;
        }
        // A modal box of the program stops the bar until it is answered by the next step.
        if (!s.boxes.empty() || !s.pickers.empty()) {
            reason = s.boxes.empty() ? "picker" : "box";
            return true;
        }
        return false;
    });
    if (o.w == Wait::Exited && d) {
        reason = "exited";
        o.w = Wait::Ok;
    }
    if (fail_from(o, f))
        return false;
    emit(Json("watch_end").str("reason", reason).num("pos", last));
    return true;
}

bool run_step(const Step& st, Failure& f) {
    switch (st.kind) {
    case StepKind::Box:
        return do_box(st, f);
    case StepKind::Picker:
        return do_picker(st, f);
    case StepKind::Dialog:
        return do_dialog(f);
    case StepKind::Press:
        return do_press(st, f);
    case StepKind::Watch:
        return do_watch(f);
    }
    return false;
}

void finish_child(bool terminate) {
    if (terminate) {
        if (!g_job || !TerminateJobObject(g_job, kTerminatedCode))
            TerminateProcess(g_child.hProcess, kTerminatedCode);
        WaitForSingleObject(g_child.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(g_child.hProcess, &code);
    Json j("exit");
    j.num("code", (long long)code);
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
