/*
 * Digests a stream of bytes by folding it, 64 bytes at a time, into eight running words. Starting
 * sets those words and settles the engine; updates compress full blocks and keep the remainder in
 * Pending; finishing feeds the padding through the same update, then writes the words out. Length
 * counts the bytes fed so far, and its remainder by 64 is how much of Pending is in use. A
 * digest's state lies in its own Sha256; what digests share is the constants and the remembered
 * engine.
 */
#include "core/sha256.h"

#include <atomic>
#include <cstring>

#include "core/sha256_blocks.h"

// The header's extern declaration gives this const table external linkage, so the extensions' code
// can link to it.
const std::uint32_t Sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// What fastestSha256Engine found, 1 + the engine; 0 until it has looked. Two threads
// that look at once find the same.
std::atomic<int> FastestEngine{0};

// n must be 1 to 31: a shift by 32 is undefined.
std::uint32_t rotate(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void compress(std::uint32_t* words, const unsigned char* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    }
    // Each later word mixes four earlier ones, the nearest two back, so they must be made in
    // rising order.
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Eight named words rather than an array shifted each round: the compiler keeps
    // them in registers, and the check of a large archive runs several times faster.
    std::uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
    std::uint32_t e = words[4], f = words[5], g = words[6], h = words[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t s1 = rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25);
        std::uint32_t choice = (e & f) ^ (~e & g);
        std::uint32_t t1 = h + s1 + choice + Sha256RoundConstants[i] + w[i];
        std::uint32_t s0 = rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22);
        std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        // The words move down from h to a, so each is read before it is overwritten; e takes the
        // old d, and a comes last.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + s0 + majority;
    }
    // The block's result is added to the words it began with, which carries every earlier block
    // into the digest.
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
    words[4] += e;
    words[5] += f;
    words[6] += g;
    words[7] += h;
}

void compressBlocks(Sha256& sum, const unsigned char* blocks, std::size_t count) {
    if (sum.Engine == Sha256Engine::ShaExtensions) {
        compressWithShaExtensions(sum.Words, blocks, count);
        return;
    }
    for (; count > 0; --count, blocks += 64) {
        compress(sum.Words, blocks);
    }
}

} // namespace

Sha256Engine fastestSha256Engine() {
    // CPUID is asked once: under a hypervisor each question leaves the guest.
    int known = FastestEngine.load(std::memory_order_relaxed);
    if (known == 0) {
        known = 1 + static_cast<int>(processorHasShaExtensions() ? Sha256Engine::ShaExtensions
                                                                 : Sha256Engine::Portable);
        // Relaxed order is enough: the number stands alone and announces no other data.
        FastestEngine.store(known, std::memory_order_relaxed);
    }
    return static_cast<Sha256Engine>(known - 1);
}

void startSha256(Sha256& sum, Sha256Engine engine) {
    static const std::uint32_t Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(sum.Words, Initial, sizeof Initial);
    sum.Length = 0;
    // Asking for the extensions is checked against the processor here, so compressBlocks can go by
    // Engine alone.
    sum.Engine = engine == Sha256Engine::ShaExtensions &&
                         fastestSha256Engine() == Sha256Engine::ShaExtensions
                     ? Sha256Engine::ShaExtensions
                     : Sha256Engine::Portable;
}

void updateSha256(Sha256& sum, const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Taken before Length grows, while it still tells what Pending holds.
    std::size_t pending = static_cast<std::size_t>(sum.Length % 64);
    sum.Length += size;
    if (pending > 0) {
        // With 60 bytes pending and 100 new ones, 4 complete the block, 64 are compressed straight
        // from data and 32 are left pending.
        std::size_t take = size < 64 - pending ? size : 64 - pending;
        std::memcpy(sum.Pending + pending, bytes, take);
        bytes += take;
        size -= take;
        if (pending + take < 64) {
            return;
        }
        compressBlocks(sum, sum.Pending, 1);
    }
    std::size_t blocks = size / 64;
    compressBlocks(sum, bytes, blocks);
    bytes += blocks * 64;
    size -= blocks * 64;
    std::memcpy(sum.Pending, bytes, size);
}

void finishSha256(Sha256& sum, unsigned char* digest) {
    // Taken before the padding goes through updateSha256, which adds to Length.
    std::uint64_t bits = sum.Length * 8;
    unsigned char tail[72] = {0x80};
    std::size_t pending = static_cast<std::size_t>(sum.Length % 64);
    // The padding brings the total to 8 bytes short of a full block, leaving room for the bit
    // count. With 3 pending it is 53 bytes (3 + 53 + 8 = 64); with 60 it is 60, running into a
    // second block (128). The longest, 64 at 56 pending, fills tail's 72 bytes with the count.
    std::size_t padding = pending < 56 ? 56 - pending : 120 - pending;
    for (int i = 0; i < 8; ++i) {
        tail[padding + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }
    updateSha256(sum, tail, padding + 8);
    for (int i = 0; i < 8; ++i) {
        // Highest byte first, whatever the processor's own byte order.
        for (int k = 0; k < 4; ++k) {
            digest[4 * i + k] = static_cast<unsigned char>(sum.Words[i] >> (24 - 8 * k));
        }
    }
}

void sha256Of(const void* data, std::size_t size, unsigned char* digest) {
    Sha256 sum;
    startSha256(sum);
    updateSha256(sum, data, size);
    finishSha256(sum, digest);
}
