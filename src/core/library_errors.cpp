/*
 * Turns an error code into fixed words by searching one table from the top. The strings are
 * constants that the caller must not free.
 */
#include "core/library_errors.h"

namespace {

struct LibraryError {
    int Code;
    const char* Words;
};

// As the library's dll.hpp numbers them (ERAR_NO_MEMORY to ERAR_LARGE_DICT).
const LibraryError Errors[] = {
    {10, "the end of the archive"},
    {11, "no memory"},
    {12, "damaged data (a CRC that does not match)"},
    {13, "the archive is damaged or not a RAR archive"},
    {14, "an archive format the library does not know"},
    {15, "the archive cannot be opened"},
    {16, "a file cannot be created"},
    {17, "a file cannot be closed"},
    {18, "the archive cannot be read"},
    {19, "a file cannot be written"},
    {20, "a buffer too small"},
    {21, "an unknown error"},
    {22, "a password is needed"},
    {23, "a reference to a file that cannot be read"},
    {24, "a wrong password"},
    {25, "a dictionary too large"},
};

} // namespace

// A null pointer is never returned: a code outside 10 to 25, 0 included, falls through the loop
// and gets the same words as code 21.
const char* libraryErrorWords(int code) {
    for (const LibraryError& error : Errors) {
        if (error.Code == code) {
            return error.Words;
        }
    }
    return "an unknown error";
}
