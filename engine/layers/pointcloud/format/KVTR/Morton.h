#pragma once

// The portable Morton de-interleave, inline for the loops that decode a
// position per point (a call per point costs about as much as the shifts).

#include <cstdint>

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

// Whether mortonDecode3 uses the processor's bit-extract instruction
// (where it has it and runs it fast): the loops that inline the portable
// de-interleave call mortonDecode3 instead then.
bool mortonByBitExtract();

} // namespace KVTR
