/*
 * Makes folders that only chosen accounts can reach, and holds two process helpers: the elevation
 * check and the random bytes. The requested access picks a security string, either the fixed one
 * or one built around the SID of the process token's user. That string becomes a descriptor, which
 * is passed to the folder's creation and then freed. A failure on the way comes back as null or 0,
 * and no folder is made.
 */
#include "platform/win32/private_folders.h"

#include <ntsecapi.h>
#include <sddl.h>

namespace platform {

namespace {

// Full access, for the folder and everything made in it.
const wchar_t AdministratorsAndSystemDacl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// The access list granting the token's own user alone: "D:P(A;OICI;FA;;;<sid>)".
int currentUserDacl(wchar_t* dacl, int room) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return 0;
    }
    // The SID that User.Sid points to is written into this same buffer behind the TOKEN_USER, so
    // the bytes give it room and the union must outlive the conversion to text.
    union {
        TOKEN_USER User;
        unsigned char Bytes[256];
    } user = {};
    DWORD size = 0;
    int found = ::GetTokenInformation(token, TokenUser, &user, sizeof user, &size);
    ::CloseHandle(token);
    wchar_t* sid = nullptr;
    if (!found || !::ConvertSidToStringSidW(user.User.User.Sid, &sid)) {
        return 0;
    }
    const wchar_t prefix[] = L"D:P(A;OICI;FA;;;";
    // The 2 is for the closing parenthesis and the terminating null. The prefix has 16 characters,
    // so a room of 128 takes a SID text of up to 110.
    int fits = lstrlenW(prefix) + lstrlenW(sid) + 2 <= room;
    if (fits) {
        lstrcpyW(dacl, prefix);
        lstrcatW(dacl, sid);
        lstrcatW(dacl, L")");
    }
    ::LocalFree(sid);
    return fits;
}

} // namespace

int IsProcessElevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return 0;
    }
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    int elevated =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated != 0;
    ::CloseHandle(token);
    return elevated;
}

PSECURITY_DESCRIPTOR makePrivateFolderDescriptor(FolderAccess access) {
    wchar_t userDacl[128] = {};
    const wchar_t* dacl = AdministratorsAndSystemDacl;
    if (access == FolderAccess::CurrentUser) {
        if (!currentUserDacl(userDacl, sizeof userDacl / sizeof userDacl[0])) {
            return nullptr;
        }
        dacl = userDacl;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return nullptr;
    }
    return descriptor;
}

int CreatePrivateDirectoryW(const char16_t* path, FolderAccess access) {
    PSECURITY_DESCRIPTOR descriptor = makePrivateFolderDescriptor(access);
    if (descriptor == nullptr) {
        return 0;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // The descriptor applies from the moment the folder exists. If something already stands at the
    // path the call fails, leaving its access list as it was.
    int created = ::CreateDirectoryW(reinterpret_cast<const wchar_t*>(path), &attributes) ? 1 : 0;
    ::LocalFree(descriptor);
    return created;
}

int GenerateRandom(void* buffer, std::size_t size) {
    return RtlGenRandom(buffer, static_cast<ULONG>(size)) ? 1 : 0;
}

} // namespace platform
