// The assembler's commands; each returns the tool's exit status.
#pragma once

// Joins program, library and archive into a sealed package.
int joinPackage(const char* programPath, const char* libraryPath, const char* archivePath,
                const char* outputPath);
// Pads the linked program image to its region, checking it leaves the seal room.
int padProgram(const char* linkedPath, const char* outputPath);
// Prints a package's layout and seal as key=value lines and checks its invariants.
int verifyPackage(const char* packagePath);
// The layout as key=value lines, for host scripts.
int printLayout();
