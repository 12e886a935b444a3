// Paths below the game folder: each target's, and the run's own journal and
// backup, whose names carry the run's random tag so that no name a run uses was
// there before it, and no other run's files pass for its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Every name made in a folder costs a look through all the folder holds (Wine
// looks names up case-blind by reading the folder), so the backup keeps no more
// than this many files in each of its folders.
constexpr std::uint32_t BackupFolderRoom = 128;

// Joins the game folder and a name below it into path (LongPathBufferSize units),
// behind the \\?\ prefix that lifts Windows' 260-unit limit; 0 when it does not fit.
int gameFolderPath(const char16_t* name, std::size_t nameLength, char16_t* path);
// The path of target `index` of State.Journal below the game folder, in full.
int targetPath(std::uint32_t index, char16_t* path);
// ~tarvens-patch-<tag>.journal
int journalPath(std::uint32_t tag, char16_t* path);
// ~tarvens-patch-<tag>.backup
int backupRootPath(std::uint32_t tag, char16_t* path);
// backup\<index / 128>, the folder of target index's old file.
int backupFolderPath(std::uint32_t tag, std::uint32_t index, char16_t* path);
// backup\<index / 128>\<index>
int backupPath(std::uint32_t tag, std::uint32_t index, char16_t* path);
// SHA-256 of a folder's wide name (PathBufferSize units at most) with its letters
// folded to one case: the one name of the game folder for the run's lock and its
// record.
void folderNameDigest(const char16_t* folder, unsigned char* digest);
