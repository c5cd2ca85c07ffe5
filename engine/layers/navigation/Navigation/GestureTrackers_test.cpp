#include "Navigation/GestureTrackers.h"

#include <gtest/gtest.h>

#include "Foundation/Clock.h"

namespace {

class GestureTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { saved = Foundation::Clock::startMilliseconds; Foundation::Clock::startMilliseconds = 1000; }
    void TearDown() override { Foundation::Clock::startMilliseconds = saved; }
    void at(int64_t ms) { Foundation::Clock::startMilliseconds = ms; }
    int64_t saved = 0;
};

// The release after a drag flings only inside the measuring window.
TEST_F(GestureTrackerTest, ReleaseFlingsOnlyInsideTheWindow)
{
    struct Case {
        int64_t releaseAfter;
        double expectedVx;
    };
    for (const Case& c : {Case{5, 0}, Case{100, 100}, Case{199, 10 / 0.199f}, Case{300, 0}}) {
        Map::PanInertia pan;
        at(1000);
        pan.drag(6, 0, 2);
        pan.drag(4, 2, 2);
        EXPECT_EQ(pan.position[0], 20);
        EXPECT_EQ(pan.lastStep[1], 4);
        at(1000 + c.releaseAfter);
        pan.release();
        EXPECT_NEAR(pan.velocity[0], c.expectedVx, 1e-3) << c.releaseAfter;
        EXPECT_FALSE(pan.tracking);
    }
}

TEST_F(GestureTrackerTest, FlingDeceleratesAndStopsRatherThanReverse)
{
    Map::PanInertia pan;
    pan.velocity[0] = 100;
    EXPECT_TRUE(pan.step(0.01, 1));  // 100 - 25
    EXPECT_NEAR(pan.position[0], 1, 1e-12);
    EXPECT_NEAR(pan.velocity[0], 75, 1e-9);
    // A step whose deceleration would reverse the motion faster than it went stops it.
    EXPECT_TRUE(pan.step(0.1, 1));
    EXPECT_EQ(pan.velocity[0], 0);
    EXPECT_FALSE(pan.step(0.01, 1));
    // A smaller reversal keeps going for a frame.
    Map::AngleInertia angle;
    angle.velocity = 100;
    angle.deceleration = 250;
    EXPECT_TRUE(angle.step(0.6, 1));
    EXPECT_NEAR(angle.velocity, -50, 1e-9);
}

TEST_F(GestureTrackerTest, ZoomEasesOntoTheSnapLevelInTheDirectionOfMotion)
{
    Map::ZoomMomentum zoom;
    zoom.value = 3;
    zoom.snapLevels = {1, 2, 4, 5, 8};
    at(1000);
    zoom.accumulate(0.5, 1);
    zoom.accumulate(0.5, 1);
    at(1500);  // window 0.5 s: velocity 2, provisional 6
    EXPECT_TRUE(zoom.release(false));
    EXPECT_EQ(zoom.target, 5);
    EXPECT_TRUE(zoom.step(0.5));
    EXPECT_NEAR(zoom.value, 4 + (5 - 4) * (1 - 0.125), 1e-6);
    EXPECT_FALSE(zoom.step(0.5));
    EXPECT_EQ(zoom.value, 5);

    // Without snap levels the value eases to 0.
    Map::ZoomMomentum plain;
    plain.value = 2;
    at(2000);
    plain.accumulate(1, 1);
    at(2100);
    EXPECT_TRUE(plain.release(true));
    EXPECT_EQ(plain.target, 0);
    EXPECT_FALSE(plain.step(1));
    EXPECT_EQ(plain.value, 0);
    // Small steps are ignored; a release without tracking does nothing.
    Map::ZoomMomentum idle;
    idle.accumulate(1e-6, 1);
    EXPECT_FALSE(idle.tracking);
    EXPECT_FALSE(idle.release(false));
}

} // namespace
