// Waiting for the program: polling its windows until a condition holds, the ways a wait ends,
// and the click that answers a window without waiting on it.
#pragma once

#include <windows.h>

#include <string>

#include "session.h"
#include "window_scan.h"

namespace probe {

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

bool fail_from(const Outcome& o, Failure& f);
bool wait_gone(HWND h, Failure& f);
void click(HWND dlg, int id);

} // namespace probe
