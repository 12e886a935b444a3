// The UnRAR library's records and entry points as it publishes them, and the
// record of the loaded library. The layouts are the 32-bit ones the DLL uses.
#pragma once

#include "platform/platform.h"

constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EWRITE = 19;
constexpr int RAR_OM_EXTRACT = 1;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;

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

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(RAROpenArchiveData) == 28, "the library's 32-bit record layout");
static_assert(sizeof(RARHeaderData) == 572, "the library's 32-bit record layout");
#endif

using RAROpenArchiveFunction = void*(PLATFORM_STDCALL*)(RAROpenArchiveData* data);
using RARReadHeaderFunction = int(PLATFORM_STDCALL*)(void* archive, RARHeaderData* header);
using RARCloseArchiveFunction = int(PLATFORM_STDCALL*)(void* archive);
using RARProcessFileFunction = int(PLATFORM_STDCALL*)(void* archive, int operation, char* destPath,
                                                      char* destName);

struct ExtractionLibrary {
    platform::Module Handle;
    RAROpenArchiveFunction RAROpenArchive;
    RARReadHeaderFunction RARReadHeader;
    RARCloseArchiveFunction RARCloseArchive;
    RARProcessFileFunction RARProcessFile;
};
