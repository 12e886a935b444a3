// The program's windows as the probe finds them: which of the program's processes own them,
// what kind each one is, and the controls and texts a player sees in them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace probe {

// Wine's message box gives its text this id.
const int kMessageTextId = 0xFFFF;

bool child_exited();
std::wstring text_of(HWND h);
std::wstring strip_amp(const std::wstring& s);

enum Kind { kNone = 0, kBox = 1, kPicker = 2, kProgress = 4 };

Kind classify(HWND h);

struct Scan {
    std::vector<HWND> boxes, pickers, dialogs; // boxes and pickers: visible ones only
};

Scan scan();
HWND visible_dialog(const Scan& s);
LRESULT send(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT ms = 1000);
int progress_pos(HWND dlg);

struct Button {
    HWND h;
    int id;
    std::wstring text;
    RECT rc;
};

std::vector<Button> visible_buttons(HWND dlg);
std::vector<std::wstring> button_texts(const std::vector<Button>& v);
std::vector<std::wstring> static_texts(HWND dlg);

} // namespace probe
