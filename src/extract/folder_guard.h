// No write of the run goes through a link: before the first change, every folder
// that already exists on the way to a target is checked to lie where its name says
// below the game folder, and is then held (opened without delete sharing) until
// the run ends, so that nobody can swap it for a link between the check and the
// write. The folders the run makes for itself are checked and held once made, and
// every removal asks first.
#pragma once

#include "core/item_place.h"

// Checks and holds the game folder and every existing folder on the way to each
// target of State.Journal, and checks each file it replaces. 0 when one is a
// link or lies elsewhere, or cannot be opened: the run must not write.
int holdTargetFolders();
// Checks and holds a folder the run has just made below the game folder (the
// backup and its folders); 0 when it is not where its name says.
int holdOwnFolder(const char16_t* path);
// Where the item at path (below the game folder) is, for a removal: only an item
// Inside may be removed or looked into.
Place placeBelowGameFolder(const char16_t* path);
// Closes every held handle, once; safe to call again.
void releaseHeldFolders();
