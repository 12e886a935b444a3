#include <windows.h>

#include "run/patch_driver.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return runPatch(instance);
}
