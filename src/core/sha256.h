// SHA-256 (FIPS 180-4), fed in pieces: a digest continued over the pieces of a
// buffer equals the digest of the whole. Used for what must be the very bytes a
// run checked or wrote (the package's regions, the journal), where a CRC would
// catch damage but not a file made to match it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t Sha256DigestSize = 32;

// Which code compresses the blocks: the digest is the same with either.
enum class Sha256Engine : unsigned char {
    Portable,
    // The processor's SHA extensions, where it has them.
    ShaExtensions,
};

// The processor's SHA extensions where it has them, else the portable code.
Sha256Engine fastestSha256Engine();

struct Sha256 {
    std::uint32_t Words[8];
    std::uint64_t Length;
    unsigned char Pending[64];
    Sha256Engine Engine;
};

// Starts a digest on engine; the extensions are asked for in vain where the
// processor lacks them, and the portable code runs instead.
void startSha256(Sha256& sum, Sha256Engine engine = fastestSha256Engine());
void updateSha256(Sha256& sum, const void* data, std::size_t size);
// Writes the digest; sum must be started again before further use.
void finishSha256(Sha256& sum, unsigned char* digest);
// The digest of one buffer.
void sha256Of(const void* data, std::size_t size, unsigned char* digest);
