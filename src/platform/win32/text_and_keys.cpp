/*
 * Passes text conversion and key queries straight to the Windows functions of the same names. Wide
 * text is reinterpreted, not converted, since char16_t and wchar_t are both 16-bit units on
 * Windows.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

unsigned GetOEMCP() {
    return ::GetOEMCP();
}

int CharToOemA(const char* source, char* destination) {
    return ::CharToOemA(source, destination);
}

int OemToCharA(const char* source, char* destination) {
    return ::OemToCharA(source, destination);
}

int WideCharToMultiByte(unsigned codePage, std::uint32_t flags, const char16_t* wide, int length,
                        char* text, int textLength, int* usedDefault) {
    BOOL defaulted = FALSE;
    // The flag's address goes to Windows just when the caller wants it: for UTF-8, Windows refuses
    // a call that asks whether the default character was used.
    int written =
        ::WideCharToMultiByte(codePage, flags, reinterpret_cast<const wchar_t*>(wide), length, text,
                              textLength, nullptr, usedDefault != nullptr ? &defaulted : nullptr);
    if (usedDefault != nullptr) {
        *usedDefault = defaulted ? 1 : 0;
    }
    return written;
}

int MultiByteToWideChar(unsigned codePage, std::uint32_t flags, const char* text, int length,
                        char16_t* wide, int wideLength) {
    return ::MultiByteToWideChar(codePage, flags, text, length, reinterpret_cast<wchar_t*>(wide),
                                 wideLength);
}

short GetAsyncKeyState(int key) {
    return ::GetAsyncKeyState(key);
}

} // namespace platform
