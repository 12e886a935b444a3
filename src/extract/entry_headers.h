// The library's header records of the entry last read, in both its layouts: the
// worker's own, lent to the list pass and the writer.
#pragma once

#include "core/extraction_library.h"

struct EntryHeaders {
    RARHeaderData Header;
    RARHeaderDataEx HeaderEx;
};
