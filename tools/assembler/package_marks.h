// The byte patterns a package is recognised by: the library's signature, which
// the program searches for, and the RAR markers the library opens an archive at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Both marker forms the library recognises: RAR 1.5 to 4.x, and RAR 5.
extern const Bytes OldRarMarker;
extern const Bytes Rar5Marker;
// What both begin with: the library takes any of these as an archive's start.
extern const Bytes RarMarkerStart;

// The signature as the program's own matcher knows it, so that it is written once.
const Bytes& librarySignature();
std::string librarySignatureText();

// Number of bytes of mark matched after `byte`, given `matched` before it. Valid
// for marks whose first byte occurs nowhere else in them (both the signature and
// the RAR marker start), where a mismatch can only restart a match at that byte.
std::size_t advanceMarkMatch(const Bytes& mark, std::size_t matched, unsigned char byte);

// Offset of the first whole copy of needle in bytes[0, end), or -1.
long findBytes(const Bytes& bytes, const Bytes& needle, std::size_t end);
int startsWith(const Bytes& bytes, const Bytes& prefix);
int beginsWithRarMarker(const unsigned char* bytes, std::size_t size);
