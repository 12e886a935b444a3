// Names below the game folder: the run's own journal and backup, whose names carry the
// run's random tag so that no name a run uses was there before it, and no other run's
// files pass for its own; the full paths the log names; and the one name of the game
// folder that its lock and its record are made from.
#pragma once

#include <cstddef>
#include <cstdint>

// Every name made in a folder costs a look through all the folder holds (Wine
// looks names up case-blind by reading the folder), so the backup keeps no more
// than this many files in each of its folders.
constexpr std::uint32_t BackupFolderRoom = 128;
// Room for each of the names below, with a NUL.
constexpr std::size_t OwnNameRoom = 40;

enum class OwnItem { Journal, Backup };
// ~tarvens-patch-<8 hex digits of tag>.journal or .backup into name; gives its length.
std::size_t ownName(std::uint32_t tag, OwnItem item, char16_t* name);
// Whether a name is a run's journal's, of any tag and in any case.
bool isJournalName(const char16_t* name, std::size_t length);
// The backup's name for target index's old file, and for the backup's folder that holds
// it (index / 128), in decimal; gives the length.
std::size_t backupFileName(std::uint32_t index, char16_t* name);
std::size_t backupFolderName(std::uint32_t index, char16_t* name);

// The path of a name below folder as the player knows it, for the log: the folder, one
// backslash and the name, into path (LongPathBufferSize units); cut short when it does
// not fit. Nothing is opened by it: every item is opened relative to a held folder.
void itemPath(const char16_t* folder, const char16_t* name, std::size_t nameLength, char16_t* path);
// SHA-256 of a folder's wide name (PathBufferSize units at most) with its letters
// folded to one case, as every name of the run is compared: the one name of the game
// folder for the run's lock and its record, whatever the case it is spelled in.
void folderNameDigest(const char16_t* folder, unsigned char* digest);
