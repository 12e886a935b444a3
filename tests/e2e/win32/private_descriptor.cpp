// Prints the access list the program gives its private folders, as Windows'
// security functions read it, for both kinds of run: a Wine that keeps no
// descriptor on disk can still say what the program asked for.
//
//   private_descriptor.exe REPORT
//
// The report holds, per kind ("elevated" and "user"), a line "KIND protected 0|1",
// one line "KIND ace TYPE FLAGS MASK SID" per entry, and "user token SID" for the
// token's own user.
#include <windows.h>

#include <sddl.h>

#include <cstdio>

#include "platform/win32/private_folders.h"

namespace {

void writeSid(FILE* out, PSID sid) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        std::fprintf(out, "%ls", text);
        LocalFree(text);
    } else {
        std::fputs("?", out);
    }
}

void describe(FILE* out, const char* kind, platform::FolderAccess access) {
    PSECURITY_DESCRIPTOR descriptor = platform::makePrivateFolderDescriptor(access);
    if (descriptor == nullptr) {
        std::fprintf(out, "%s none\n", kind);
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::fprintf(out, "%s protected %d\n", kind, (control & SE_DACL_PROTECTED) ? 1 : 0);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) {
                continue;
            }
            ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
            ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            std::fprintf(out, "%s ace %u %u %08lx ", kind, header->AceType, header->AceFlags,
                         static_cast<unsigned long>(allowed->Mask));
            writeSid(out, &allowed->SidStart);
            std::fputs("\n", out);
        }
    }
    LocalFree(descriptor);
}

void tokenUser(FILE* out) {
    HANDLE token = nullptr;
    union {
        TOKEN_USER User;
        unsigned char Bytes[256];
    } user = {};
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, &user, sizeof user, &size)) {
        std::fputs("user token ", out);
        writeSid(out, user.User.User.Sid);
        std::fputs("\n", out);
    }
    if (token != nullptr) {
        CloseHandle(token);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    FILE* out = _wfopen(argv[1], L"w");
    if (out == nullptr) {
        return 1;
    }
    describe(out, "elevated", platform::FolderAccess::AdministratorsAndSystem);
    describe(out, "user", platform::FolderAccess::CurrentUser);
    tokenUser(out);
    std::fclose(out);
    return 0;
}
