// The UnRAR library's records and entry points as it publishes them, and the
// record of the loaded library. The layouts are the 32-bit ones the DLL uses.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EWRITE = 19;
constexpr int ERAR_UNKNOWN = 21;
constexpr int RAR_OM_LIST = 0;
constexpr int RAR_OM_EXTRACT = 1;
constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;
constexpr unsigned RHDF_DIRECTORY = 0x20;
constexpr unsigned UCM_PROCESSDATA = 1;

struct RAROpenArchiveData {
    char* ArcName;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

#pragma pack(push, 1)
// Its wide names are UTF-16, the library's wchar_t on Windows.
struct RARHeaderDataEx {
    char ArcName[1024];
    char16_t ArcNameW[1024];
    char FileName[1024];
    char16_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int DictSize;
    unsigned int HashType;
    char Hash[32];
    unsigned int RedirType;
    char16_t* RedirName;
    unsigned int RedirNameSize;
    unsigned int DirTarget;
    unsigned int MtimeLow;
    unsigned int MtimeHigh;
    unsigned int CtimeLow;
    unsigned int CtimeHigh;
    unsigned int AtimeLow;
    unsigned int AtimeHigh;
    unsigned int Reserved[988];
};
#pragma pack(pop)

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(RAROpenArchiveData) == 28, "the library's 32-bit record layout");
static_assert(sizeof(RARHeaderData) == 572, "the library's 32-bit record layout");
static_assert(sizeof(RARHeaderDataEx) == 10236, "the library's 32-bit record layout");
#endif

using RAROpenArchiveFunction = void*(PLATFORM_STDCALL*)(RAROpenArchiveData* data);
using RARReadHeaderFunction = int(PLATFORM_STDCALL*)(void* archive, RARHeaderData* header);
using RARCloseArchiveFunction = int(PLATFORM_STDCALL*)(void* archive);
using RARProcessFileFunction = int(PLATFORM_STDCALL*)(void* archive, int operation, char* destPath,
                                                      char* destName);

using RARReadHeaderExFunction = int(PLATFORM_STDCALL*)(void* archive, RARHeaderDataEx* header);
using UnrarCallback = int(PLATFORM_STDCALL*)(unsigned message, std::intptr_t userData,
                                             std::intptr_t p1, std::intptr_t p2);
using RARSetCallbackFunction = void(PLATFORM_STDCALL*)(void* archive, UnrarCallback callback,
                                                       std::intptr_t userData);

// The four entry points every run needs, and two that a library may lack: without
// RARReadHeaderEx names come from the 8-bit header and sizes stop at 4 GiB; without
// RARSetCallback the bar moves once an entry and Cancel waits for the entry's end.
struct ExtractionLibrary {
    platform::Module Handle;
    RAROpenArchiveFunction RAROpenArchive;
    RARReadHeaderFunction RARReadHeader;
    RARCloseArchiveFunction RARCloseArchive;
    RARProcessFileFunction RARProcessFile;
    RARReadHeaderExFunction RARReadHeaderEx;
    RARSetCallbackFunction RARSetCallback;
};
