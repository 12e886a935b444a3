// The archive inside the package file: the seal that vouches for it, opened
// through the library by the file's name, and measured for the progress bar.
#pragma once

#include "core/extraction_library.h"

// Reads the package's seal, if it has one, into the state record, from the running
// image's own mapped copy of the program region; a package without one runs
// unchecked.
void readPackageSeal();
// Opens the archive by the package's name in data's mode, then makes sure that
// name still leads to the held file; the one place the library is given the name.
// Null when the library cannot open it, or it opened another file (then closed).
void* openArchiveByName(RAROpenArchiveData& data);
// Opens the archive for extraction into *archive; the handle is kept even when the
// library reports an error with it, so that it can be closed. Gives 1 when it is open.
int openArchive(void** archive);
// Sets ProgressTotal from the package file's size; never 0.
void measureArchive();
