// The archive inside the package file: the seal that vouches for it, opened
// through the library by the file's name, and measured for the progress bar.
#pragma once

// Reads the package's seal, if it has one, into the state record; a package
// without one, or one too short to hold it, runs unchecked.
void readPackageSeal();
// Opens the archive for extraction; the handle is kept even when the library
// reports an error with it, so that it can be closed. Gives 1 when it is open.
int openArchive();
// Sets ProgressTotal from the package file's size; never 0.
void measureArchive();
