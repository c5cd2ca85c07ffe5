#pragma once

// Single-precision approximations for code where speed matters more than the
// last bits: a 256-entry sine/cosine table with short polynomials, a table of
// whole powers of e, a series logarithm and the bit-trick inverse square root.

// Both outputs are NaN for a NaN or infinite angle, and for one so large
// (beyond about 8e36) that its scaled value overflows.
void fastSinCos(float angle, float* cosine, float* sine);
// 0 for x <= -88 (and for x = -inf), +infinity from x >= 89; NaN stays NaN.
float fastExp(float x);
// -infinity for +-0; the NaN 0x7FFFFFFF for negative input; +infinity and
// NaN are returned as they are.
float fastLog(float x);
// +infinity for zero, denormals, negatives and NaN.
float fastInverseSqrt(float x);
// 0 for zero, denormals, negatives and NaN.
float fastSqrt(float x);

namespace FastMath {

// Read-only tables and limits, built when the library loads.
struct SinCosEntry {
    float cos;
    float sin;
};
extern const SinCosEntry* const sinCosTable;  // 256 entries
extern const float* const expTable;            // 178 entries

extern const float kInfinity;
extern const float kNegativeInfinity;
extern const float kMaxFloat;
extern const float kMinNormalFloat;

} // namespace FastMath
