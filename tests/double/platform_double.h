// A scriptable stand-in for the platform, for native unit tests. Files are real
// files of the host; everything else is scripted here and every call is logged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

// A value's bytes, read back as Windows-1251 text; or, when Wide is set, UTF-16 text.
struct RegistryValue {
    std::string Bytes;
    std::u16string Wide;
    // Bytes read back as they are (a value the program set).
    bool Binary = false;
    bool operator==(const RegistryValue& other) const {
        return Bytes == other.Bytes && Wide == other.Wide && Binary == other.Binary;
    }
};

struct PostedMessage {
    platform::Window Window;
    unsigned Message;
    std::uintptr_t WParam;
    std::intptr_t LParam;
};

struct ShownBox {
    std::string Text;
    std::string Caption;
    unsigned Flags;
    std::thread::id Thread;
};

struct PlatformDouble {
    // Calls in the order made, as short lines ("FreeLibrary", "EndDialog 0").
    std::vector<std::string> Calls;

    // Files, the command line and the running module.
    std::string TempPath = "/tmp/";
    // The system's temporary folder; empty: the same as TempPath.
    std::string SystemTempPath;
    unsigned TempPathResult = 0; // 0: the length of TempPath
    std::string CommandLine;
    bool CommandLineIsNull = false;
    // The line as GetCommandLineW gives it; empty: CommandLine read in the ANSI code page.
    std::u16string CommandLineWide;
    // The standard error stream: what was written to it, each text with its line's end;
    // none when HasStandardError is cleared (a program started from Explorer).
    bool HasStandardError = true;
    std::string StandardError;
    // The running module's name as GetModuleFileNameA gives it (a best-fit look-alike
    // when the real name has letters the code page lacks) and as the file system
    // knows it; the wide name is the decoded 8-bit one when left empty.
    std::string ModuleFileName;
    std::u16string ModuleFileNameWide;
    // Short (8.3) names of existing paths; a path missing here has none.
    std::map<std::u16string, std::u16string> ShortPathsWide;
    // Free bytes and the cluster size on every volume, or none when the query fails.
    std::uint64_t FreeBytes = UINT64_MAX;
    std::uint32_t ClusterSize = 4096;
    bool FreeSpaceQueryFails = false;
    std::string FailWriteOpenOf; // a host path that cannot be opened for writing
    std::size_t WriteLimit = SIZE_MAX;
    // A full disk: nothing new takes room. Making a file or a folder fails, and a write
    // stops at its file's end, with the short count Wine's WriteFile gives there (0 when
    // nothing at all fits). Writes within a file's bytes go through.
    bool DiskFull = false;
    // What the program set on the files it made, by host path: the attributes it
    // made or set them with, their times (creation, access, write; 0 when left),
    // and the size of each WriteFile call.
    std::map<std::string, std::uint32_t> Attributes;
    std::map<std::string, std::vector<std::uint64_t>> Times;
    std::map<std::string, std::vector<std::size_t>> WriteSizes;
    // Runs before every ReadFileAt, on the reading thread, with the file's host path.
    std::function<void(const std::string& path, std::uint64_t offset)> BeforeRead;
    // Host paths another program holds: they cannot be moved, deleted or written.
    std::set<std::string> LockedPaths;
    // Host paths of running programs' images: they can be moved, but not written.
    std::set<std::string> RunningImages;
    // Host paths marked read-only: they cannot be opened for writing until the mark goes.
    std::set<std::string> ReadOnlyPaths;
    // Host paths at which MoveFileExW fails, as the source or as the target.
    std::set<std::string> FailMovesAt;
    // Folders that exist without a host folder behind them.
    std::set<std::string> VirtualFolders;
    // The folder a relative path is taken in (GetFullPathNameW), in Windows form.
    std::u16string CurrentFolder = u"C:\\Work";
    // Links are real host symbolic links: opened itself, one reports the reparse
    // attribute and its own path, as on Windows; what lies below it reports the
    // path it resolves to. A host path here reports this final path instead, as
    // Wine reports a link's target for the link.
    std::map<std::string, std::string> FinalPaths;
    // The volume an item's handle reports, by host path; any other is on volume 1.
    std::map<std::string, std::uint32_t> Volumes;
    // Items opened without following links: host path -> handles open now. A held
    // path cannot be moved, deleted or removed. ItemsClosedTwice counts closes of
    // a handle already closed.
    std::map<std::string, int> HeldItems;
    int ItemsOpened = 0;
    int ItemsClosedTwice = 0;
    // Whose each item is, by host path (a link's own path for a link); any other is
    // another user's, as every file is under Wine.
    std::map<std::string, platform::ItemOwner> Owners;
    bool LinksTrustedOnlyFromAdministrators = false;
    // Runs right after OpenItemAt has made a folder, with its host path: another user
    // swapping it for a link the moment it is made.
    std::function<void(const std::string& path)> AfterMaking;
    // The error the last failing call of the double gave.
    std::uint32_t LastError = 0;
    // Private folders made, with who may enter them.
    std::map<std::string, platform::FolderAccess> PrivateFolders;
    // The program's own image as the loader mapped it (mappedImageOf the file it was
    // started from); empty: none.
    std::vector<unsigned char> RunningImage;
    // Runs at the start of LoadLibraryExW with the host path, before the file is mapped.
    std::function<void(const std::string& path)> BeforeLoad;
    // Runs at the start of OpenForRemovalW with the host path: another program's doing
    // just before the open.
    std::function<void(const std::string& path)> BeforeOpenForRemoval;
    // Runs at the start of RemoveOpenedItem, on the calling thread, with the item's host path.
    std::function<void(const std::string& path)> BeforeRemove;
    // Host paths the run holds open without delete sharing: no one can delete or move
    // them meanwhile. Files opened delete-on-close go when their handle closes.
    std::multiset<std::string> HeldPaths;
    bool Elevated = true;
    bool RandomFails = false;
    unsigned RandomCounter = 0;
    // Wide paths are host paths with backslashes turned to slashes.

