// No write of the run goes through a link. The game folder is opened by walking its path,
// following a link on the way only where an administrator or the system made it. Below
// it, every folder on the way to a target, and every folder the run makes, is opened
// relative to the folder above it, checked to lie where its name says, and held
// (without delete sharing) until the run ends; every file is opened relative to its held
// folder and checked on the handle the run then acts through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/folder_transaction.h"

// How the run opens what it holds, looks at and removes below the game folder: what it
// holds it opens without delete sharing, so that no one else renames or removes it
// meanwhile; a look shares everything, since the run may hold the item itself.
constexpr std::uint32_t HeldShare = platform::FileShareRead | platform::FileShareWrite;
constexpr platform::ItemRequest HeldFolderRequest = {platform::ItemType::Folder,
                                                     platform::ItemCreation::Existing,
                                                     platform::GenericRead,
                                                     HeldShare,
                                                     0,
                                                     0};
constexpr platform::ItemRequest LookAtFolder = {platform::ItemType::Folder,
                                                platform::ItemCreation::Existing,
                                                platform::ItemReadAttributes,
                                                platform::FileShareAll,
                                                0,
                                                0};
constexpr platform::ItemRequest LookAtFile = {platform::ItemType::File,
                                              platform::ItemCreation::Existing,
                                              platform::ItemReadAttributes,
                                              platform::FileShareAll,
                                              0,
                                              0};
// A file the run removes or moves: held while it does, its read-only mark lifted first.
constexpr platform::ItemRequest RemovedFile = {
    platform::ItemType::File,
    platform::ItemCreation::Existing,
    platform::AccessDelete | platform::ItemReadAttributes | platform::ItemWriteAttributes,
    HeldShare,
    0,
    0};
constexpr platform::ItemRequest RemovedFolder = {platform::ItemType::Folder,
                                                 platform::ItemCreation::Existing,
                                                 platform::GenericRead | platform::AccessDelete,
                                                 HeldShare,
                                                 0,
                                                 0};

// What opening an item below a held folder found.
enum class Reached {
    Inside,
    Missing,
    OtherType,
    InUse,
    Denied,
    Taken,
    // A link, or an item whose final path is not its name's: closed again.
    Elsewhere,
    Failed,
};

// Opens and holds the game folder, and the folders above it on its path.
TransactionOutcome holdGameFolder(FolderTransaction& transaction);
// Says of every target whether the game folder has it already, by the listings of the
// held folders (no file is opened for it): a file there is a replaced one, a folder there
// is left out of the journal and held. Nothing below a folder that is not there is asked.
TransactionOutcome holdTargetFolders(FolderTransaction& transaction, StopTest stopRequested);
// Makes the folder named so (nameLength units at nameOffset in the journal's Names) in its
// held parent, checks it, and holds it from its making; *made is its index.
TransactionOutcome makeHeldFolder(FolderTransaction& transaction, std::uint32_t nameOffset,
                                  std::uint16_t nameLength, bool backup, std::uint32_t* made);
// Opens the item named so (below the game folder) in its held folder, itself, and checks
// that it is where its name says; *item is set on Inside. With listed set, its listing
// has told already that it is no reparse point, and only its final path is asked.
Reached openBelow(FolderTransaction& transaction, const char16_t* name, std::size_t length,
                  const platform::ItemRequest& request, platform::Handle* item,
                  bool listed = false);
// Whether an item opened below the game folder is where its name says: no reparse point
// (unless listed, its listing's word), and its final path the game folder's followed by
// its name.
bool inPlace(const FolderTransaction& transaction, platform::Handle item, const char16_t* name,
             std::size_t length, bool listed = false);
// Holds the folder named so below the game folder (a backup's when backup is set), and
// every folder on its way that is not held yet, each opened in the one above it and
// checked: itself no link, on the game folder's volume, its final path its name's.
// Inside when it is held.
Reached holdFolder(FolderTransaction& transaction, const char16_t* name, std::size_t length,
                   bool backup);
// Holds every folder on the way to name, for the undo and the recovery: Inside when the
// folder holding name is held.
Reached holdWayTo(FolderTransaction& transaction, const char16_t* name, std::size_t length);
// Removes a folder the transaction holds, if it is empty: its hold let go, then the folder
// opened again by its name in the folder above it, itself, and removed only if it is the
// very folder that was held.
void removeHeldFolder(FolderTransaction& transaction, std::uint32_t folder);
// Before the commit: the game folder's path still leads to the folder held, and every
// held folder's name, opened again in the folder above it, to the folder held. Under Wine
// another user can rename a held folder from outside; the files written through it would
// then not be in the game folder at all.
TransactionOutcome checkHeldFolders(FolderTransaction& transaction);
