// The assembler's commands; each returns the tool's exit status.
#pragma once

// Joins program, library and archive into a sealed package; without checkNames,
// an archive whose names would not land as they are is joined too (the test
// packages of the program's own refusal and of what it lands where).
int joinPackage(const char* programPath, const char* libraryPath, const char* archivePath,
                const char* outputPath, bool checkNames);
// Pads the linked program image to its region, checking it leaves the seal room.
int padProgram(const char* linkedPath, const char* outputPath);
struct VerifyOptions {
    // PEM certificates the signer must chain to, or null; given, the package must be signed.
    const char* CaPath = nullptr;
    // The SHA-256 fingerprint, in hex, the signer's certificate must have, or null.
    const char* SignerSha256 = nullptr;
    // Whether a package without a seal passes (its regions then go unchecked).
    bool AllowUnsealed = false;
};

// Prints a package's layout, seal and code signature as key=value lines and checks
// its invariants, its seal (a package without one fails unless allowed) and what the
// options ask of its signer.
int verifyPackage(const char* packagePath, const VerifyOptions& options);
// Prints each entry of an archive as the library names it: "file" or "folder",
// a tab, the name in UTF-8.
int listNames(const char* archivePath);
// Reads UTF-8 names, one a line ("-" for the standard input), and prints one
// line for each that would not land on Windows as it is: its line number, the
// rule's key, the reason and the name, tab-separated.
int checkNames(const char* namesPath);
// checkNames' status when a name is refused, and when the names cannot be read.
constexpr int CheckNamesRefused = 1;
constexpr int CheckNamesUnreadable = 2;
// The layout as key=value lines, for host scripts.
int printLayout();
