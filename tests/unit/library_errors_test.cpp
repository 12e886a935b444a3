#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/library_errors.h"

namespace {

// Each code the library publishes has words of its own; any other code is an unknown error,
// as the library's own 21 is.
TEST(LibraryErrorsTest, EachPublishedCodeHasItsOwnWords) {
    const std::string unknown = libraryErrorWords(21);
    std::set<std::string> seen;
    for (int code = 10; code <= 25; ++code) {
        SCOPED_TRACE(code);
        std::string words = libraryErrorWords(code);
        EXPECT_TRUE(seen.insert(words).second) << words;
        EXPECT_EQ(words == unknown, code == 21);
    }
    for (int code : {-1, 0, 1, 9, 26, 1000}) {
        EXPECT_EQ(libraryErrorWords(code), unknown);
    }
    EXPECT_EQ(std::string(libraryErrorWords(13)), "the archive is damaged or not a RAR archive");
}

} // namespace
