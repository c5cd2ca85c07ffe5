#include "Scene/ModelInputLayer.h"

#include "Foundation/Camera.h"
#include "NavigationTest/InputLayerTesting.h"

namespace {

class ModelInputTest : public NavigationTesting::InputLayerTest<Model::ModelInputLayer> {};

TEST_F(ModelInputTest, OrbitGesturesAndTheirLimits)
{
    frame();
    // Target (0, 0, 0) from 1500 above, the scene pitched by 90 degrees about x:
    // the eye ends up 1500 from the origin.
    EXPECT_NEAR(composite->camera.eye.length(), 1500, 1e-6);
    EXPECT_TRUE(input(4, 0, 0, 0, 0, 2));
    EXPECT_EQ(answer("getPosition")["radius"].asDouble(), 750);
    ASSERT_TRUE(command("configure", R"({"radius-speed-factor": 0.5})"));
    EXPECT_TRUE(input(4, 0, 0, 0, 0, 2));
    EXPECT_EQ(layer->radius, 750 - 750.0 / 4);
    ASSERT_TRUE(command("configure", R"({"radius-speed-factor": 1})"));
    EXPECT_TRUE(input(4, 0, 0, 0, 0, 1e9));
    EXPECT_EQ(layer->radius, 1);
    EXPECT_TRUE(input(4, 0, 0, 0, 0, 1e-9));
    EXPECT_EQ(layer->radius, 10000);
    // A maximum below the minimum pins the target there after a drag.
    ASSERT_TRUE(command("configure", R"({"x-min": 5, "x-max": 2})"));
    EXPECT_TRUE(input(3, 0, 0, 1, 0));
    EXPECT_EQ(layer->target.x, 2);
    EXPECT_TRUE(input(6, 0, 0, 10, 4));
    EXPECT_EQ(layer->yaw, -5);
    EXPECT_EQ(layer->pitch, 92);
    // No model layer: a double tap picks nothing and is not consumed.
    EXPECT_FALSE(input(2, 10, 10));
    EXPECT_FALSE(input(9));
}

TEST_F(ModelInputTest, OtherToolsLeaveTheCameraAlone)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 1, "y": 2, "z": 3, "radius": 100, "pitch": 0})"));
    frame();
    EXPECT_NEAR(composite->camera.eye.z, 103, 1e-9);
    ASSERT_TRUE(command("configure", R"({"tool": 2})"));
    EXPECT_FALSE(input(3, 0, 0, 1, 1));
    ASSERT_TRUE(command("setPosition", R"({"radius": 500})"));
    frame();
    EXPECT_NEAR(composite->camera.eye.z, 103, 1e-9);
    // The element tool never consumes an event.
    ASSERT_TRUE(command("configure", R"({"tool": 1})"));
    EXPECT_FALSE(input(8, 5, 5));
    EXPECT_FALSE(input(3, 5, 5, 1, 1));
    EXPECT_FALSE(Model::ModelInputLayer::dragState.dragging);
    const Json::Value p = answer("getPosition");
    EXPECT_EQ(p["x"].asDouble(), 1);
    EXPECT_EQ(p["radius"].asDouble(), 500);
}

} // namespace
