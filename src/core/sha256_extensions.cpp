// SHA-256's compression on the processor's SHA extensions: four to five times the
// portable code's speed, so a large archive's check costs what reading it costs.
// Only this file's one function is compiled for those instructions; the program
// still runs on any i686, which the CPUID test keeps from reaching it.
#include "core/sha256_blocks.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

// CPUID leaf 1, ECX: SSSE3 and SSE4.1; leaf 7 (subleaf 0), EBX: SHA.
constexpr unsigned Ssse3Bit = 1u << 9;
constexpr unsigned Sse41Bit = 1u << 19;
constexpr unsigned ShaBit = 1u << 29;

} // namespace

bool processorHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (Ssse3Bit | Sse41Bit)) != (Ssse3Bit | Sse41Bit)) {
        return false;
    }
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & ShaBit) != 0;
}

// A 32-bit Windows thread's stack is only 4-byte aligned; the vectors this spills
// need 16.
#if defined(__i386__)
#define SHA_EXTENSIONS_ENTRY __attribute__((target("sha,sse4.1"), force_align_arg_pointer))
#else
#define SHA_EXTENSIONS_ENTRY __attribute__((target("sha,sse4.1")))
#endif

SHA_EXTENSIONS_ENTRY void
compressWithShaExtensions(std::uint32_t* words, const unsigned char* blocks, std::size_t count) {
    // The message words are big-endian; the instructions take them in lanes.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as ABEF and CDGH.
    __m128i cdab =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0xB1);
    __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        // The schedule's last sixteen words, four to a vector, reused in turn.
        __m128i schedule[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i& current = schedule[group & 3];
            if (group < 4) {
                current = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)),
                    byteOrder);
            }
            __m128i message =
                _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                           Sha256RoundConstants + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            if (group >= 3 && group < 15) {
                __m128i& next = schedule[(group + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, schedule[(group + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
            if (group >= 1 && group < 13) {
                __m128i& previous = schedule[(group + 3) & 3];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool processorHasShaExtensions() {
    return false;
}

void compressWithShaExtensions(std::uint32_t*, const unsigned char*, std::size_t) {}

#endif
