// The access list of the folders the program makes for itself, apart from the
// folder's making so that it can be read back where a file system keeps none.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace platform {

// A self-relative descriptor whose access list, protected from inherited entries,
// grants full access (to the folder and all made in it) to those of access alone;
// release it with LocalFree. Null when it cannot be made.
PSECURITY_DESCRIPTOR makePrivateFolderDescriptor(FolderAccess access);

} // namespace platform
