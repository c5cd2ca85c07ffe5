#include "LayerBase/Rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Foundation::Matrix4;
using Foundation::Quaternion;
using Foundation::Vector3;
constexpr double kPi = 3.141592653589793;

TEST(Rotation, NormalizeReportsLengthAndLeavesZeroAlone)
{
    Vector3<double> dst{7, 7, 7};
    EXPECT_EQ(Foundation::normalizeVector({0, 0, 0}, dst), 0);
    EXPECT_EQ(dst, (Vector3<double>{7, 7, 7}));
    EXPECT_EQ(Foundation::normalizeVector({0, 3, 4}, dst), 5);
    EXPECT_DOUBLE_EQ(dst.y, 0.6);
}

TEST(Rotation, Quaternions)
{
    const auto zero = Quaternion<double>::fromAxisAngle({0, 0, 0}, 1.0);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.z, 0);
    EXPECT_DOUBLE_EQ(zero.w, std::cos(0.5));

    // A quarter turn about z, built both ways, turns x onto y.
    const auto q = Quaternion<double>::fromAxisAngle({0, 0, 5}, kPi / 2);
    const auto e = Quaternion<double>::fromEulerAngles(0, 0, kPi / 2);
    EXPECT_NEAR(q.z, e.z, 1e-12);
    EXPECT_NEAR(q.w, e.w, 1e-12);
    const Vector3<double> r = q.rotate({1, 0, 0});
    EXPECT_NEAR(r.x, 0, 1e-12);
    EXPECT_NEAR(r.y, 1, 1e-12);
    double m[16];
    Matrix4<double>::fromQuaternion(m, q);
    EXPECT_NEAR(m[1], 1, 1e-12) << "column 0 is the image of x";
    EXPECT_NEAR(m[4], -1, 1e-12);
    EXPECT_EQ(m[15], 1);

    Quaternion<double> nearUnit{0, 0, 0, 1.000004};
    Quaternion<double>::normalize(nearUnit);
    EXPECT_EQ(nearUnit.w, 1.000004) << "within 1e-5 of unit length: unchanged";
    Quaternion<double> two{0, 0, 0, 2};
    Quaternion<double>::normalize(two);
    EXPECT_EQ(two.w, 1);
}

TEST(Rotation, MultiplyByIdentityAndInPlace)
{
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = static_cast<float>(i * 3 - 7);
    float out[16];
    Matrix4<float>::multiply(id, out, a);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], a[i]);
    Matrix4<float>::multiply(a, out, id);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], a[i]);
    // Translation by (1, 2, 3) applied twice in place.
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    Matrix4<float>::multiply(t, t, t);
    EXPECT_EQ(t[12], 2);
    EXPECT_EQ(t[14], 6);
}

TEST(Rotation, HeadingPitchOfADirectionLookingDown)
{
    Vector3<double> hp;
    Foundation::headingPitch({0, 0, -1}, {0, 0, 1}, hp);
    EXPECT_NEAR(hp.y, 0, 1e-12) << "looking straight down: pitch 0";
    Foundation::headingPitch({0, 1, 0}, {0, 0, 1}, hp);
    EXPECT_NEAR(hp.y, kPi / 2, 1e-12) << "horizontal: pitch a quarter turn";
    EXPECT_EQ(hp.z, 0);
}

} // namespace