    // Code pages and keys.
    unsigned OemCodePage = 437;
    short AsyncShiftState = 0;

    // Registry: values under "HKLM\\subkey" or "HKCU\\subkey".
    std::map<std::string, std::map<std::string, RegistryValue>> Registry;
    // Keys that cannot be made or written.
    std::set<std::string> ReadOnlyKeys;
    // What a power cut would take back: each key changed through the registry calls since
    // the last RegFlushKey, with its values as the disk holds them (none: the key was not
    // there). What a test sets in Registry itself counts as on the disk.
    std::map<std::string, std::optional<std::map<std::string, RegistryValue>>> Unflushed;

    // Named mutexes that some handle holds, by name.
    std::map<std::u16string, int> Mutexes;
    bool CreateMutexFails = false;

    // Folder picker.
    bool PickerGivesItem = false;
    bool PickerItemHasPath = true;
    std::string PickedPath; // Windows-1251, unless PickedPathWide is set
    std::u16string PickedPathWide;
    std::vector<std::string> PickerTitles;

    // Message boxes: answers given in order; IDOK (or IDYES for Yes/No boxes) after.
    std::deque<int> BoxAnswers;
    std::vector<ShownBox> Boxes;
    std::function<void(const ShownBox&)> OnBox;

    // Library loading: path → exported names; a path missing here does not load.
    std::map<std::string, std::vector<std::string>> LoadableLibraries;
    std::map<std::string, platform::Procedure> Exports;
    int FreeLibraryCount = 0;

    // COM and the shell link.
    std::int32_t CoInitializeResult = platform::SOk;
    std::int32_t CoCreateInstanceResult = 0;
    std::int32_t QueryInterfaceResult = 0;
    int CoUninitializeCount = 0;
    int ReleaseCount = 0;
    std::vector<std::string> LinkTargets;
    std::vector<std::u16string> SavedLinks;
    std::vector<int> SaveRemember;

    // Dialog: DialogBoxParamA runs a modal loop over this queue until EndDialog.
    std::intptr_t DialogBoxResultWhenFailing = -1;
    bool DialogCannotBeCreated = false;
    bool DialogEnded = false;
    std::intptr_t DialogResult = -2;
    int EndDialogCount = 0;
    int InitCommonControlsCount = 0;
    std::vector<std::uint32_t> Positions;
    std::intptr_t ProgressRange = 0;
    std::string WindowTitle;
    std::string CancelButtonText;
    std::deque<PostedMessage> Queue;
    // Actions the "user" takes from the modal loop, once the loop has handled all
    // messages waiting; each gets the dialog procedure to call.
    std::deque<std::function<void()>> UserActions;
    // The dialog's timer while it is set (TimerPeriod 0: none). As on Windows, the
    // modal loop gives WM_TIMER once a period has passed with nothing else to handle;
    // with TimerTicksByItself cleared it never does, and a test ticks it by a user
    // action (tickTimer) at the moments it chooses. TimerTicks counts the ticks given.
    std::uintptr_t TimerId = 0;
    unsigned TimerPeriod = 0;
    bool TimerTicksByItself = true;
    bool SetTimerFails = false;
    int TimerTicks = 0;

    // The run's log: each line appended, whole, in the order made; none can be had when
    // RunLogUnavailable is set. The clock reads SystemTime (FILETIME), which moves on by
    // SystemTimeStep at each reading.
    std::vector<std::string> RunLog;
    bool RunLogUnavailable = false;
    bool RunLogOpen = false;
    std::uint64_t SystemTime = 134421552000000000; // 2026-12-19 12:00:00 UTC
    std::uint64_t SystemTimeStep = 0;

    // Threads.
    bool CreateThreadFails = false;
    int CloseHandleCount = 0;
    // Each SetThreadPriority's priority, in order, and the SwitchToThread calls made.
    std::vector<int> ThreadPriorities;
    int Yields = 0;

    std::mutex Mutex;
    std::condition_variable Changed;

    void log(const std::string& call);
    std::vector<std::string> calls();
    int countCalls(const std::string& call);
    void joinThreads();
    // A power cut, as the registry sees it: every change not yet flushed is lost.
    void loseUnflushedRegistry();
};

// The double in use; reset() makes a new one and clears the program's state record.
PlatformDouble& platformDouble();
void resetPlatformDouble();

// A wide path of the program as a host path (UTF-8, backslashes as slashes), and
// UTF-8 text as UTF-16.
std::string hostPath(const char16_t* path);
std::u16string utf16(const std::string& text);

// The image in a file's bytes laid out as the loader maps it: headers, then each
// section at its address; the bytes themselves when they hold no image.
std::vector<unsigned char> mappedImageOf(const std::vector<unsigned char>& file);

// The dialog procedure of the running modal dialog (for user actions).
void sendToDialog(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
// One tick of the dialog's timer, from a user action: WM_TIMER with its id, if it is set.
void tickTimer();
