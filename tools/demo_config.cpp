// The demo's stand-in for the game's settings program, the shortcut's target.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    MessageBoxA(nullptr, "Tarvens settings (demo)", "Config", MB_OK | MB_ICONINFORMATION);
    return 0;
}
