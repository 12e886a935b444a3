// Wine's own start-up floor: a program that does nothing but show one message box, timed the
// same way as the package's first question.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    MessageBoxA(nullptr, "Patch Tarvens?", "Tarvens Patch v.1.02", MB_YESNO | MB_ICONQUESTION);
    return 0;
}
