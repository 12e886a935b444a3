// The sample program the Wine toolkit's self-check (tests/e2e/selftest_harness.py) drives with
// probe.exe: a Yes/No box, a progress dialog with Cancel that counts its presses, a done box
// that reports Shift, a folder picker, a program that echoes its command line, one that hangs.
// Its texts are ANSI in code page 1251 whatever the locale, as the patch's are.
//
// Usage: selftest_sample.exe [en|ru|picker|rupicker|echo ARGS...|hang]
// Writes what it saw (key=value lines) to the file named by SAMPLE_OUT, if set.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct Texts {
    const char* caption = "";
    const char* question = "";
    const char* title = "";
    const char* cancel = "";
    const char* done = "";
    const char* folder = "";
};

// Defines SAMPLE_TEXT as a guarded assignment and includes the text list, so each of its lines
// becomes one comparison of language codes. A language with no lines leaves every field as "", not
// null.
Texts textsFor(const char* language) {
    Texts texts;
#define SAMPLE_TEXT(lang, field, text)                                                             \
    if (!std::strcmp(language, #lang)) {                                                           \
        texts.field = text;                                                                        \
    }
#include "selftest_sample_texts.h"
#undef SAMPLE_TEXT
    return texts;
}

Texts T = textsFor("en");

// Opens in append mode and closes again on each call, so a line is already in the file if the
// program is killed later, as in a hang. Lines from an earlier run stay.
void note(const char* format, ...) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SAMPLE_OUT", path, MAX_PATH);
    // Zero means unset or empty. A value too long for the buffer returns the size it needs, and
    // path then holds nothing usable.
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    FILE* f = std::fopen(path, "a");
    if (!f) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

const int ProgressId = 1000;
HWND dialog;
volatile LONG cancelled;
int cancels;
// Stays -1 until the first outcome, then 0 for finished or 1 for cancelled. Both handlers test for
// a negative value, so a late press raises cancels but cannot change the outcome.
int result = -1;

// Moves the bar through 101 steps of at least 30 ms, about three seconds. Each SendMessageA blocks
// until the dialog's thread takes it, so that thread has to keep pumping messages.
DWORD WINAPI worker(LPVOID) {
    for (int i = 0; i <= 100; ++i) {
        if (cancelled) {
            return 0;
        }
        SendMessageA(GetDlgItem(dialog, ProgressId), PBM_SETPOS, i, 0);
        Sleep(30);
    }
    // Posted, not sent: a sent message would be handled inside GetMessageA without making it
    // return, and the loop in progress() would not look at result again.
    PostMessageA(dialog, WM_APP, 0, 0);
    return 0;
}

INT_PTR CALLBACK dialogProc(HWND, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    // Esc and the caption's close button arrive as IDCANCEL too, so they count as presses.
    if (message == WM_COMMAND && LOWORD(w) == IDCANCEL) {
        ++cancels;
        InterlockedExchange(&cancelled, 1);
        if (result < 0) {
            result = 1;
        }
        return TRUE;
    }
    if (message == WM_APP) {
        if (result < 0) {
            result = 0;
        }
        return TRUE;
    }
    return FALSE;
}

WORD* putWord(WORD* p, WORD w) {
    *p++ = w;
    return p;
}

// Copies the terminator as well, so an empty string still writes one zero WORD, which the template
// needs for an empty title or text.
WORD* putText(WORD* p, const wchar_t* s) {
    do {
        *p++ = static_cast<WORD>(*s);
    } while (*s++);
    return p;
}

// Rounds up to a multiple of four: 0x1002 becomes 0x1004, and 0x1004 stays as it is.
WORD* align4(WORD* p) {
    return reinterpret_cast<WORD*>((reinterpret_cast<ULONG_PTR>(p) + 3) & ~ULONG_PTR{3});
}

struct Place {
    short x, y, cx, cy;
};

// One control's fixed part, on its DWORD boundary; its class and text follow it.
WORD* putItem(WORD* p, DWORD style, Place place, WORD id) {
    auto* item = reinterpret_cast<DLGITEMTEMPLATE*>(align4(p));
    item->style = style;
    item->x = place.x;
    item->y = place.y;
    item->cx = place.cx;
    item->cy = place.cy;
    item->id = id;
    return reinterpret_cast<WORD*>(item + 1);
}

// The dialog from an in-memory template: a progress bar and Cancel.
HWND makeDialog() {
    // DWORD elements give the alignment a dialog template requires. The put helpers do not check
    // for space, so everything written must fit in these 2,048 bytes.
    static DWORD buffer[512];
    std::memset(buffer, 0, sizeof buffer);
    auto* t = reinterpret_cast<DLGTEMPLATE*>(buffer);
    t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
    // Must equal the number of putItem calls below.
    t->cdit = 2;
    t->cx = 220;
    t->cy = 60;
    WORD* p = reinterpret_cast<WORD*>(t + 1);
    // The two zeros mean no menu and the default dialog class; the empty title follows. The point
    // size and font name come next only because DS_SETFONT is set.
    p = putWord(p, 0);
    p = putWord(p, 0);
    p = putText(p, L"");
    p = putWord(p, 8);
    p = putText(p, L"MS Shell Dlg");
    p = putItem(p, WS_CHILD | WS_VISIBLE, {10, 10, 200, 14}, ProgressId);
    p = putText(p, L"msctls_progress32");
    p = putText(p, L"");
    p = putWord(p, 0);
    p = putItem(p, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, {85, 36, 50, 14}, IDCANCEL);
    // 0xFFFF says that the class is given by number instead of by name; 0x0080 is the system's
    // button class.
    p = putWord(p, 0xFFFF);
    p = putWord(p, 0x0080);
    p = putText(p, L"Cancel");
    p = putWord(p, 0);
    return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t, nullptr, dialogProc, 0);
}

