// The operating-system operations the patch relies on. This header is the only
// door to Windows: it names the Win32 calls the rest of the program makes, with
// plain types, so every other part builds and is tested natively against a
// double of it. Texts are 8-bit strings; path buffers hold PathBufferSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define PLATFORM_STDCALL __attribute__((stdcall))
#else
#define PLATFORM_STDCALL
#endif

namespace platform {

using Window = void*;
using Module = void*;
using Handle = void*;
using Key = void*;
using ItemList = void*;
using Procedure = void (*)();
using ThreadEntry = void (*)();
using DialogProcedure = std::intptr_t (*)(Window window, unsigned message, std::uintptr_t wParam,
                                          std::intptr_t lParam);
struct Stream;
struct ShellLink;
struct PersistFile;

constexpr std::size_t PathBufferSize = 260;

// Process exit statuses.
constexpr int ExitSucceeded = 0;
constexpr int ExitFailed = 1;

// Message boxes and dialogs.
constexpr unsigned MbOk = 0x00000000;
constexpr unsigned MbYesNo = 0x00000004;
constexpr unsigned MbIconHand = 0x00000010;
constexpr unsigned MbIconQuestion = 0x00000020;
constexpr unsigned MbIconWarning = 0x00000030;
constexpr unsigned MbIconInformation = 0x00000040;
constexpr unsigned MbSetForeground = 0x00010000;
constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int IdNo = 7;
constexpr unsigned WmInitDialog = 0x0110;
constexpr unsigned WmCommand = 0x0111;
constexpr unsigned WmApp = 0x8000;
constexpr unsigned PbmSetRange = 0x0401;
constexpr unsigned PbmSetPos = 0x0402;

int MessageBoxA(Window owner, const char* text, const char* caption, unsigned flags);
void InitCommonControls();
// Gives the value passed to EndDialog, or -1 when the dialog cannot be created.
std::intptr_t DialogBoxParamA(Module module, int templateId, Window owner,
                              DialogProcedure procedure, std::intptr_t parameter);
Window GetDlgItem(Window dialog, int id);
std::intptr_t SendMessageA(Window window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam);
int PostMessageA(Window window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
int SetWindowTextA(Window window, const char* text);
int EndDialog(Window dialog, std::intptr_t result);

// Registry.
enum class RootKey { LocalMachine, CurrentUser };
constexpr std::uint32_t KeyRead = 0x20019;
constexpr long ErrorSuccess = 0;
long RegOpenKeyExA(RootKey root, const char* subKey, std::uint32_t options, std::uint32_t access,
                   Key* key);
// Copies the value's bytes into data; *size is the room in and the value's size out.
long RegQueryValueExA(Key key, const char* name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* size);
long RegCloseKey(Key key);

// Folder picker: a BROWSEINFOA all zero but its title.
ItemList SHBrowseForFolderA(const char* title);
// Writes the item's file-system path into a PathBufferSize buffer; 0 when there is none.
int SHGetPathFromIDListA(ItemList item, char* path);
void CoTaskMemFree(ItemList item);

// The shell-link object.
constexpr std::int32_t SOk = 0;
std::int32_t CoInitialize();
void CoUninitialize();
// CLSID_ShellLink, no outer object, CLSCTX_INPROC_SERVER, IID_IShellLinkA.
std::int32_t CoCreateInstance(ShellLink** link);
// IID_IPersistFile.
std::int32_t QueryInterface(ShellLink* link, PersistFile** file);
std::int32_t SetPath(ShellLink* link, const char* target);
std::int32_t Save(PersistFile* file, const char16_t* path, int remember);
void Release(ShellLink* link);
void Release(PersistFile* file);

// Threads.
constexpr unsigned Infinite = 0xFFFFFFFF;
// Default stack, no parameter; a suspended thread runs once ResumeThread is called.
Handle CreateThread(ThreadEntry entry, bool suspended);
unsigned long ResumeThread(Handle thread);
unsigned WaitForSingleObject(Handle object, unsigned milliseconds);
int CloseHandle(Handle object);

// Run-time library loading.
Module LoadLibraryA(const char* path);
Procedure GetProcAddress(Module module, const char* name);
int FreeLibrary(Module module);

// The command line and the running module.
const char* GetCommandLineA();
unsigned GetModuleFileNameA(Module module, char* path, unsigned size);
unsigned GetModuleFileNameW(Module module, char16_t* path, unsigned size);

// Files: buffered untranslated streams with 64-bit positions, and handles.
enum class StreamMode { Read, Write };
Stream* openStream(const char* path, StreamMode mode);
std::size_t readStream(Stream* stream, void* buffer, std::size_t size);
std::size_t writeStream(Stream* stream, const void* buffer, std::size_t size);
int seekStream(Stream* stream, std::int64_t position);
void closeStream(Stream* stream);

constexpr std::uint32_t GenericRead = 0x80000000;
constexpr std::uint32_t FileShareRead = 0x00000001;
constexpr std::uint32_t OpenExisting = 3;
extern const Handle InvalidHandleValue;
unsigned GetTempPathA(unsigned size, char* buffer);
Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition);
std::uint32_t GetFileSize(Handle file, std::uint32_t* high);
int DeleteFileA(const char* path);
// The 8.3 form of an existing path; gives its length, or 0 (or the room needed) on failure.
unsigned GetShortPathNameA(const char* path, char* shortPath, unsigned size);
unsigned GetShortPathNameW(const char16_t* path, char16_t* shortPath, unsigned size);
// Bytes free to the caller on the volume that holds folder; 0 when it cannot be asked.
int GetDiskFreeSpaceExA(const char* folder, std::uint64_t* freeBytes);

// Code pages.
constexpr unsigned CpAcp = 0;
unsigned GetOEMCP();
int CharToOemA(const char* source, char* destination);
int OemToCharA(const char* source, char* destination);
int MultiByteToWideChar(unsigned codePage, std::uint32_t flags, const char* text, int length,
                        char16_t* wide, int wideLength);
// No default character and no best-fit report: callers check a conversion by converting back.
int WideCharToMultiByte(unsigned codePage, std::uint32_t flags, const char16_t* wide, int length,
                        char* text, int textLength);

// Key state.
constexpr int VkShift = 0x10;
short GetAsyncKeyState(int key);

// Moments of a run that the benchmark's build of the program stamps. In every
// other build markPhase is empty and compiles away: the shipped image holds none
// of it.
enum class Phase {
    RunStarted,
    SignatureFound,
    LibraryStaged,
    LibraryLoaded,
    QuestionAnswered,
    DialogInitialising,
    InstallationAccepted,
    WorkerStarted,
    SealCheckStarted,
    SealChecked,
    ExtractionEnded,
    DialogEnded,
    ShortcutWritten,
    CompletionAnswered,
};
#ifdef TARVENS_BENCH
void markPhase(Phase phase);
#else
inline void markPhase(Phase) {}
#endif

} // namespace platform

// The program's body, which the platform's entry point runs; gives the exit status.
int runPatch(platform::Module module);
