#include "input_and_shots.h"

#include <cwchar>
#include <string>
#include <vector>

#include "session.h"
#include "window_scan.h"

namespace probe {

namespace {

bool g_shift_down = false;
int g_shots = 0;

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

} // namespace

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

} // namespace probe
