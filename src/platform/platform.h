// The operating-system operations the patch relies on. This header is the only
// door to Windows: it names the Win32 calls the rest of the program makes, with
// plain types, so every other part builds and is tested natively against a
// double of it. Texts are 8-bit strings, or UTF-16 for the calls named ...W; a path
// buffer holds PathBufferSize characters: bytes when it is 8-bit, UTF-16 units when
// it is wide.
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
// A path the program makes below the game folder: with the \\?\ prefix, which lifts
// the 260-unit limit of PathBufferSize, Windows takes paths of up to 32,767 units.
constexpr std::size_t LongPathBufferSize = 2048;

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
constexpr unsigned WmTimer = 0x0113;
constexpr unsigned WmApp = 0x8000;
constexpr unsigned PbmSetRange = 0x0401;
constexpr unsigned PbmSetPos = 0x0402;
constexpr unsigned PbmGetPos = 0x0408;

int MessageBoxA(Window owner, const char* text, const char* caption, unsigned flags);
void InitCommonControls();
// Loads the common controls on a thread of its own and gives that thread (nullptr when none
// could be had), to be waited for before the process ends. Through the manifest's Common
// Controls 6, the first message box loads them whatever the program imports: Wine takes
// some 15 ms for it, on the question's path unless the staging's file work hides it.
Handle StartLoadingCommonControls();
// Gives the value passed to EndDialog, or -1 when the dialog cannot be created.
std::intptr_t DialogBoxParamA(Module module, int templateId, Window owner,
                              DialogProcedure procedure, std::intptr_t parameter);