// A message that IsDialogMessageA has handled, such as Tab or Esc, must not be dispatched a second
// time.
void pump(MSG& msg) {
    if (!IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int progress() {
    dialog = makeDialog();
    if (!dialog) {
        return 20;
    }
    SetWindowTextA(dialog, T.title);
    SetDlgItemTextA(dialog, IDCANCEL, T.cancel);
    SendDlgItemMessageA(dialog, ProgressId, PBM_SETRANGE32, 0, 100);
    HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    ShowWindow(dialog, SW_SHOW);
    MSG msg;
    while (result < 0 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        pump(msg);
    }
    if (result == 1) {
        // Keeps taking presses for a while so that a storm of them can be counted.
        DWORD until = GetTickCount() + 700;
        while (GetTickCount() < until) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                pump(msg);
            }
            Sleep(10);
        }
        note("cancels=%d", cancels);
    }
    // The worker sends to the dialog, so it has to end before the window is destroyed. After a
    // cancel, the pumping above has let a pending send finish.
    WaitForSingleObject(thread, INFINITE);
    DestroyWindow(dialog);
    return result;
}

int picker() {
    CoInitialize(nullptr);
    BROWSEINFOA info;
    std::memset(&info, 0, sizeof info);
    info.lpszTitle = T.folder;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (!chosen) {
        return 1;
    }
    char path[MAX_PATH] = "";
    SHGetPathFromIDListA(chosen, path);
    note("path=%s", path);
    return 0;
}

// Writes the raw command line beside the split arguments, so that quoting can be compared with its
// result.
int echo() {
    note("cmdline=%s", GetCommandLineA());
    for (int i = 0; i < __argc; ++i) {
        note("arg%d=%s", i, __argv[i]);
    }
    char value[256];
    DWORD length = GetEnvironmentVariableA("SAMPLE_X", value, sizeof value);
    if (length > 0 && length < sizeof value) {
        note("x=%s", value);
    }
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Registers the progress bar's window class; without it the dialog's template could not be
    // turned into a window.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const char* mode = __argc > 1 ? __argv[1] : "en";
    // A substring test, so that both ru and rupicker switch the language; picker is matched the
    // same way below.
    if (std::strstr(mode, "ru")) {
        T = textsFor("ru");
    }
    if (!std::strcmp(mode, "echo")) {
        return echo();
    }
    if (!std::strcmp(mode, "hang")) {
        Sleep(INFINITE);
        return 0;
    }
    if (std::strstr(mode, "picker")) {
        return picker();
    }
    int answer = MessageBoxA(nullptr, T.question, T.caption, MB_YESNO | MB_ICONQUESTION);
    note("first=%d", answer);
    if (answer != IDYES) {
        // IDNO is 7, so No exits with 107, apart from the codes progress() returns.
        return 100 + answer;
    }
    int outcome = progress();
    if (outcome != 0) {
        return outcome;
    }
    MessageBoxA(nullptr, T.done, T.caption, MB_OK | MB_ICONWARNING);
    SHORT shift = GetAsyncKeyState(VK_SHIFT);
    // The cast to unsigned short stops sign extension: a held key prints as 0x8000, not
    // 0xffff8000. The high bit means that Shift is down now.
    note("shift=0x%04x", static_cast<unsigned>(static_cast<unsigned short>(shift)));
    return (shift & 0x8000) ? 5 : 0;
}
