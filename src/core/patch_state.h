// The one state record of the process: all zero at start, never reset.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/crc32.h"
#include "core/extraction_library.h"
#include "core/package_seal.h"
#include "platform/platform.h"

constexpr std::uint32_t CommentBufferSize = 16384;

struct InstallPathForms {
    char Ansi[platform::PathBufferSize];
    char Oem[platform::PathBufferSize];
};

// Who runs the closing steps of a running extraction; it changes at most once.
enum EndClaimValue : int { EndUnclaimed = 0, EndClaimedByWorker = 1, EndClaimedByCancel = 2 };

struct PatchState {
    int LanguageIndex;
    char PackageFileName[platform::PathBufferSize];
    // What the package's seal says of it, when it has one; read before staging,
    // and only read afterwards, on both threads.
    int Sealed;
    PackageSeal Seal;
    Crc32Tables CrcTables;
    char StagedLibraryPath[platform::PathBufferSize];
    // Set once the file at StagedLibraryPath holds the package's own library image;
    // nothing else found in the temporary folder is ever loaded.
    int LibraryImageStaged;
    ExtractionLibrary Library;
    RAROpenArchiveData OpenArchiveData;
    char CommentBuffer[CommentBufferSize];
    void* Archive;
    InstallPathForms InstallPath;
    RARHeaderData Header;
    std::uint32_t ArchiveLength;
    std::uint32_t BytesDone;
    std::atomic<int> EndClaim;
    platform::Window Dialog;
    platform::Window ProgressControl;
    platform::Handle Worker;
    // Main thread only: whether the worker was started, for Cancel to test without
    // touching what the worker may be releasing.
    int WorkerStarted;
};

extern PatchState State;
