// The backup's removal: each copy in the backup's folders removed through a handle the
// run opened itself and checked, each folder through the handle that holds it. Anything
// there that is not where its name says (a link another user planted) stays, and so
// does the folder that holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/folder_transaction.h"

// Holds the backup folder named so (below the game folder) as the run's own: made new
// when making, else opened itself and checked. Its index, NoFolder when it cannot be had.
std::uint32_t holdBackupFolder(FolderTransaction& transaction, const char16_t* name,
                               std::size_t length, bool making);
// Removes the backup of the run tagged so, through the folders of it the transaction
// holds, or holds now; 1 when none of it is left.
int removeBackupOf(FolderTransaction& transaction, std::uint32_t tag);