Window GetDlgItem(Window dialog, int id);
std::intptr_t SendMessageA(Window window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam);
int PostMessageA(Window window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
int SetWindowTextA(Window window, const char* text);
int EndDialog(Window dialog, std::intptr_t result);
// A timer of the window's own thread: WM_TIMER with `id` as its word parameter comes about
// every `milliseconds` once nothing else waits in the thread's queue. 0 when none can be had.
int SetTimer(Window window, std::uintptr_t id, unsigned milliseconds);
int KillTimer(Window window, std::uintptr_t id);

// Registry.
enum class RootKey { LocalMachine, CurrentUser };
constexpr std::uint32_t KeyRead = 0x20019;
constexpr long ErrorSuccess = 0;
long RegOpenKeyExA(RootKey root, const char* subKey, std::uint32_t options, std::uint32_t access,
                   Key* key);
// Copies the value's bytes into data; *size is the room in bytes in, and the value's size out.
long RegQueryValueExW(Key key, const char16_t* name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* size);
long RegCloseKey(Key key);
// The run's own record: a key made (or opened) for reading and writing, a binary
// value set in one request, and the key removed with its values.
constexpr std::uint32_t RegBinary = 3;
long RegCreateKeyExA(RootKey root, const char* subKey, Key* key);
long RegSetValueExW(Key key, const char16_t* name, std::uint32_t type, const void* data,
                    std::uint32_t size);
long RegDeleteKeyA(RootKey root, const char* subKey);
// Returns once what was set under the key is on the disk, so that it survives a power cut;
// until then the system keeps it in memory. Wine's server ignores the request: it saves
// its registry every 30 s and when it ends cleanly, and a server killed meanwhile loses
// what was set since its last save.
long RegFlushKey(Key key);

// Folder picker: a BROWSEINFOA all zero but its title.
ItemList SHBrowseForFolderA(const char* title);
// Writes the item's file-system path into a PathBufferSize buffer; 0 when there is none.
int SHGetPathFromIDListW(ItemList item, char16_t* path);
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
// A thread's priority relative to its process's (THREAD_PRIORITY_*).
constexpr int ThreadPriorityBelowNormal = -1;
int SetThreadPriority(Handle thread, int priority);
// Gives the rest of the calling thread's turn on the processor to a thread that is ready to
// run, if there is one; returns at once otherwise.
void SwitchToThread();
unsigned WaitForSingleObject(Handle object, unsigned milliseconds);
int CloseHandle(Handle object);
// A named mutex, owned by the caller when it made it; *alreadyExisted is set when
// another process (or this one) holds a mutex of that name. nullptr on failure.
Handle CreateMutexW(const char16_t* name, int* alreadyExisted);

// Run-time library loading. The library is loaded by its full path, and its own
// imports are looked for in the system folder and the library's folder only.
Module LoadLibraryExW(const char16_t* path);
Procedure GetProcAddress(Module module, const char* name);
int FreeLibrary(Module module);

// The command line and the running module.
const char* GetCommandLineA();
// The whole line as UTF-16, so that a folder it names arrives with any letters.
const char16_t* GetCommandLineW();
// Writes the 8-bit text (read in the ANSI code page) and a line's end to the process's
// standard error stream, when it has one: to a console as its characters, else in the OEM
// code page, as a console shows a file's bytes. 0 when there is none, or the write fails.
int WriteStandardError(const char* text);
unsigned GetModuleFileNameA(Module module, char* path, unsigned size);
unsigned GetModuleFileNameW(Module module, char16_t* path, unsigned size);
// Where the loader mapped the module (null: the program's own), its headers first.
const unsigned char* ModuleImage(Module module);

// Files, by wide name and through handles; offsets and sizes are 64-bit.
constexpr std::uint32_t GenericRead = 0x80000000;
constexpr std::uint32_t GenericWrite = 0x40000000;
// Writes through such a handle always land at the file's end.
constexpr std::uint32_t FileAppendData = 0x00000004;
constexpr std::uint32_t FileShareNone = 0x00000000;
constexpr std::uint32_t FileShareRead = 0x00000001;
constexpr std::uint32_t FileShareAll = 0x00000007;
constexpr std::uint32_t CreateNew = 1;
constexpr std::uint32_t CreateAlways = 2;
constexpr std::uint32_t OpenExisting = 3;
constexpr std::uint32_t InvalidFileAttributes = 0xFFFFFFFF;
constexpr std::uint32_t FileAttributeReadOnly = 0x00000001;
constexpr std::uint32_t FileAttributeHidden = 0x00000002;
constexpr std::uint32_t FileAttributeSystem = 0x00000004;
constexpr std::uint32_t FileAttributeDirectory = 0x00000010;
constexpr std::uint32_t FileAttributeArchive = 0x00000020;
constexpr std::uint32_t FileAttributeNormal = 0x00000080;
constexpr std::uint32_t FileAttributeReparsePoint = 0x00000400;
extern const Handle InvalidHandleValue;
Handle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition);
// A file made for writing, unshared, that did not exist: never an existing name, and
// never through a link or junction planted at the name. It is made with attributes.
Handle CreateNewFileW(const char16_t* path, std::uint32_t attributes);
// Times in 100 ns since 1601 (FILETIME), through an open handle; 0 leaves that time.
int SetFileTime(Handle file, std::uint64_t creation, std::uint64_t access, std::uint64_t write);
// Reads at offset whatever the handle's position; safe from two threads at once.
// Gives the bytes read: fewer at the end of the file, 0 on failure.
std::size_t ReadFileAt(Handle file, std::uint64_t offset, void* buffer, std::size_t size);
// Gives the bytes written; fewer when the write failed part-way.
std::size_t WriteFile(Handle file, const void* buffer, std::size_t size);
// Writes at offset whatever the handle's position, with WriteFile's result. Bytes written
// over the file's own (below its end) take no room the file did not already have.
std::size_t WriteFileAt(Handle file, std::uint64_t offset, const void* buffer, std::size_t size);
int FlushFileBuffers(Handle file);
int GetFileSizeEx(Handle file, std::uint64_t* size);
unsigned GetTempPathW(unsigned size, char16_t* buffer);
// The system's own temporary folder (the Windows folder's Temp, with a trailing
// backslash), where only administrators can rename what another made; the same
// contract as GetTempPathW.
unsigned GetSystemTempPathW(unsigned size, char16_t* buffer);
int DeleteFileW(const char16_t* path);
// Never replaces an existing file.
int MoveFileW(const char16_t* from, const char16_t* to);
// In one step: the file at `to`, if any, is replaced, or nothing changes.
constexpr std::uint32_t MoveFileReplaceExisting = 0x00000001;
int MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags);
int CreateDirectoryW(const char16_t* path);
int RemoveDirectoryW(const char16_t* path);
std::uint32_t GetFileAttributesW(const char16_t* path);
int SetFileAttributesW(const char16_t* path, std::uint32_t attributes);
// Calls found(name, isFolder, context) for every file and folder directly in
// folder, but "." and ".."; gives 0 when the folder cannot be read.
int listFolder(const char16_t* folder,
               void (*found)(const char16_t* name, int isFolder, void* context), void* context);
