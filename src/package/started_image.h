// The package file the run holds, checked against the program the system started:
// whoever can rename the package and put another at its path before the run opens
// it gets a file with the same name, but not with the same image as the one mapped.
#pragma once

enum class StartedFile {
    // The held file's program region is the running image's.
    Same,
    // Another file, or one cut short: nothing in it may be staged or extracted.
    Other,
};

// Compares the held file's headers and every section the program does not write
// with the running module's mapped image.
StartedFile checkStartedFile();
