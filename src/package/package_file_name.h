#pragma once

// Names the package file: the running module's own file (its short name when the
// long one has letters the ANSI code page lacks), else the first word of the
// command line.
void takePackageFileName();