// The 8.3 form of an existing path; gives its length, or 0 (or the room needed) on failure.
unsigned GetShortPathNameW(const char16_t* path, char16_t* shortPath, unsigned size);
// The last component of an existing path as its folder's entry holds it: the long name,
// in the letter case it was made with, whichever form path gives (its 8.3 name, another
// case). Read from the entry (FindFirstFileW), so a link is named as itself, never as
// what it points to. Into a PathBufferSize buffer; 0 when there is no such entry, or the
// path holds a wildcard.
int GetStoredNameW(const char16_t* path, char16_t* name);
// The full form of path (separators and "." and ".." resolved, relative to the
// current folder when it has no root) into a PathBufferSize buffer; gives its
// length, or 0 (or the room needed) on failure.
unsigned GetFullPathNameW(const char16_t* path, char16_t* fullPath, unsigned size);
// Opens an existing file or folder (FILE_FLAG_BACKUP_SEMANTICS) for reading,
// sharing reads and writes but not deletion: while it is open, nobody can rename,
// delete or replace it. Itself opens a reparse point at path as it is
// (FILE_FLAG_OPEN_REPARSE_POINT); Target opens what it names.
enum class LinkOpening { Itself, Target };
Handle OpenItemW(const char16_t* path, LinkOpening opening);
// Opens an existing file or folder itself (a link as the link, where the system allows)
// with delete access, sharing reads and writes but not deletion, to remove it through the
// handle. It fails while another handle holds the item without sharing deletion (a live
// run's staging folder and library file), and while it is open nobody else can open it
// to delete or rename it.
Handle OpenForRemovalW(const char16_t* path);
// Marks an item opened by OpenForRemovalW, or by OpenItemAt with AccessDelete, to go when
// its handle is closed; 0 when it cannot be (a folder that is not empty, a read-only
// file), and it stays. Wine removes it then only if its name still leads to it, and says
// so anyway: whoever must know looks again.
int RemoveOpenedItem(Handle item);
// CompareStringOrdinal over two NUL-terminated texts: 1 when they are equal,
// letters compared without regard to case when ignoreCase is set.
int SameTextOrdinal(const char16_t* a, const char16_t* b, int ignoreCase);
// Where an open handle's item is: its attributes, its volume's serial number, and its
// final path on that volume (links resolved, from the volume's root, no drive:
// "\\Games\\Tarvens").
struct ItemWhereabouts {
    std::uint32_t Attributes;
    std::uint32_t Volume;
    char16_t FinalPath[LongPathBufferSize];
};
// 0 when any of them cannot be had, or the path does not fit.
int GetItemFinalPath(Handle item, ItemWhereabouts* whereabouts);
// Bytes free to the caller on the volume that holds folder, and its cluster size;
// 0 when they cannot be asked.
int GetDiskSpaceW(const char16_t* folder, std::uint64_t* freeBytes, std::uint32_t* clusterSize);

// Opening with flags, for files and folders the run holds; the same as CreateFileW
// with flags 0.
constexpr std::uint32_t AccessDelete = 0x00010000;
constexpr std::uint32_t FileShareWrite = 0x00000002;
constexpr std::uint32_t FileShareDelete = 0x00000004;
constexpr std::uint32_t FileFlagDeleteOnClose = 0x04000000;
constexpr std::uint32_t FileFlagBackupSemantics = 0x02000000;
constexpr std::uint32_t FileFlagOpenReparsePoint = 0x00200000;
Handle CreateFileFlagsW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t flags);
// Which file a handle is open on: two handles with the same identity are one file.
struct FileIdentity {
    std::uint32_t Volume;
    std::uint64_t Index;
};
int GetFileIdentity(Handle file, FileIdentity* identity);

// Items named relative to a folder the run holds (NtCreateFile with the folder's handle
// as its root directory), never by a full path: a folder renamed away and replaced by a
// link after its check leaves every later step in the folder that was checked, wherever
// it is now. A link at the name is opened itself, not followed, unless asked: Windows
// then reports its reparse attribute; Wine opens a Unix link's target whatever is asked,
// whose final path then gives it away.
enum class ItemType { File, Folder };
enum class ItemCreation { Existing, New };
enum class ItemStatus {
    Opened,
    // Nothing by that name.
    Missing,
    // A folder where a file was asked for, or a file where a folder was.
    OtherType,
    // Another handle's sharing forbids it: a file another program holds, a running
    // program's image opened for writing.
    InUse,
    Denied,
    // The name is taken (ItemCreation::New).
    Taken,
    Failed,
};
// Access rights an item is opened with, besides GenericRead, GenericWrite and AccessDelete.
constexpr std::uint32_t ItemReadData = 0x00000001;
constexpr std::uint32_t ItemWriteData = 0x00000002;
constexpr std::uint32_t ItemReadAttributes = 0x00000080;
constexpr std::uint32_t ItemWriteAttributes = 0x00000100;
constexpr std::uint32_t ItemReadOwner = 0x00020000;
struct ItemRequest {
    ItemType Type;
    ItemCreation Creation;
    std::uint32_t Access;
    std::uint32_t Share;
    // A new file's attributes (0: normal).
    std::uint32_t Attributes;
    // Opens what a link at the name names: only for a link whose owner was checked.
    int FollowLink;
};
// Opens the item `name` (length units, one component) in folder. *item is set on Opened.
// The system's error for anything else is GetLastError's.
ItemStatus OpenItemAt(Handle folder, const char16_t* name, std::size_t length,
                      const ItemRequest& request, Handle* item);
