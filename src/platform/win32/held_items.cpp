#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// ntdll is in every process from its start; its calls are bound by name rather than
// imported, as the program imports nothing it does not need before the question.
using NtCreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryInformationFileCall = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtSetInformationFileCall = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryDirectoryFileCall = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID,
                                              ULONG, ULONG, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(LONG);
using SetProcessMitigationPolicyCall = BOOL(WINAPI*)(int, PVOID, SIZE_T);

struct NtCalls {
    NtCreateFileCall CreateFile;
    NtQueryInformationFileCall QueryInformationFile;
    NtSetInformationFileCall SetInformationFile;
    NtQueryDirectoryFileCall QueryDirectoryFile;
    RtlNtStatusToDosErrorCall StatusToError;
};

template <typename Call> Call bound(HMODULE module, const char* name) {
    // FARPROC stands for any signature; each of these is the call's own.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Two threads binding at once write the same addresses.
const NtCalls& nt() {
    static NtCalls calls = {};
    if (calls.CreateFile == nullptr) {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        calls.QueryInformationFile =
            bound<NtQueryInformationFileCall>(ntdll, "NtQueryInformationFile");
        calls.SetInformationFile = bound<NtSetInformationFileCall>(ntdll, "NtSetInformationFile");
        calls.QueryDirectoryFile = bound<NtQueryDirectoryFileCall>(ntdll, "NtQueryDirectoryFile");
        calls.StatusToError = bound<RtlNtStatusToDosErrorCall>(ntdll, "RtlNtStatusToDosError");
        calls.CreateFile = bound<NtCreateFileCall>(ntdll, "NtCreateFile");
    }
    return calls;
}

constexpr LONG StatusNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG StatusPathNotFound = static_cast<LONG>(0xC000003A);
constexpr LONG StatusNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG StatusNameCollision = static_cast<LONG>(0xC0000035);
constexpr LONG StatusSharingViolation = static_cast<LONG>(0xC0000043);
constexpr LONG StatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr LONG StatusFileIsADirectory = static_cast<LONG>(0xC00000BA);
constexpr LONG StatusNotADirectory = static_cast<LONG>(0xC0000103);
constexpr LONG StatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr ULONG FileInternalInformationClass = 6;
constexpr ULONG FileRenameInformationClass = 10;
constexpr ULONG FileDirectoryInformationClass = 1;
constexpr int RedirectionTrustPolicy = 16;

ItemStatus statusOf(LONG status) {
    switch (status) {
    case 0:
        return ItemStatus::Opened;
    case StatusNameNotFound:
    case StatusPathNotFound:
    case StatusNoSuchFile:
        return ItemStatus::Missing;
    case StatusFileIsADirectory:
    case StatusNotADirectory:
        return ItemStatus::OtherType;
    case StatusSharingViolation:
        return ItemStatus::InUse;
    case StatusAccessDenied:
        return ItemStatus::Denied;
    case StatusNameCollision:
        return ItemStatus::Taken;
    default:
        return ItemStatus::Failed;
    }
}

// A name in a request: no item the program opens or renames has a longer one than a
// component NTFS holds.
constexpr std::size_t LongestName = 255;
struct NameRoom {
    FILE_RENAME_INFO Info;
    wchar_t Room[LongestName + 1];
};

} // namespace

