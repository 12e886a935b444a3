// Copying the library image out of the package file, loading and releasing it.
#pragma once

void buildStagedLibraryPath();
int stageLibrary();
int bindLibrary();
void releaseLibrary();
void discardStagedLibrary();