// An item's attributes (opened with ItemReadAttributes), its file index on its volume
// (two handles with one index on one volume are one item), and its final path on its
// volume alone, without the volume's serial number (the mount manager's round trip that
// GetItemFinalPath makes): for the items within a folder whose volume was asked.
int GetItemAttributes(Handle item, std::uint32_t* attributes);
int GetItemIndex(Handle item, std::uint64_t* index);
int GetItemName(Handle item, char16_t* finalPath);
// Renames the item (opened with AccessDelete) to `name` in folder, replacing an item of
// that name only when replace is set.
int RenameItem(Handle item, Handle folder, const char16_t* name, std::size_t length, int replace);
// Sets the modification time (0 leaves it) and the attributes of an item opened with
// ItemWriteAttributes, in one request.
int SetItemBasics(Handle item, std::uint64_t writeTime, std::uint32_t attributes);
// Calls found(name, length, attributes, context) for every item in folder (opened with
// ItemReadData) but "." and "..", as the folder's handle lists them; 0 when it cannot be
// read. A folder's handle lists once.
int ListItemsAt(Handle folder,
                void (*found)(const char16_t* name, std::size_t length, std::uint32_t attributes,
                              void* context),
                void* context);
// Whose an item is (opened with ItemReadOwner): links are followed only where an
// administrator or the system made them, as RedirectionGuard rules.
enum class ItemOwner { Administrators, Other };
ItemOwner GetItemOwner(Handle item);
// Where Windows can (ProcessRedirectionTrustPolicy, Windows 10 21H2 on), the process
// follows no junction a non-administrator made; elsewhere nothing changes.
void TrustOnlyAdministratorsLinks();
// The last call's error, as the system gives it.
std::uint32_t GetLastError();

// Threads that are handed what they work on.
using ThreadTask = void (*)(void* parameter);
Handle CreateThreadFor(ThreadTask task, void* parameter, bool suspended);

// Private folders: who may enter one the program makes for itself.
enum class FolderAccess { AdministratorsAndSystem, CurrentUser };
int IsProcessElevated();
// Creates a new folder (never an existing one) whose access list, protected from
// inherited entries, grants full access to those of access alone.
int CreatePrivateDirectoryW(const char16_t* path, FolderAccess access);
// Bytes from the system's cryptographic generator; 0 when it gave none.
int GenerateRandom(void* buffer, std::size_t size);

// The run's log (core/run_log.h): a file made new for each run in the user's temporary
// folder, under RunLogName, where support can ask for it; the run before's is kept under
// RunLogPreviousName. Never opened through a link planted at either name. Lines are appended
// from any thread, each whole and one after another. nullptr when no log can be had: the run
// goes on without.
constexpr char16_t RunLogName[] = u"Tarvens Patch.log";
constexpr char16_t RunLogPreviousName[] = u"Tarvens Patch.old.log";
Handle OpenRunLog();
void AppendRunLog(Handle log, const char* text, std::size_t size);
void CloseRunLog(Handle log);
// The time now, UTC, in 100 ns since 1601 (FILETIME).
std::uint64_t GetSystemTimeAsFileTime();

// Code pages.
constexpr unsigned CpAcp = 0;
constexpr unsigned CpOemCp = 1;
constexpr std::uint32_t WcNoBestFitChars = 0x00000400;
unsigned GetOEMCP();
int CharToOemA(const char* source, char* destination);
int OemToCharA(const char* source, char* destination);
int MultiByteToWideChar(unsigned codePage, std::uint32_t flags, const char* text, int length,
                        char16_t* wide, int wideLength);
// usedDefault, when given, is set when a character had no form in the code page.
int WideCharToMultiByte(unsigned codePage, std::uint32_t flags, const char16_t* wide, int length,
                        char* text, int textLength, int* usedDefault);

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
    SealVerdictAwaited,
    JournalWritten,
    MovedAside,
    ExtractionEnded,
    DialogEnded,
    ShortcutWritten,
    CompletionAnswered,
    BackupRemoved,
    Count,
};
// The names the stamps carry, in the order of Phase.
constexpr const char* PhaseNames[] = {
    "run_started",         "signature_found",     "library_staged",        "library_loaded",
    "question_answered",   "dialog_initialising", "installation_accepted", "worker_started",
    "seal_check_started",  "seal_checked",        "seal_verdict_awaited",  "journal_written",
    "moved_aside",         "extraction_ended",    "dialog_ended",          "shortcut_written",
    "completion_answered", "backup_removed",
};
static_assert(sizeof PhaseNames / sizeof PhaseNames[0] == static_cast<int>(Phase::Count),
              "a name for every phase");
#ifdef TARVENS_BENCH
void markPhase(Phase phase);
#else
inline void markPhase(Phase) {}
#endif

} // namespace platform

// The program's body, which the platform's entry point runs; gives the exit status.
int runPatch(platform::Module module);
