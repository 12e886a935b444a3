// The archive as the UnRAR library sees it: listed, then tested entry by entry,
// so that a package is sealed only over an archive the program can extract.
#pragma once

#include <cstdint>
#include <string>

// 1 when every entry lists and tests clean to the archive's end; unpackedSize is
// then the sum of the entries' unpacked sizes. 0 with problem set otherwise.
// Without checkNames, names that would not land as they are pass, for the
// packages that test the program's own handling of them.
int testArchive(const std::string& path, std::uint64_t& unpackedSize, std::string& problem,
                bool checkNames);
