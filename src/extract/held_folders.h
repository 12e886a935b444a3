// The folders a transaction holds, found by their names below the game folder, compared
// with the one case fold every name of the run is compared with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/folder_transaction.h"

// A running hash of a name folded to one case: names equal but for case hash alike.
std::uint32_t foldedHash(std::uint32_t hash, const char16_t* name, std::size_t length);
constexpr std::uint32_t FoldedHashStart = 2166136261u;
// Whether two names are equal but for case.
bool sameFolded(const char16_t* a, const char16_t* b, std::size_t length);

// Keeps handle as the folder named so (name units at nameOffset in the journal's
// Names); gives its index, NoFolder when out of memory (the handle is then closed).
std::uint32_t keepHeldFolder(FolderTransaction& transaction, const HeldFolder& folder);
// The held folder of that name, or NoFolder.
std::uint32_t findHeldFolder(const FolderTransaction& transaction, const char16_t* name,
                             std::size_t length);
// The held folder that holds the item named so: the game folder for a name of one
// component; NoFolder when that folder is not held.
std::uint32_t heldParentOf(const FolderTransaction& transaction, const char16_t* name,
                           std::size_t length);
// The name's last component.
const char16_t* leafOf(const char16_t* name, std::size_t length, std::size_t* leafLength);
// Lets a held folder go (its handle closed, it is found no more).
void dropHeldFolder(FolderTransaction& transaction, std::uint32_t folder);
// Closes every held folder's handle, once, but the backup's when keepBackup is set.
void releaseHeldFolders(FolderTransaction& transaction, bool keepBackup);
