// A code signature on a package: the PE certificate table that a signing tool
// (osslsigncode) appends after the archive, where it lies, and whether the
// Authenticode digest it carries is the digest of this file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CodeSignature {
    // Whether the security directory names a certificate table.
    int Present;
    std::uint64_t TableOffset;
    std::uint64_t TableSize;
    // The PKCS#7 SignedData, exactly the DER bytes the table's entry holds.
    std::vector<unsigned char> Pkcs7;
    // "sha256", "sha1", or the algorithm's dotted number when it is neither.
    std::string DigestAlgorithm;
    int DigestMatches;
    // Why the table could not be read, when it could not; empty otherwise.
    std::string Problem;
    // What is wrong with where the table lies or how it is framed, one line
    // each: bytes no signature covers, or fields that disagree.
    std::vector<std::string> PlacementProblems;
};

// Reads the program's PE headers and, when a table is named, the table and the
// file's digest. Gives 0 only when the file cannot be read.
int readCodeSignature(std::FILE* file, std::uint64_t fileSize, CodeSignature& signature);
