/*
 * Runs a modal dialog without a window system. DialogBoxParamA is the message loop: it takes sent
 * messages, posted messages and scripted user actions from queues until EndDialog is called.
 * SendMessageA and PostMessageA fill those queues, from other threads too, under d.Mutex, and
 * signal Changed to wake the loop. Messages for the progress bar are recorded by applyToProgress
 * and do not reach the dialog procedure.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "double/double_internals.h"
#include "resource_ids.h"

using namespace double_internals;

namespace {

// Call this with d.Mutex held; it writes to the shared records and takes no lock itself.
void applyToProgress(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    PlatformDouble& d = fake();
    if (message == platform::PbmSetPos) {
        d.Positions.push_back(static_cast<std::uint32_t>(wParam));
        d.Calls.push_back("PBM_SETPOS " + std::to_string(wParam));
    } else if (message == platform::PbmSetRange) {
        d.ProgressRange = lParam;
        d.Calls.push_back("PBM_SETRANGE");
    }
}

} // namespace

namespace platform {

int MessageBoxA(Window owner, const char* text, const char* caption, unsigned flags) {
    PlatformDouble& d = fake();
    ShownBox box{text, caption, flags, std::this_thread::get_id()};
    // The low four bits of the flags choose the buttons. 4 is MB_YESNO, answered with 6, IDYES, by
    // default; other boxes get OK. An answer queued in BoxAnswers replaces either.
    int answer = (flags & 0xF) == 4 ? 6 : IdOk;
    std::function<void(const ShownBox&)> onBox;
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        d.Calls.push_back(std::string("MessageBoxA ") + text + (owner ? " owned" : ""));
        d.Boxes.push_back(box);
        if (!d.BoxAnswers.empty()) {
            answer = d.BoxAnswers.front();
            d.BoxAnswers.pop_front();
        }
        // The hook is copied under the lock and called after it is released, so it can call the
        // double without a deadlock.
        onBox = d.OnBox;
    }
    if (onBox) {
        onBox(box);
    }
    return answer;
}

void InitCommonControls() {
    PlatformDouble& d = fake();
    d.log("InitCommonControls");
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.InitCommonControlsCount;
}

// Nothing to load, so no thread to wait for.
Handle StartLoadingCommonControls() {
    fake().log("StartLoadingCommonControls");
    return nullptr;
}

std::intptr_t DialogBoxParamA(Module, int templateId, Window owner, DialogProcedure procedure,
                              std::intptr_t parameter) {
    PlatformDouble& d = fake();
    DoubleInternals& in = internals();
    d.log("DialogBoxParamA " + std::to_string(templateId) + (owner ? " owned" : ""));
    // A dialog that cannot be created fails before its procedure is called, so it gets no
    // WmInitDialog.
    if (d.DialogCannotBeCreated) {
        return d.DialogBoxResultWhenFailing;
    }
    // Both fields must be set before WmInitDialog, because the procedure may send messages while
    // handling it and SendMessageA reads them.
    in.Procedure = procedure;
    in.DialogThread = std::this_thread::get_id();
    procedure(&DialogWindowObject, WmInitDialog, 0, parameter);
    Lock lock(d.Mutex);
    while (!d.DialogEnded) {
        // The order of the branches is the priority: sent messages, then posted ones, and a user
        // action only when both queues are empty. An action thus sees the effects of the messages
        // queued before it.
        if (!in.Sent.empty()) {
            SentMessage* sent = in.Sent.front();
            in.Sent.pop_front();
            applyToProgress(sent->Message, sent->WParam, sent->LParam);
            sent->Done = true;
            d.Changed.notify_all();
        } else if (!d.Queue.empty()) {
            PostedMessage posted = d.Queue.front();
            d.Queue.pop_front();
            // A message posted to the progress bar is handled under the lock, without the
            // procedure.
            if (posted.Window == &ProgressWindowObject) {
                applyToProgress(posted.Message, posted.WParam, posted.LParam);
                continue;
            }
            // The procedure calls functions that take d.Mutex, such as EndDialog, so the lock must
            // be free. The message was copied and removed first, because the queue can change
            // meanwhile.
            lock.unlock();
            procedure(posted.Window, posted.Message, posted.WParam, posted.LParam);
            lock.lock();
        } else if (!d.UserActions.empty()) {
            std::function<void()> action = std::move(d.UserActions.front());
            d.UserActions.pop_front();
            lock.unlock();
            action();
            lock.lock();
        } else if (!d.Changed.wait_for(lock, Patience, [&] {
                       return d.DialogEnded || !in.Sent.empty() || !d.Queue.empty() ||
                              !d.UserActions.empty();
                   })) {
            // With nothing to do for as long as Patience, the loop gives up and returns -1, so a
            // test ends and does not hang.
            d.Calls.push_back("modal loop stalled");
            break;
        }
    }
    // A null procedure tells SendMessageA that no loop is running, so it applies messages itself.
    in.Procedure = nullptr;
    return d.DialogEnded ? d.DialogResult : -1;
}

Window GetDlgItem(Window, int id) {
    fake().log("GetDlgItem " + std::to_string(id));
    return id == IDC_PROGRESS ? &ProgressWindowObject
           : id == IdCancel   ? &CancelButtonObject
                              : nullptr;
}

std::intptr_t SendMessageA(Window window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    PlatformDouble& d = fake();
    DoubleInternals& in = internals();
    Lock lock(d.Mutex);
    if (window != &ProgressWindowObject) {
        d.Calls.push_back("SendMessageA to an unknown window");
        return 0;
    }
    // The dialog's own thread cannot wait for the loop, since it is the one that runs it; its
    // message is applied at once.
    if (in.Procedure == nullptr || std::this_thread::get_id() == in.DialogThread) {
        applyToProgress(message, wParam, lParam);
        return 0;
    }
    // From another thread a send waits until the dialog's thread has handled it.
    SentMessage sent{message, wParam, lParam};
    in.Sent.push_back(&sent);
    d.Changed.notify_all();
    if (!d.Changed.wait_for(lock, Patience, [&] { return sent.Done; })) {
        d.Calls.push_back("SendMessageA never handled");
        // The queue holds a pointer to a local variable, so it must be taken out before returning,
        // or the loop would later write to a dead object. Done is set under the same lock that
        // covers the removal from the queue, so a message not done is still in it.
        for (auto it = in.Sent.begin(); it != in.Sent.end(); ++it) {
            if (*it == &sent) {
                in.Sent.erase(it);
                break;
            }
        }
    }
    return 0;
}

int PostMessageA(Window window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    PlatformDouble& d = fake();
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Calls.push_back(window == &ProgressWindowObject && message == PbmSetPos
                          ? "PostMessageA PBM_SETPOS " + std::to_string(wParam)
                          : "PostMessageA " + std::to_string(message));
    d.Queue.push_back({window, message, wParam, lParam});
    d.Changed.notify_all();
    return 1;
}

int SetWindowTextA(Window window, const char* text) {
    PlatformDouble& d = fake();
    std::lock_guard<std::mutex> lock(d.Mutex);
    if (window == &CancelButtonObject) {
        d.Calls.push_back(std::string("SetWindowTextA button ") + text);
        d.CancelButtonText = text;
        return 1;
    }
    d.Calls.push_back(std::string("SetWindowTextA ") + text);
    d.WindowTitle = text;
    return 1;
}

int EndDialog(Window, std::intptr_t result) {
    PlatformDouble& d = fake();
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Calls.push_back("EndDialog " + std::to_string(result));
    ++d.EndDialogCount;
    // The first result stands; later calls only add to the count.
    if (!d.DialogEnded) {
        d.DialogEnded = true;
        d.DialogResult = result;
    }
    // The loop may be asleep on Changed and would otherwise notice the end only when its wait runs
    // out.
    d.Changed.notify_all();
    return 1;
}

} // namespace platform
