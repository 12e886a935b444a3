/*
 * Wraps the dialog, message and common-controls calls of the Windows user interface.
 * DialogBoxParamA stores the caller's procedure in activeProcedure, and Windows then calls
 * dialogTrampoline, which forwards to it. The common controls are bound at run time, either
 * directly by InitCommonControls or ahead of it on a thread from StartLoadingCommonControls.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/late_binding.h"

namespace {

// A process runs one modal dialog at a time; its procedure is reached through here.
platform::DialogProcedure activeProcedure = nullptr;

// Adapts the Windows calling convention to the platform's procedure type. With no procedure set it
// answers 0, which tells Windows the message was not handled.
INT_PTR CALLBACK dialogTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return activeProcedure != nullptr ? activeProcedure(window, message, wParam, lParam) : 0;
}

// The common controls' InitCommonControls, the library loaded (and kept) to give it.
FARPROC commonControlsInit() {
    return platform::boundLater(L"comctl32.dll", "InitCommonControls");
}

// Loading the library is the whole purpose here; the function found is dropped, and
// InitCommonControls looks it up again when it needs it.
DWORD WINAPI loadCommonControls(void*) {
    commonControlsInit();
    return 0;
}

} // namespace

namespace platform {

int MessageBoxA(Window owner, const char* text, const char* caption, unsigned flags) {
    return ::MessageBoxA(static_cast<HWND>(owner), text, caption, flags);
}

void InitCommonControls() {
    using Init = void(WINAPI*)();
    // Cast through a plain function type: FARPROC's own signature is nothing alike.
    Init init = reinterpret_cast<Init>(reinterpret_cast<void (*)()>(commonControlsInit()));
    // Where the function could not be bound, the call quietly does nothing.
    if (init != nullptr) {
        init();
    }
}

Handle StartLoadingCommonControls() {
    return ::CreateThread(nullptr, 0, loadCommonControls, nullptr, 0, nullptr);
}

std::intptr_t DialogBoxParamA(Module module, int templateId, Window owner,
                              DialogProcedure procedure, std::intptr_t parameter) {
    // Set before the dialog is made, because Windows sends the first messages, WM_INITDIALOG among
    // them, before DialogBoxParamA returns.
    activeProcedure = procedure;
    return ::DialogBoxParamA(static_cast<HINSTANCE>(module), MAKEINTRESOURCEA(templateId),
                             static_cast<HWND>(owner), dialogTrampoline, parameter);
}

Window GetDlgItem(Window dialog, int id) {
    return ::GetDlgItem(static_cast<HWND>(dialog), id);
}

std::intptr_t SendMessageA(Window window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    return ::SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

int PostMessageA(Window window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    return ::PostMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

int SetWindowTextA(Window window, const char* text) {
    return ::SetWindowTextA(static_cast<HWND>(window), text);
}

int EndDialog(Window dialog, std::intptr_t result) {
    return ::EndDialog(static_cast<HWND>(dialog), result);
}

} // namespace platform
