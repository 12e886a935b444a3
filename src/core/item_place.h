// Whether a file or folder is where its name says: another user who can write a
// folder the program writes into can plant a link (a junction, a symbolic link, a
// mount point) there, and every write through it would land in the folder it
// names. An item is in place when, opened itself, it is no reparse point, it is on
// the reference folder's volume, and its final path is the reference folder's
// followed by its name.
#pragma once

#include <cstddef>

#include "platform/platform.h"

enum class Place {
    // There and in place; the handle holds it (not to be renamed or deleted) until closed.
    Inside,
    // Nothing by that name.
    Missing,
    // A link, or a final path other than its name's, or one that cannot be asked.
    Elsewhere,
};

// The folder that names are checked below, with its volume and final path.
struct ItemReference {
    platform::Handle Handle;
    platform::ItemWhereabouts Where;
};

// 1 when finalPath is the reference's final path followed by name (nameLength units,
// backslashes between its components), letters compared without regard to case.
int namedBelow(const platform::ItemWhereabouts& reference, const char16_t* name,
               std::size_t nameLength, const char16_t* finalPath);
// Opens and holds folder as a reference; 0 when it cannot be opened or asked.
int openReference(const char16_t* folder, ItemReference& reference);
// Opens the item at path itself, and checks it against reference's final path and
// name (its path below the reference, nameLength units, backslashes between its
// components). Inside leaves *held open; the other outcomes close it.
Place openInPlace(const char16_t* path, const ItemReference& reference, const char16_t* name,
                  std::size_t nameLength, platform::Handle* held);
