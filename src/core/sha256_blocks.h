// The two ways SHA-256's blocks are compressed: the portable code, and the x86
// processor's SHA extensions where it has them. sha256.cpp chooses between them;
// the digest is the same whichever runs.
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint32_t Sha256RoundConstants[64];

// Whether this processor has the SHA extensions and the SSE4.1 beside them that
// compressWithShaExtensions uses (CPUID); false on any other processor.
bool processorHasShaExtensions();
// Compresses count blocks of 64 bytes into words; only where
// processorHasShaExtensions() says so.
void compressWithShaExtensions(std::uint32_t* words, const unsigned char* blocks,
                               std::size_t count);
