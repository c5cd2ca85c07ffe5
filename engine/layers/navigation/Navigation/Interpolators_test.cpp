#include "Navigation/Interpolators.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vec3 = Foundation::Vector3<double>;

TEST(FlightInterpolators, SineAndJumpFollowTheirCurves)
{
    double value = 0;
    auto sine = Animation::SinInterpolator<double>::create(1, 0, 1, value);
    sine->apply(0.5);
    EXPECT_NEAR(value, 0.7071067811865476, 1e-12);

    auto jump = Animation::JumpInterpolator<double>::create(1, 10, 10, 5, value);
    EXPECT_EQ(value, 10);  // the start value goes in at once
    struct Case {
        double t, expected;
    };
    for (const Case& c : {Case{0, 10}, Case{0.5, 10 + 5 * std::sin(M_PI * std::sin(M_PI / 4))}, Case{1, 10}}) {
        jump->apply(c.t);
        EXPECT_NEAR(value, c.expected, 1e-9) << c.t;
    }
    EXPECT_NEAR(10 + 5 * std::sin(M_PI * std::sin(M_PI / 4)), 13.978, 1e-3);
    EXPECT_TRUE(jump->drives(&value));
    EXPECT_FALSE(sine->drives(&jump));
}

TEST(FlightInterpolators, SplinesRunAlongThePathAndLandOnTheLastPoint)
{
    Vec3 target;
    auto two = Animation::SplineInterpolator<Vec3>::create(1, {Vec3(0, 0, 0), Vec3(10, 20, 30)}, target, 4, false);
    two->apply(0.5);
    EXPECT_NEAR(target.x, 5, 1e-12);
    EXPECT_NEAR(target.y, 10, 1e-12);
    EXPECT_NEAR(target.z, 15, 1e-12);
    EXPECT_EQ(two->order(), 2);

    auto one = Animation::SplineInterpolator<Vec3>::create(1, {Vec3(1, 2, 3)}, target, 4, true);
    for (double t : {0.0, 0.3, 1.0}) {
        one->apply(t);
        EXPECT_EQ(target, Vec3(1, 2, 3)) << t;
    }

    auto three = Animation::SplineInterpolator<Vec3>::create(1, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0)},
                                                            target, 4, false);
    EXPECT_EQ(target, Vec3(0, 0, 0));  // the first point at once
    three->apply(1e-8);                // below the threshold: nothing written
    EXPECT_EQ(target, Vec3(0, 0, 0));
    three->apply(0.5);
    EXPECT_EQ(three->order(), 3);
    // A quadratic B-spline over three points at half its length.
    EXPECT_NEAR(target.x, 0.75, 1e-12);
    EXPECT_NEAR(target.y, 0.25, 1e-12);
    three->apply(1);
    EXPECT_EQ(target, Vec3(1, 1, 0));

    // Eased: slow at both ends, the middle at the middle.
    auto eased = Animation::SplineInterpolator<Vec3>::create(1, {Vec3(0, 0, 0), Vec3(8, 0, 0)}, target, 4, true);
    eased->apply(0.25);
    EXPECT_NEAR(target.x, 8 * 0.0625, 1e-12);
    eased->apply(0.5);
    EXPECT_NEAR(target.x, 4, 1e-12);
}

} // namespace
