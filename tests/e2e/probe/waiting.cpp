#include "waiting.h"

namespace probe {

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

} // namespace probe
