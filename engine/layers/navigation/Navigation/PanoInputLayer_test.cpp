#include "Navigation/PanoInputLayer.h"

#include <cmath>

#include "Foundation/Camera.h"
#include "NavigationTest/InputLayerTesting.h"

namespace {

class PanoInputTest : public NavigationTesting::InputLayerTest<Pano::PanoInputLayer> {};

TEST_F(PanoInputTest, PositionYawPitchAndZoom)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 10, "y": 20, "z": 2, "yaw": 90, "pitch": 80, "zoom": 50})"));
    frame();
    const Foundation::Camera& camera = composite->camera;
    EXPECT_NEAR(camera.eye.x, 10, 1e-9);
    EXPECT_NEAR(camera.eye.y, 20, 1e-9);
    EXPECT_NEAR(camera.eye.z, 2, 1e-9);
    // Yaw 90 looks east; pitch 80 is 10 degrees below the horizon.
    const Map::Vec3 view = (camera.target - camera.eye) / (camera.target - camera.eye).length();
    EXPECT_NEAR(view.x, std::cos(10 * M_PI / 180), 1e-9);
    EXPECT_NEAR(view.y, 0, 1e-9);
    EXPECT_NEAR(view.z, -std::sin(10 * M_PI / 180), 1e-9);
    EXPECT_NEAR(camera.fov, 50, 1e-9);
    const Json::Value position = answer("getPosition");
    EXPECT_NEAR(position["yaw"].asDouble(), 90, 1e-9);
    EXPECT_NEAR(position["pitch"].asDouble(), 80, 1e-9);
    EXPECT_EQ(position["longitude"].asDouble(), 10);

    // Limits apply at the next update: pitch into 10..170, zoom into 5..90.
    ASSERT_TRUE(command("setPitch", R"({"pitch": 179})"));
    EXPECT_TRUE(input(Map::PinchZoom, 0, 0, 0, 0, 20));  // 50 / 20 = 2.5
    frame();
    EXPECT_NEAR(answer("getPosition")["pitch"].asDouble(), 170, 1e-9);
    EXPECT_NEAR(answer("getPosition")["zoom"].asDouble(), 5, 1e-9);
    EXPECT_TRUE(input(Map::PinchZoom, 0, 0, 0, 0, 0.5));
    frame();
    EXPECT_NEAR(answer("getPosition")["zoom"].asDouble(), 10, 1e-9);
    EXPECT_FALSE(command("setPitch", "{}"));
    EXPECT_FALSE(command("setUtmZone", R"({"zone": 32})"));
}

TEST_F(PanoInputTest, AnimatedMovesTakeTheShorterTurn)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "z": 0, "yaw": 10})"));
    frame();
    ASSERT_TRUE(command("setPosition", R"({"x": 100, "y": 0, "z": 0, "yaw": 350, "time": 1000})"));
    frame(0);
    frame(500);
    // On the way from 10 to -10 degrees (near 0, never near 180), and along the way.
    const Json::Value middle = answer("getPosition");
    const double yaw = std::fmod(middle["yaw"].asDouble() + 360, 360.0);
    EXPECT_TRUE(yaw < 10 || yaw > 350) << yaw;
    EXPECT_GT(middle["longitude"].asDouble(), 10);
    EXPECT_LT(middle["longitude"].asDouble(), 90);
    frame(600);
    EXPECT_NEAR(answer("getPosition")["yaw"].asDouble(), 350, 1e-6);
    EXPECT_NEAR(answer("getPosition")["longitude"].asDouble(), 100, 1e-6);
}

TEST_F(PanoInputTest, NearPlaneFromTheHeightAboveGround)
{
    struct Case {
        const char* configure;
        const char* position;
        double nearPlane;
    };
    const Case cases[] = {
        {"{}", R"({"x": 0, "y": 0, "z": 2, "ground-height": 0})", 1},
        {"{}", R"({"x": 0, "y": 0, "z": 800, "ground-height": 0})", 50},
        {R"({"fixed-near-plane": 0.5})", R"({"x": 0, "y": 0, "z": 800})", 0.5},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(command("configure", c.configure));
        ASSERT_TRUE(command("setPosition", c.position));
        frame();
        EXPECT_NEAR(layer->nearPlane, c.nearPlane, 1e-9) << c.position;
        EXPECT_NEAR(layer->farPlane, std::max(5000.0, layer->eye.z * 16), 1e-9);
    }
}

TEST_F(PanoInputTest, DragTurnsTheViewAndRotationOffsetShiftsYaw)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "z": 0, "yaw": 0, "pitch": 90, "zoom": 60})"));
    frame();
    // 100 pixels of a 100-pixel view turn by the field of view.
    EXPECT_TRUE(input(Map::GestureStart));
    EXPECT_TRUE(input(Map::Drag, 0, 0, 50, 0));
    frame();
    EXPECT_NEAR(answer("getPosition")["yaw"].asDouble(), 30, 1e-9);
    ASSERT_TRUE(command("setRotationOffset", R"({"yaw": 15})"));
    ASSERT_TRUE(command("setPosition", R"({"yaw": 0})"));
    frame();
    EXPECT_NEAR(answer("getPosition")["yaw"].asDouble(), 15, 1e-9);
    EXPECT_FALSE(command("setRotationMatrix", R"({"enable": true, "rotation": [1, 0, 0]})"));
    // A rotation matrix fixes the view: identity looks along -z.
    ASSERT_TRUE(command("setRotationMatrix",
                        R"({"enable": true, "rotation": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]})"));
    frame();
    const Foundation::Camera& camera = composite->camera;
    EXPECT_NEAR(camera.target.z - camera.eye.z, -1, 1e-9);
    layer->setVisible(false);
    EXPECT_FALSE(input(Map::Drag, 0, 0, 5, 0));
    EXPECT_FALSE(command("getPosition", "{}"));
}

} // namespace
