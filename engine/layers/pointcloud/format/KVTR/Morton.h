#pragma once

// The portable Morton de-interleave, inline for the loops that decode a
// position per point (a call per point costs about as much as the shifts).

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KVTR {

// Every third bit of x, from bit 0, packed into the low 22 bits.
inline uint64_t compactEveryThird(uint64_t x)
{
    const uint64_t top = (x >> 63) & 1;
    x &= 0x1249249249249249ull;
    x = (x ^ (x >> 2)) & 0x10c30c30c30c30c3ull;
    x = (x ^ (x >> 4)) & 0x100f00f00f00f00full;
    x = (x ^ (x >> 8)) & 0x001f0000ff0000ffull;
    x = (x ^ (x >> 16)) & 0x001f00000000ffffull;
    x = (x ^ (x >> 32)) & 0x00000000001fffffull;
    return x | (top << 21);
}

// Every third bit of a 96-bit Morton code (two words: bits 0..63, 64..95)
// for each coordinate.
inline void mortonDecode96(uint64_t low, uint64_t high, uint64_t out[3])
{
    // Code bit g of coordinate g % 3, bit g / 3; the high word starts at
    // code bit 64, which belongs to coordinate 1 (64 % 3), bit 21.
    const uint64_t c0 = compactEveryThird(low), c1 = compactEveryThird(low >> 1), c2 = compactEveryThird(low >> 2);
    const uint64_t h0 = compactEveryThird(high), h1 = compactEveryThird(high >> 1), h2 = compactEveryThird(high >> 2);
    out[0] = (c0 | (h2 << 22)) & 0xFFFFFFFFull;
    out[1] = (c1 | (h0 << 21)) & 0xFFFFFFFFull;
    out[2] = (c2 | (h1 << 21)) & 0xFFFFFFFFull;
}

#if defined(__SSE2__)
// Every third bit of each 32-bit lane, from bit 0, packed into its low 11.
inline __m128i compactEveryThirdLanes(__m128i x)
{
    x = _mm_and_si128(x, _mm_set1_epi32(0x49249249));
    x = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi32(x, 2)), _mm_set1_epi32(int(0xc30c30c3u)));
    x = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi32(x, 4)), _mm_set1_epi32(0x0f00f00f));
    x = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi32(x, 8)), _mm_set1_epi32(int(0xff0000ffu)));
    return _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi32(x, 16)), _mm_set1_epi32(0x7ff));
}

// The coordinates of a 96-bit Morton code (high: bits 64..95) in lanes
// 0..2, lane 3 zero; as mortonDecode96. Word k of the code, shifted right by
// r, holds from its bit 0 every third bit of coordinate (32k + r) % 3, from
// that coordinate's bit (32k + r) / 3 on.
inline __m128i mortonLanes96(uint64_t low, uint64_t high)
{
    const __m128i words = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    // Row r, lane k: word k shifted by r, compacted.
    const __m128i c0 = compactEveryThirdLanes(words);
    const __m128i c1 = compactEveryThirdLanes(_mm_srli_epi32(words, 1));
    const __m128i c2 = compactEveryThirdLanes(_mm_srli_epi32(words, 2));
    // Column k: word k's three rows.
    const __m128i zero = _mm_setzero_si128();
    const __m128i t0 = _mm_unpacklo_epi32(c0, c1), t1 = _mm_unpacklo_epi32(c2, zero);
    const __m128i t2 = _mm_unpackhi_epi32(c0, c1), t3 = _mm_unpackhi_epi32(c2, zero);
    const __m128i word0 = _mm_unpacklo_epi64(t0, t1);   // x, y, z from bit 0
    // Word 1: x and y from bit 11, z from bit 10.
    __m128i word1 = _mm_shuffle_epi32(_mm_unpackhi_epi64(t0, t1), _MM_SHUFFLE(3, 0, 2, 1));
    word1 = _mm_slli_epi32(word1, 10);
    word1 = _mm_add_epi32(word1, _mm_and_si128(word1, _mm_setr_epi32(-1, -1, 0, 0)));
    // Word 2: x from bit 22, y and z from bit 21.
    __m128i word2 = _mm_shuffle_epi32(_mm_unpacklo_epi64(t2, t3), _MM_SHUFFLE(3, 1, 0, 2));
    word2 = _mm_slli_epi32(word2, 21);
    word2 = _mm_add_epi32(word2, _mm_and_si128(word2, _mm_setr_epi32(-1, 0, 0, 0)));
    return _mm_or_si128(word0, _mm_or_si128(word1, word2));
}
#endif

// The coordinates of the 96-bit Morton codes of points in Morton order, one
// after the other: the bits above the code's low 32 (which runs of such
// points share) are de-interleaved once per run, the low 32 every point.
// The coordinates are the same as mortonDecode96's for any order.
struct MortonRun {
    uint64_t upperLow = 0, upperHigh = ~uint64_t(0);   // no code's high word
#if defined(__SSE2__)
    __m128i upper = _mm_setzero_si128();   // x, y, z, 0

    // The coordinates in lanes 0..2 (lane 3 zero); high: the code's bits
    // 64..95 (the bits above are zero). The low word's bits are coordinate
    // a's from bit a, every third: bits 0..10 of x and y, 0..9 of z.
    __m128i lanes(uint64_t low, uint64_t high)
    {
        if ((low >> 32) != upperLow || high != upperHigh)
            return startRun(low, high);
        const __m128i v = _mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(low)));
        const __m128i x =
            compactEveryThirdLanes(_mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_epi32(v, 1)), _mm_srli_epi32(v, 2)));
        return _mm_or_si128(x, upper);
    }

    // Out of line: the loops around lanes stay small where runs are long.
    __attribute__((noinline)) __m128i startRun(uint64_t low, uint64_t high)
    {
        upperLow = low >> 32;
        upperHigh = high;
        const __m128i all = mortonLanes96(low, high);
        upper = _mm_and_si128(all, _mm_setr_epi32(~0x7ff, ~0x7ff, ~0x3ff, 0));
        return all;
    }

    void decode(uint64_t low, uint64_t high, uint32_t xyz[3])
    {
        const __m128i x = lanes(low, high);
        xyz[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
        xyz[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 1)));
        xyz[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 2)));
    }
#else
    uint32_t upper[3] = {0, 0, 0};

    void decode(uint64_t low, uint64_t high, uint32_t xyz[3])
    {
        if ((low >> 32) != upperLow || high != upperHigh) {
            upperLow = low >> 32;
            upperHigh = high;
            uint64_t wide[3];
            mortonDecode96(low & 0xFFFFFFFF00000000ull, high, wide);
            for (int a = 0; a < 3; ++a)
                upper[a] = static_cast<uint32_t>(wide[a]);
        }
        const uint64_t w = low & 0xFFFFFFFFull;
        xyz[0] = upper[0] | static_cast<uint32_t>(compactEveryThird(w));
        xyz[1] = upper[1] | static_cast<uint32_t>(compactEveryThird(w >> 1));
        xyz[2] = upper[2] | static_cast<uint32_t>(compactEveryThird(w >> 2));
    }
#endif
};

// Whether mortonDecode3 uses the processor's bit-extract instruction
// (where it has it and runs it fast): the loops that inline the portable
// de-interleave call mortonDecode3 instead then.
bool mortonByBitExtract();

} // namespace KVTR
