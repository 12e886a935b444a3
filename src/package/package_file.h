// The package's own file, opened once and held for the whole run: shared for
// reading only, so no other program can rename, replace or write it between the
// checks and their use. Every read of the program goes through this handle; the
// library's own open by name then meets the same file.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens PackageFileNameWide into State.Package; 1 when it is held.
int holdPackageFile();
// Reads up to size bytes at offset; gives how many came (0 on failure).
std::size_t readPackage(std::uint64_t offset, void* buffer, std::size_t size);
// The file's size, 0 when it cannot be had.
std::uint64_t packageFileSize();
void releasePackageFile();
// Whether the package's name opens the held file now (the same volume and file
// index): the library opens the archive by that name, and a name that has come to
// mean another file must end the run before anything is written.
int nameOpensHeldFile();
