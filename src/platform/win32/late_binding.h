// The DLLs the program needs only after the question: the dialog's common controls, the
// folder picker, the shortcut's COM. Imported, Wine would load them (and theirs) with the
// program, some 30 ms before the question could show; bound here on first use instead.
#pragma once

#include <windows.h>

namespace platform {

// The entry point `name` of the system DLL `library`, loaded by its bare name (from the
// system folder, the process's DLL search being set so at entry; comctl32 through the
// manifest's version); null when either is missing. The DLL stays loaded.
FARPROC boundLater(const wchar_t* library, const char* name);

} // namespace platform
