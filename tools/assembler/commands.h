// The assembler's commands; each returns the tool's exit status.
#pragma once

// Joins program, library and archive into a sealed package.
int joinPackage(const char* programPath, const char* libraryPath, const char* archivePath,
                const char* outputPath);
// Pads the linked program image to its region, checking it leaves the seal room.
int padProgram(const char* linkedPath, const char* outputPath);
struct VerifyOptions {
    // PEM certificates the signer must chain to, or null; given, the package must be signed.
    const char* CaPath = nullptr;
    // The SHA-256 fingerprint, in hex, the signer's certificate must have, or null.
    const char* SignerSha256 = nullptr;
};

// Prints a package's layout, seal and code signature as key=value lines and checks
// its invariants and what the options ask of its signer.
int verifyPackage(const char* packagePath, const VerifyOptions& options);
// Prints each entry of an archive as the library names it: "file" or "folder",
// a tab, the name in UTF-8.
int listNames(const char* archivePath);
// The layout as key=value lines, for host scripts.
int printLayout();