ItemStatus OpenItemAt(Handle folder, const char16_t* name, std::size_t length,
                      const ItemRequest& request, Handle* item) {
    *item = nullptr;
    UNICODE_STRING text = {};
    text.Buffer = reinterpret_cast<PWSTR>(const_cast<char16_t*>(name));
    text.Length = text.MaximumLength = static_cast<USHORT>(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object = {};
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, static_cast<HANDLE>(folder),
                               nullptr);
    ULONG options =
        FILE_SYNCHRONOUS_IO_NONALERT |
        (request.Type == ItemType::Folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
        (request.FollowLink ? 0 : FILE_OPEN_REPARSE_POINT);
    ULONG attributes = request.Attributes != 0 ? request.Attributes : FILE_ATTRIBUTE_NORMAL;
    IO_STATUS_BLOCK done = {};
    HANDLE opened = nullptr;
    LONG status = nt().CreateFile(
        &opened, request.Access | SYNCHRONIZE, &object, &done, nullptr, attributes, request.Share,
        request.Creation == ItemCreation::New ? FILE_CREATE : FILE_OPEN, options, nullptr, 0);
    if (status != 0) {
        ::SetLastError(nt().StatusToError(status));
        return statusOf(status);
    }
    *item = opened;
    return ItemStatus::Opened;
}

int GetItemAttributes(Handle item, std::uint32_t* attributes) {
    FILE_BASIC_INFO basic = {};
    if (!::GetFileInformationByHandleEx(static_cast<HANDLE>(item), FileBasicInfo, &basic,
                                        sizeof basic)) {
        return 0;
    }
    *attributes = basic.FileAttributes;
    return 1;
}

int GetItemIndex(Handle item, std::uint64_t* index) {
    IO_STATUS_BLOCK done = {};
    LARGE_INTEGER value = {};
    LONG status = nt().QueryInformationFile(static_cast<HANDLE>(item), &done, &value, sizeof value,
                                            FileInternalInformationClass);
    if (status != 0) {
        ::SetLastError(nt().StatusToError(status));
        return 0;
    }
    *index = static_cast<std::uint64_t>(value.QuadPart);
    return 1;
}

int GetItemName(Handle item, char16_t* finalPath) {
    // The name the file system keeps for the open handle, links resolved, from the
    // volume's root: GetFinalPathNameByHandleW's own source, without its drive, and
    // not cut at 260 units as Wine's GetFinalPathNameByHandleW cuts it.
    struct {
        FILE_NAME_INFO Info;
        wchar_t Room[LongPathBufferSize];
    } name = {};
    if (!::GetFileInformationByHandleEx(static_cast<HANDLE>(item), FileNameInfo, &name,
                                        sizeof name)) {
        return 0;
    }
    std::size_t units = name.Info.FileNameLength / sizeof(wchar_t);
    if (units >= LongPathBufferSize) {
        return 0;
    }
    std::memcpy(finalPath, name.Info.FileName, units * sizeof(wchar_t));
    finalPath[units] = u'\0';
    return 1;
}

int RenameItem(Handle item, Handle folder, const char16_t* name, std::size_t length, int replace) {
    NameRoom rename = {};
    if (length > LongestName) {
        return 0;
    }
    rename.Info.ReplaceIfExists = replace ? TRUE : FALSE;
    rename.Info.RootDirectory = static_cast<HANDLE>(folder);
    rename.Info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::memcpy(rename.Info.FileName, name, length * sizeof(wchar_t));
    // Not SetFileInformationByHandle: Wine's makes the name a full path of the current
    // folder first, which a name relative to a root directory must not be (error 87).
    IO_STATUS_BLOCK done = {};
    LONG status = nt().SetInformationFile(static_cast<HANDLE>(item), &done, &rename, sizeof rename,
                                          FileRenameInformationClass);
    if (status != 0) {
        ::SetLastError(nt().StatusToError(status));
        return 0;
    }
    return 1;
}

int SetItemBasics(Handle item, std::uint64_t writeTime, std::uint32_t attributes) {
    // Zero leaves a time as it is, and the attributes too.
    FILE_BASIC_INFO basic = {};
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(writeTime);
    basic.FileAttributes = attributes;
    return ::SetFileInformationByHandle(static_cast<HANDLE>(item), FileBasicInfo, &basic,
                                        sizeof basic)
               ? 1
               : 0;
}

int ListItemsAt(Handle folder,
                void (*found)(const char16_t* name, std::size_t length, std::uint32_t attributes,
                              void* context),
                void* context) {
    // A buffer's worth of entries a request: each holds its attributes, so nothing in the
    // folder is opened to know what it is.
    alignas(8) unsigned char entries[16 * 1024];
    bool first = true;
    for (;;) {
        IO_STATUS_BLOCK done = {};
        LONG status = nt().QueryDirectoryFile(
            static_cast<HANDLE>(folder), nullptr, nullptr, nullptr, &done, entries, sizeof entries,
            FileDirectoryInformationClass, FALSE, nullptr, first ? TRUE : FALSE);
        first = false;
        if (status == StatusNoMoreFiles) {
            return 1;
        }
        if (status != 0) {
            ::SetLastError(nt().StatusToError(status));
            return 0;
        }
        // FILE_DIRECTORY_INFORMATION: the next entry's offset, then the attributes at 56,
        // the name's length in bytes at 60 and the name at 64.
        std::size_t at = 0;
        for (;;) {
            const unsigned char* entry = entries + at;
            ULONG next = 0;
            ULONG attributes = 0;
            ULONG bytes = 0;
            std::memcpy(&next, entry, sizeof next);
            std::memcpy(&attributes, entry + 56, sizeof attributes);
            std::memcpy(&bytes, entry + 60, sizeof bytes);
            const char16_t* name = reinterpret_cast<const char16_t*>(entry + 64);
            std::size_t length = bytes / sizeof(char16_t);
            bool dots = (length == 1 && name[0] == u'.') ||
                        (length == 2 && name[0] == u'.' && name[1] == u'.');
            if (!dots) {
                found(name, length, attributes, context);
            }
            if (next == 0) {
                break;
            }
            at += next;
        }
    }
}

ItemOwner GetItemOwner(Handle item) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(static_cast<HANDLE>(item), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                          &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return ItemOwner::Other;
    }
    // TrustedInstaller's service SID: S-1-5-80 and the SHA-1 of its upper-cased name, as
    // a SID lays itself out (revision, count, the authority's six bytes, the parts).
    static const DWORD parts[6] = {80,          956008885u,  3418522649u,
                                   1831038044u, 1853292631u, 2271478464u};
    BYTE sid[8 + sizeof parts] = {SID_REVISION, 6, 0, 0, 0, 0, 0, 5};
    std::memcpy(sid + 8, parts, sizeof parts);
    bool trusted = ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                   ::IsWellKnownSid(owner, WinLocalSystemSid) || ::EqualSid(owner, sid);
    ::LocalFree(descriptor);
    return trusted ? ItemOwner::Administrators : ItemOwner::Other;
}

void TrustOnlyAdministratorsLinks() {
    auto set = bound<SetProcessMitigationPolicyCall>(::GetModuleHandleW(L"kernel32.dll"),
                                                     "SetProcessMitigationPolicy");
    // PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY: EnforceRedirectionTrust is its first bit.
    DWORD policy = 1;
    if (set != nullptr) {
        set(RedirectionTrustPolicy, &policy, sizeof policy);
    }
}

std::uint32_t GetLastError() {
    return ::GetLastError();
}

} // namespace platform
