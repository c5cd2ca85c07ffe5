#include "Foundation/FastMath.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace FastMath {

namespace {

std::array<SinCosEntry, 256> buildSinCos()
{
    std::array<SinCosEntry, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const double a = 2.0 * M_PI * i / 256.0;
        table[static_cast<size_t>(i)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return table;
}

std::array<float, 178> buildExp()
{
    std::array<float, 178> table{};
    table[0] = 0.0f;
    for (int i = 1; i <= 176; ++i)
        table[static_cast<size_t>(i)] = static_cast<float>(std::exp(static_cast<double>(i - 88)));
    table[177] = std::numeric_limits<float>::infinity();
    return table;
}

const std::array<SinCosEntry, 256> sinCosStorage = buildSinCos();
const std::array<float, 178> expStorage = buildExp();

} // namespace

const SinCosEntry* const sinCosTable = sinCosStorage.data();
const float* const expTable = expStorage.data();

const float kInfinity = std::numeric_limits<float>::infinity();
const float kNegativeInfinity = -std::numeric_limits<float>::infinity();
const float kMaxFloat = std::numeric_limits<float>::max();
const float kMinNormalFloat = std::numeric_limits<float>::min();

} // namespace FastMath

namespace {

inline uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline float floatOf(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Steps 2 and 3 of the inverse square root: the magic first guess and two
// Newton steps.
inline float inverseSqrtCore(float x)
{
    float y = floatOf(0x5F375A86u - (bitsOf(x) >> 1));
    y = (3.0f - y * x * y) * (y * 0.5f);
    y = (3.0f - y * x * y) * (y * 0.5f);
    return y;
}

} // namespace

void fastSinCos(float angle, float* cosine, float* sine)
{
    const float a = std::fabs(angle) * 40.743664f;
    uint32_t k;
    float f;
    if (a < 8388608.0f) {
        k = static_cast<uint32_t>(a);  // floor, a is not negative
        f = (a - static_cast<float>(k)) * 0.024543693f;
    } else if (std::isfinite(a)) {
        // Already integral; reduce before converting, since a float of 2^31 or
        // more has no integer to convert to. fmod is exact here.
        k = static_cast<uint32_t>(std::fmod(a, 256.0f));
        f = 0.0f;
    } else {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        *cosine = nan;
        *sine = nan;
        return;
    }
    const FastMath::SinCosEntry& t = FastMath::sinCosTable[k & 0xFFu];
    const float u = f * f;
    const float sf = f - f * u * (0.16666667f - u * 0.008333334f);
    const float cf = 1.0f - u * (0.5f - u * 0.041666668f);
    *cosine = cf * t.cos - sf * t.sin;
    const float s = sf * t.cos + cf * t.sin;
    *sine = angle < 0.0f ? -s : s;
}

float fastExp(float x)
{
    if (std::isnan(x))
        return x;
    // Clamp before truncating so that huge values never meet the int conversion.
    const float clamped = x < -200.0f ? -200.0f : (x > 200.0f ? 200.0f : x);
    const int n = static_cast<int>(clamped);
    int i = n + 88;
    if (i < 0)
        i = 0;
    if (i > 177)
        i = 177;
    if (i == 0)
        return 0.0f;
    if (i == 177)
        return FastMath::kInfinity;
    const float f = x - static_cast<float>(n);
    const float p = 1.0f + f + f * f * (0.5f + f * (0.16666667f + f * (0.041666668f + f * (0.008333334f + f * (0.0013888889f + f * (0.0001984127f + f * (0.000024801588f + f * 0.0000027557319f)))))));
    return FastMath::expTable[i] * p;
}

float fastLog(float x)
{
    const int32_t b = static_cast<int32_t>(bitsOf(x));
    if (b <= 0) {
        if ((bitsOf(x) & 0x7FFFFFFFu) == 0)
            return FastMath::kNegativeInfinity;
        return floatOf(0x7FFFFFFFu);
    }
    if (b >= 0x7F800000)
        return x;  // +infinity stays infinite, a NaN stays NaN
    const float m = floatOf((static_cast<uint32_t>(b) & 0x7FFFFFu) | 0x3F800000u);
    const int e = (b >> 23) - 127;
    const float t = (m - 1.0f) / (m + 1.0f);
    const float u = t * t;
    return 2.0f * t * (1.0f + u * (0.33333334f + u * (0.2f + u * (0.14285715f + u * (0.11111111f + u * (0.09090909f + u * 0.07692308f)))))) + static_cast<float>(e) * 0.6931472f;
}

float fastInverseSqrt(float x)
{
    if (!(x >= FastMath::kMinNormalFloat))
        return FastMath::kInfinity;
    return inverseSqrtCore(x);
}

float fastSqrt(float x)
{
    if (!(x >= FastMath::kMinNormalFloat))
        return 0.0f;
    return x * inverseSqrtCore(x);
}
