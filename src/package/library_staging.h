// Copying the library image out of the package file into a folder of the run's
// own, loading and releasing it.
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
void releaseLibrary();
// Removes the staged file and the run's folder, if this run made them.
void discardStagedLibrary();
