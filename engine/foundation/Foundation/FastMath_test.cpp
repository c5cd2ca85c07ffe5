#include "Foundation/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = 3.14159265358979f;

TEST(FastMath, TablesHoldTheirSpecifiedValues)
{
    EXPECT_FLOAT_EQ(FastMath::sinCosTable[0].cos, 1.0f);
    EXPECT_FLOAT_EQ(FastMath::sinCosTable[0].sin, 0.0f);
    EXPECT_NEAR(FastMath::sinCosTable[64].cos, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(FastMath::sinCosTable[64].sin, 1.0f);
    EXPECT_NEAR(FastMath::sinCosTable[255].sin, std::sin(2.0 * M_PI * 255 / 256), 1e-7);
    EXPECT_EQ(FastMath::expTable[0], 0.0f);
    EXPECT_FLOAT_EQ(FastMath::expTable[88], 1.0f);
    EXPECT_FLOAT_EQ(FastMath::expTable[89], std::exp(1.0f));
    EXPECT_FLOAT_EQ(FastMath::expTable[176], std::exp(88.0f));
    EXPECT_EQ(FastMath::expTable[177], kInf);
    EXPECT_EQ(FastMath::kMaxFloat, 3.4028235e38f);
    EXPECT_EQ(FastMath::kMinNormalFloat, 1.1754944e-38f);
    EXPECT_EQ(FastMath::kNegativeInfinity, -kInf);
}

TEST(FastMath, SinCosAtQuarterTurns)
{
    struct Case {
        float angle, cos, sin;
    } cases[] = {
        {0.0f, 1.0f, 0.0f},
        {kPi / 2, 0.0f, 1.0f},
        {-kPi / 2, 0.0f, -1.0f},
        {kPi, -1.0f, 0.0f},
        {-kPi, -1.0f, 0.0f},
        {3 * kPi / 2, 0.0f, -1.0f},
        {2 * kPi, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float co = 9, si = 9;
        fastSinCos(c.angle, &co, &si);
        EXPECT_NEAR(co, c.cos, 2e-6f) << c.angle;
        EXPECT_NEAR(si, c.sin, 2e-6f) << c.angle;
    }
    float co, si;
    fastSinCos(0.0f, &co, &si);
    EXPECT_EQ(co, 1.0f);
    EXPECT_EQ(si, 0.0f);
}

TEST(FastMath, SinCosFollowsTheLibraryOverManyTurns)
{
    double worst = 0;
    for (int i = -200000; i <= 200000; ++i) {
        const float a = static_cast<float>(i) * 0.00031f;  // about +-62 rad
        float co, si;
        fastSinCos(a, &co, &si);
        worst = std::max(worst, std::fabs(co - std::cos(static_cast<double>(a))));
        worst = std::max(worst, std::fabs(si - std::sin(static_cast<double>(a))));
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(FastMath, SinCosOfHugeOrNonFiniteAnglesIsDefined)
{
    // Past 2^31 scaled units the table index comes from an exact reduction,
    // not from an out-of-range conversion.
    for (float a : {1e9f, -1e9f, 5e36f, -5e36f}) {
        float co, si;
        fastSinCos(a, &co, &si);
        EXPECT_LE(std::fabs(co), 1.0001f) << a;
        EXPECT_LE(std::fabs(si), 1.0001f) << a;
        EXPECT_NEAR(co * co + si * si, 1.0f, 1e-4f) << a;
    }
    // Angles whose scaled magnitude overflows count as infinite.
    for (float a : {kInf, -kInf, std::numeric_limits<float>::quiet_NaN(), 3e38f}) {
        float co, si;
        fastSinCos(a, &co, &si);
        EXPECT_TRUE(std::isnan(co));
        EXPECT_TRUE(std::isnan(si));
    }
}

TEST(FastMath, ExpEdgesAndAccuracy)
{
    EXPECT_EQ(fastExp(0.0f), 1.0f);
    EXPECT_EQ(fastExp(-100.0f), 0.0f);
    EXPECT_EQ(fastExp(-88.0f), 0.0f);
    EXPECT_EQ(fastExp(100.0f), kInf);
    EXPECT_EQ(fastExp(89.0f), kInf);
    EXPECT_EQ(fastExp(-kInf), 0.0f);
    EXPECT_EQ(fastExp(kInf), kInf);
    EXPECT_EQ(fastExp(1e30f), kInf);
    EXPECT_EQ(fastExp(-1e30f), 0.0f);
    EXPECT_TRUE(std::isnan(fastExp(std::numeric_limits<float>::quiet_NaN())));
    double worst = 0;
    for (int i = -87000; i <= 88000; ++i) {
        const float x = static_cast<float>(i) * 0.001f;
        const double ref = std::exp(static_cast<double>(x));
        worst = std::max(worst, std::fabs(fastExp(x) - ref) / ref);
    }
    EXPECT_LT(worst, 2e-6);
}

TEST(FastMath, LogEdgesAndAccuracy)
{
    EXPECT_EQ(fastLog(1.0f), 0.0f);
    EXPECT_EQ(fastLog(0.0f), -kInf);
    EXPECT_EQ(fastLog(-0.0f), -kInf);
    EXPECT_EQ(bits(fastLog(-1.0f)), 0x7FFFFFFFu);
    EXPECT_EQ(bits(fastLog(-kInf)), 0x7FFFFFFFu);
    EXPECT_EQ(fastLog(kInf), kInf);
    EXPECT_TRUE(std::isnan(fastLog(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_NEAR(fastLog(2.718281828f), 1.0f, 1e-6f);
    double worst = 0;
    for (float x = 1e-30f; x < 1e30f; x *= 1.01f)
        worst = std::max(worst, std::fabs(fastLog(x) - std::log(static_cast<double>(x))));
    EXPECT_LT(worst, 1e-4);
}

TEST(FastMath, SquareRoots)
{
    EXPECT_EQ(fastInverseSqrt(0.0f), kInf);
    EXPECT_EQ(fastInverseSqrt(-4.0f), kInf);
    EXPECT_EQ(fastInverseSqrt(1e-40f), kInf);  // denormal
    EXPECT_EQ(fastInverseSqrt(std::numeric_limits<float>::quiet_NaN()), kInf);
    EXPECT_EQ(fastSqrt(0.0f), 0.0f);
    EXPECT_EQ(fastSqrt(-4.0f), 0.0f);
    EXPECT_EQ(fastSqrt(1e-40f), 0.0f);
    // Two Newton steps from the bit-trick guess leave about 1e-5 of relative
    // error (some 70 units in the last place at 2).
    EXPECT_NEAR(fastSqrt(4.0f), 2.0f, 2e-5f);
    EXPECT_NEAR(fastInverseSqrt(4.0f), 0.5f, 5e-6f);
    double worst = 0;
    for (float x = 1.2e-38f; x < 3e38f; x *= 1.03f) {
        worst = std::max(worst, std::fabs(fastInverseSqrt(x) * std::sqrt(static_cast<double>(x)) - 1.0));
        worst = std::max(worst, std::fabs(fastSqrt(x) / std::sqrt(static_cast<double>(x)) - 1.0));
    }
    EXPECT_LT(worst, 1e-5);
}

} // namespace
