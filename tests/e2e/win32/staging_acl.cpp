// Reads back what the patch made of its staging folder: waits for the first folder named
// tarvens-* in TEMP_DIR that holds unpack.dll, then writes its name, its DACL (the protected
// flag and every ACE as type, flags, mask and SID) and whether the patch's own process runs
// elevated. Wine stores a DACL without enforcing it, so the descriptor is what can be tested.
//
// Usage: staging_acl.exe TEMP_DIR REPORT PROCESS_NAME [MAX_MS]
//        staging_acl.exe --keeps FOLDER REPORT
//   The second form asks whether this Wine keeps a descriptor at all: it makes FOLDER with a
//   protected DACL for Administrators and SYSTEM, reads it back into REPORT, and removes it.
//   REPORT lines: folder=NAME, protected=0|1, ace=TYPE FLAGS MASK SID (hex, SID as S-1-...),
//   owner=SID, elevated=0|1|? (PROCESS_NAME's token), self_elevated=0|1, or found=0.
// Exit status: 0 read, 1 no folder within MAX_MS (default 60000), 64 bad command line.
#include <windows.h>

#include <sddl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kPrefix[] = L"tarvens-";

std::wstring find_staging(const std::wstring& temp) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((temp + L"\\tarvens-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring found;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            _wcsnicmp(fd.cFileName, kPrefix, wcslen(kPrefix)) != 0)
            continue;
        std::wstring dll = temp + L"\\" + fd.cFileName + L"\\unpack.dll";
        if (GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES) {
            found = fd.cFileName;
            break;
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

std::string sid_text(PSID sid) {
    LPSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text))
        return "?";
    std::string s = text;
    LocalFree(text);
    return s;
}

int elevated(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return -1;
    TOKEN_ELEVATION e{};
    DWORD got = 0;
    int result = GetTokenInformation(token, TokenElevation, &e, sizeof e, &got)
                     ? (e.TokenIsElevated != 0)
                     : -1;
    CloseHandle(token);
    return result;
}

int process_elevated(const wchar_t* name) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    int result = -1;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (_wcsicmp(pe.szExeFile, name) != 0)
            continue;
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        if (p) {
            result = elevated(p);
            CloseHandle(p);
        }
        break;
    }
    CloseHandle(snap);
    return result;
}

void write_descriptor(FILE* out, const std::wstring& folder) {
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION;
    DWORD need = 0;
    GetFileSecurityW(folder.c_str(), what, nullptr, 0, &need);
    std::vector<BYTE> buf(need ? need : 1);
    if (!GetFileSecurityW(folder.c_str(), what, buf.data(), (DWORD)buf.size(), &need)) {
        fprintf(out, "error=GetFileSecurityW %lu\n", GetLastError());
        return;
    }
    PSECURITY_DESCRIPTOR sd = buf.data();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    fprintf(out, "protected=%d\n", (control & SE_DACL_PROTECTED) ? 1 : 0);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted))
        fprintf(out, "owner=%s\n", sid_text(owner).c_str());
    BOOL present = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) || !present || !acl) {
        fprintf(out, "dacl=none\n");
        return;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace)))
            continue;
        // Allowed and denied ACEs share one layout: the mask, then the SID.
        ACCESS_ALLOWED_ACE* body = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        bool simple =
            ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_DENIED_ACE_TYPE;
        fprintf(out, "ace=%02x %02x %08lx %s\n", ace->AceType, ace->AceFlags,
                simple ? body->Mask : 0UL,
                simple ? sid_text(reinterpret_cast<PSID>(&body->SidStart)).c_str() : "?");
    }
}

} // namespace

int keeps(const wchar_t* folder, const wchar_t* report) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", SDDL_REVISION_1, &sd, nullptr))
        return 1;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    BOOL made = CreateDirectoryW(folder, &sa);
    LocalFree(sd);
    if (!made)
        return 1;
    FILE* out = _wfopen(report, L"w");
    if (out != nullptr) {
        write_descriptor(out, folder);
        fclose(out);
    }
    RemoveDirectoryW(folder);
    return out != nullptr ? 0 : 1;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"--keeps") == 0)
        return keeps(argv[2], argv[3]);
    if (argc < 4 || argc > 5) {
        fwprintf(stderr, L"usage: staging_acl.exe TEMP_DIR REPORT PROCESS_NAME [MAX_MS]\n");
        return 64;
    }
    std::wstring temp = argv[1];
    DWORD max_ms = argc == 5 ? (DWORD)_wtoi(argv[4]) : 60000;
    ULONGLONG until = GetTickCount64() + max_ms;
    std::wstring name;
    while ((name = find_staging(temp)).empty() && GetTickCount64() < until)
        Sleep(2);
    std::wstring partial = std::wstring(argv[2]) + L".part";
    FILE* out = _wfopen(partial.c_str(), L"w");
    if (out == nullptr)
        return 1;
    if (name.empty()) {
        fprintf(out, "found=0\n");
    } else {
        char narrow[MAX_PATH] = {};
        WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, narrow, sizeof narrow - 1, nullptr,
                            nullptr);
        fprintf(out, "folder=%s\n", narrow);
        write_descriptor(out, temp + L"\\" + name);
        fprintf(out, "elevated=%d\n", process_elevated(argv[3]));
        fprintf(out, "self_elevated=%d\n", elevated(GetCurrentProcess()));
    }
    fclose(out);
    MoveFileW(partial.c_str(), argv[2]);
    return name.empty() ? 1 : 0;
}
