// Copying the library image out of the package file into a folder of the run's
// own, holding it there until it is loaded, loading, checking and releasing it. A
// run first removes the folders that dead runs left, with their library, once no
// live run holds them.
#pragma once

#include "platform/platform.h"

enum class StagingResult {
    // The image is in the run's private folder, ready to load.
    Staged,
    // The package holds no library image, or a sealed one that is damaged: there
    // is nothing that may be loaded.
    NoLibraryImage,
    // The image could not be read whole, or no private folder or file could be
    // made for it.
    Failed,
};

// What the run staged, the driver's own from staging to discarding (main thread
// only): all zero before, and removed at the end only where this run made it.
struct LibraryStaging {
    // The run's private folder in the temporary folder, and the library file in it;
    // ImageStaged once this run has made the file.
    char16_t Folder[platform::PathBufferSize];
    char16_t LibraryPath[platform::PathBufferSize];
    int ImageStaged;
    // The folder and the file, held from their making until they are removed: the
    // folder without delete sharing, so it cannot be renamed, and removed through
    // this handle, which only a folder this run made has; the file shared for reading
    // only and delete-on-close, so a killed run leaves no library where the system
    // honours it.
    platform::Handle FolderHandle;
    platform::Handle Library;
    // The bytes written, kept until the loaded module has been compared with them.
    unsigned char* Image;
};

StagingResult stageLibrary(LibraryStaging& staging);
// Loads the file at path by its full path and binds the entry points; 1 when all
// four that every run needs are there.
int bindLibrary(const char16_t* path);
// Compares the loaded module's headers and read-only sections with the bytes
// staged; 1 when they are those bytes. Otherwise the library is released: a module
// from another file must not be called.
int checkLoadedLibrary(LibraryStaging& staging);
void releaseLibrary();
// Removes the staged file and the run's folder, if this run made them.
void discardStagedLibrary(LibraryStaging& staging);
