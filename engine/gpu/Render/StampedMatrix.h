#pragma once

// A matrix that carries a stamp of its value, so that what is made of it
// (a product uploaded for each mesh) can be checked against the stamp in
// place of the sixteen elements.

#include "Render/RenderMath.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Render {

// Whether two matrices hold the same bits, so that whatever is made of one
// is what would be made of the other.
inline __attribute__((always_inline)) bool sameMatrixBits(const Mat44<double>& a, const Mat44<double>& b)
{
#ifdef __SSE2__
    const auto* x = reinterpret_cast<const __m128i*>(a.m);
    const auto* y = reinterpret_cast<const __m128i*>(b.m);
    // Spelt out in two independent halves: each draw of a mesh asks it, and
    // the compiler leaves a loop here rolled.
    const auto same = [x, y](int k) { return _mm_cmpeq_epi32(_mm_loadu_si128(x + k), _mm_loadu_si128(y + k)); };
    const __m128i low = _mm_and_si128(_mm_and_si128(same(0), same(1)), _mm_and_si128(same(2), same(3)));
    const __m128i high = _mm_and_si128(_mm_and_si128(same(4), same(5)), _mm_and_si128(same(6), same(7)));
    return _mm_movemask_epi8(_mm_and_si128(low, high)) == 0xFFFF;
#else
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
#endif
}

// A stamp never handed out before in the process, never 0; thread-safe.
uint64_t newMatrixStamp();

// The stamp stays while the value set is the same and is renewed whenever
// it changes: two stamped matrices with one stamp hold the same value.
class StampedMatrix {
public:
    StampedMatrix() : stamp_(newMatrixStamp()) {}
    const Mat44<double>& matrix() const { return matrix_; }
    uint64_t stamp() const { return stamp_; }
    void set(const Mat44<double>& m)
    {
        if (sameMatrixBits(m, matrix_))
            return;
        matrix_ = m;
        stamp_ = newMatrixStamp();
    }

private:
    Mat44<double> matrix_;
    uint64_t stamp_;
};

} // namespace Render
