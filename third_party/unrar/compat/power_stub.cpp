// The library's Shutdown(), behind rar's -ioff switch, is the only caller of
// SetSuspendState, and no entry point of the DLL reaches it. Defining the call here
// keeps POWRPROF.dll out of the import table: it is not one of the KnownDLLs, so the
// loader would look for it by name, starting in the folder of the program that loads
// the library, which for a downloaded package is the Downloads folder.
#include <windows.h>

#include <PowrProf.h>

BOOLEAN WINAPI SetSuspendState(BOOLEAN, BOOLEAN, BOOLEAN) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
