// Copying the library image out of the package file into a folder of the run's
// own, holding it there until it is loaded, loading, checking and releasing it. A
// run first removes the folders that dead runs left (empty, their files gone with
// their handles).
#pragma once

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

StagingResult stageLibrary();
// Loads the staged file by its full path and binds the entry points; 1 when all
// four that every run needs are there.
int bindLibrary();
// Compares the loaded module's headers and read-only sections with the bytes
// staged; 1 when they are those bytes. Otherwise the library is released: a module
// from another file must not be called.
int checkLoadedLibrary();
void releaseLibrary();
// Removes the staged file and the run's folder, if this run made them.
void discardStagedLibrary();
