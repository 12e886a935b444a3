#include "steps.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "input_and_shots.h"
#include "json_log.h"
#include "resource_ids.h"
#include "session.h"
#include "window_scan.h"

namespace probe {

namespace {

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

} // namespace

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

namespace {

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
    // When it is answered, for tests that time what follows the answer.
    j.num("ms", (long long)GetTickCount64());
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
    HWND bar = GetDlgItem(d, IDC_PROGRESS);
    Json j("dialog");
    j.str("title", text_of(d));
    j.str("button", strip_amp(text_of(GetDlgItem(d, IDCANCEL))));
    j.flag("visible", true);
    j.num("ms", (long long)GetTickCount64());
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

// A press's time is when the call that makes it returns: the key or click is then in the
// system's queue, as a player's press would be, whatever kept the probe from making it sooner.
void press_esc(HWND d, int count, size_t windows_before, Json& j, std::vector<long long>& at) {
    DWORD tid = GetWindowThreadProcessId(d, nullptr);
    // Keys go to the foreground window. A change of focus is work for the dialog's thread
    // before it reads the key, so it is made only when the dialog is not in front.
    if (GetForegroundWindow() != d) {
        DWORD me = GetCurrentThreadId();
        bool attached = AttachThreadInput(me, tid, TRUE) != FALSE;
        SetForegroundWindow(d);
        SetActiveWindow(d);
        SetFocus(d);
        if (attached)
            AttachThreadInput(me, tid, FALSE);
    }
    j.flag("foreground", GetForegroundWindow() == d);
    for (int i = 0; i < count; ++i) {
        if (i)
            Sleep(30);
        key(VK_ESCAPE, false);
        at.push_back(utc_us());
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
    // The keys sent first may have been handled all the same (a dialog that stays while the
    // run is undone does not show it): these are presses too.
    LPARAM scan_code = (LPARAM)MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16;
    for (int i = 0; i < count; ++i) {
        PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1 | scan_code);
        at.push_back(utc_us());
        PostMessageW(target, WM_KEYUP, VK_ESCAPE, 1 | scan_code | (3u << 30));
    }
    j.str("path", "postmessage");
    j.flag("reacted", reacted(d, windows_before, 1500));
}

bool cancel_ready(HWND d) {
    HWND b = GetDlgItem(d, IDCANCEL);
    return b && IsWindowVisible(b) && IsWindowEnabled(b);
}

bool do_press(const Step& st, Failure& f) {
    HWND d = nullptr;
    size_t windows_before = 0;
    Outcome o = poll(kNone, [&](const Scan& s) {
        windows_before = s.boxes.size() + s.pickers.size();
        return (d = visible_dialog(s)) != nullptr;
    });
    if (fail_from(o, f))
        return false;
    // From here only the bar is read, and often: a full scan takes long on a busy machine, and
    // the press is to land as close to its position as the bar shows it.
    int last = -1;
    for (;;) {
        if (!dialog_alive(d)) {
            f.msg = "the progress dialog closed at " + std::to_string(last) + " before reaching " +
                    std::to_string(st.at);
            return false;
        }
        last = progress_pos(d);
        if (last >= st.at && (st.press != Press::Cancel || cancel_ready(d)))
            break;
        if (child_exited()) {
            f.msg = "program exited before the step was done";
            return false;
        }
        if (GetTickCount64() >= g_deadline) {
            f.timeout = true;
            return false;
        }
        Sleep(kBarPollMs);
    }
    const char* how = st.press == Press::Cancel ? "cancel"
                      : st.press == Press::Esc  ? "esc"
                                                : "closebox";
    Json j("cancel");
    j.str("how", how).num("pos", last).num("ms", (long long)GetTickCount64());
    if (st.count > 1)
        j.num("count", st.count);
    // SC_CLOSE gets through even where a player would find no close box to click.
    if (st.press == Press::CloseBox)
        j.flag("sysmenu", (GetWindowLongW(d, GWL_STYLE) & WS_SYSMENU) != 0 &&
                              !(GetClassLongW(d, GCL_STYLE) & CS_NOCLOSE));
    shot(d, "cancel", j);
    int pressed = 0;
    // When each press was made, on the program's clock (press_esc says when that is).
    std::vector<long long> at;
    if (st.press == Press::Esc) {
        press_esc(d, st.count, windows_before, j, at);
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
                if (!cancel_ready(d) || !IsWindowEnabled(d))
                    continue;
                click(d, IDCANCEL);
            } else {
                if (!IsWindowEnabled(d))
                    continue;
                PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            at.push_back(utc_us());
            ++pressed;
        }
    }
    if (st.count > 1)
        j.num("pressed", pressed);
    j.nums("utc_us", at);
    emit(j);
    return true;
}

// What the files under path (a file or a folder) hold: their sizes and the room the file system
// gave them. The library sets a large entry's full size before it writes, so only the room
// given says how far it is.
struct Written {
    unsigned long long size = 0, allocated = 0;
};

void measure(const std::wstring& path, Written& w) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a))
        return;
    if (!(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        w.size += ((unsigned long long)a.nFileSizeHigh << 32) | a.nFileSizeLow;
        // Wine gives the blocks the file system holds as the allocation size.
        HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            FILE_STANDARD_INFO info{};
            if (GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info))
                w.allocated += (unsigned long long)info.AllocationSize.QuadPart;
            CloseHandle(h);
        }
        return;
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L".."))
            measure(path + L"\\" + fd.cFileName, w);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

bool do_watch(const Step& st, Failure& f) {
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
            Json j("progress");
            j.num("pos", p);
            if (!st.path.empty()) {
                Written w;
                measure(st.path, w);
                j.num("size", (long long)w.size).num("allocated", (long long)w.allocated);
                j.num("ms", (long long)GetTickCount64());
            }
            emit(j);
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

// Waits for another process's sign, leaving the program's windows as they are.
bool do_until(const Step& st, Failure& f) {
    Outcome o = poll(kBox | kPicker, [&](const Scan&) {
        return GetFileAttributesW(st.path.c_str()) != INVALID_FILE_ATTRIBUTES;
    });
    if (fail_from(o, f))
        return false;
    emit(Json("until").str("path", st.path).num("ms", (long long)GetTickCount64()));
    return true;
}

// Gives another process the sign that the scenario has reached this point.
bool do_mark(const Step& st, Failure& f) {
    HANDLE h = CreateFileW(st.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        f.msg = "cannot make the mark file";
        return false;
    }
    CloseHandle(h);
    emit(Json("mark").str("path", st.path).num("ms", (long long)GetTickCount64()));
    return true;
}

} // namespace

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
        return do_watch(st, f);
    case StepKind::Until:
        return do_until(st, f);
    case StepKind::Mark:
        return do_mark(st, f);
    }
    return false;
}

} // namespace probe
