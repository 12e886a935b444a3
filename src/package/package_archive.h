// The archive inside the package file: opened through the library by the file's
// name, and measured for the progress bar.
#pragma once

// Opens the archive for extraction; the handle is kept even when the library
// reports an error with it, so that it can be closed. Gives 1 when it is open.
int openArchive();
// Sets ArchiveLength from the package file's size; never 0.
void measureArchive();
