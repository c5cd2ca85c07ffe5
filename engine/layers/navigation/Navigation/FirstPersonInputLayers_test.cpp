#include "Navigation/FirstPersonInputLayers.h"

#include <cmath>

#include "Foundation/Camera.h"
#include "NavigationTest/InputLayerTesting.h"

namespace {

using Map::Vec3;

void expectVector(const Vec3& v, const Vec3& expected, double tolerance = 1e-12)
{
    EXPECT_NEAR(v.x, expected.x, tolerance);
    EXPECT_NEAR(v.y, expected.y, tolerance);
    EXPECT_NEAR(v.z, expected.z, tolerance);
}

class FPSInputTest : public NavigationTesting::InputLayerTest<Input::FPSInputLayer> {};
class FPP3DInputTest : public NavigationTesting::InputLayerTest<Input::FPP3DInputLayer> {};

TEST_F(FPSInputTest, FreeLookAxesAndGestures)
{
    frame();
    expectVector(layer->forward, Vec3(0, 0, 1));
    expectVector(layer->right, Vec3(0, 1, 0));
    expectVector(layer->up, Vec3(-1, 0, 0));
    // Zoom by 1 stays; by 2 moves back along the view by 0.3 |height| + speed.
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "z": 10, "pitch": 0})"));
    frame();
    EXPECT_TRUE(input(Map::PinchZoom, 0, 0, 0, 0, 1));
    expectVector(layer->position, Vec3(0, 0, 10));
    EXPECT_TRUE(input(Map::PinchZoom, 0, 0, 0, 0, 2));
    EXPECT_NEAR(layer->position.x, -(10 * 0.30000001192092896 + 1), 1e-9);
    // A pitch outside the limits stays until the next gesture clamps it.
    ASSERT_TRUE(command("setPosition", R"({"pitch": 200})"));
    EXPECT_EQ(answer("getPosition")["pitch"].asDouble(), 200);
    EXPECT_FALSE(input(9));
    EXPECT_EQ(answer("getPosition")["pitch"].asDouble(), 179);
    EXPECT_TRUE(answer("getConfigure").isMember("camera-speed"));
}

TEST_F(FPSInputTest, SplineRunsThroughTheControlPoints)
{
    EXPECT_FALSE(command("runSpline", R"({"ctrl-pnt": [[0, 0, 0], 5]})"));
    EXPECT_FALSE(command("runSpline", R"({"ctrl-pnt": []})"));
    EXPECT_FALSE(layer->running);
    ASSERT_TRUE(command("runSpline", R"({"runTime": 3000, "ctrl-pnt": [[0, 0, 0], [10, 0, 0], [20, 0, 0], [30, 0, 0]]})"));
    expectVector(layer->position, Vec3(0, 0, 0));
    frame(1000);
    expectVector(layer->position, Vec3(10, 0, 0), 1e-9);
    expectVector(composite->camera.eye, Vec3(10, 0, 0), 1e-9);
    frame(2500);
    EXPECT_FALSE(layer->running);
    EXPECT_NEAR(layer->position.x, 30, 0.01);
    EXPECT_LT(layer->position.x, 30);
    // With pauses for loading the same run takes twice as long.
    ASSERT_TRUE(command("runSpline", R"({"runTime": 3000, "pauseForLoad": true,
                                         "ctrl-pnt": [[0, 0, 0], [10, 0, 0], [20, 0, 0], [30, 0, 0]]})"));
    frame(500);  // the first (even) second stands still
    expectVector(layer->position, Vec3(0, 0, 0), 1e-9);
    frame(5000);
    EXPECT_TRUE(layer->running);
    frame(600);
    EXPECT_FALSE(layer->running);
}

TEST_F(FPP3DInputTest, LookDragsStopAtTheVerticalAndInvert)
{
    ASSERT_TRUE(command("configure", R"({"invert-mouse": true})"));
    EXPECT_TRUE(input(Map::LookDrag, 0, 0, 0, 200));
    EXPECT_EQ(layer->pitch, 90);
    ASSERT_TRUE(command("configure", R"({"invert-mouse": false})"));
    EXPECT_TRUE(input(Map::LookDrag, 0, 0, 10, 400));
    EXPECT_EQ(layer->pitch, -90);
    EXPECT_EQ(layer->yaw, -10);
    EXPECT_FALSE(input(Map::TurnDrag));
    ASSERT_TRUE(command("setPosition", R"({"latitude": 2, "longitude": 1, "height": 3})"));
    const Json::Value p = answer("getPosition");
    EXPECT_EQ(p["longitude"].asDouble(), 1);
    EXPECT_EQ(p["height"].asDouble(), 3);
    // The base commands are not offered.
    EXPECT_FALSE(command("getScreenCoordinateForPosition", R"({"longitude": 0, "latitude": 0, "height": 0})"));
}

} // namespace
