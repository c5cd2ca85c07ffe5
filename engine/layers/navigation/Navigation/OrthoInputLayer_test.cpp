#include "Navigation/OrthoInputLayer.h"

#include <cmath>

#include "Foundation/Camera.h"
#include "NavigationTest/InputLayerTesting.h"

namespace {

class OrthoInputTest : public NavigationTesting::InputLayerTest<Map::OrthoInputLayer> {};

TEST_F(OrthoInputTest, LevelsOfDetailFollowTheTilePyramid)
{
    ASSERT_TRUE(command("configure", R"({"min-lod": 3, "max-lod": 18, "max-zoom": 5, "min-zoom": 1})"));
    EXPECT_DOUBLE_EQ(layer->maxZoom, 19567.88924100512);
    EXPECT_DOUBLE_EQ(layer->minZoom, 0.5871642834779395);
    // At the exact resolution of level 3 the logarithm falls just below 3.
    EXPECT_EQ(Map::lodOfResolution(Map::resolutionOfLod(3)), 2);
    EXPECT_EQ(Map::lodOfResolution(Map::resolutionOfLod(4)), 4);

    ASSERT_TRUE(command("setPosition", R"({"lod": 3})"));
    EXPECT_DOUBLE_EQ(layer->resolution(), 19567.87824100512);
    EXPECT_EQ(answer("getPosition")["lod"].asInt(), 3);
    // The current level: the zoom counts instead.
    ASSERT_TRUE(command("setPosition", R"({"lod": 3, "zoom": 12000})"));
    EXPECT_EQ(layer->resolution(), 12000);
    // Only x: y stays.
    ASSERT_TRUE(command("setPosition", R"({"x": 7, "y": 9})"));
    ASSERT_TRUE(command("setPosition", R"({"x": 4})"));
    EXPECT_EQ(layer->centre().x, 4);
    EXPECT_EQ(layer->centre().y, 9);
}

TEST_F(OrthoInputTest, GesturesMoveTheMapAndTheCameraFollows)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 100, "y": 200, "zoom": 2})"));
    frame();
    const Foundation::Camera& camera = composite->camera;
    EXPECT_DOUBLE_EQ(camera.target.x, 100);
    EXPECT_DOUBLE_EQ(camera.eye.z, std::sqrt(100.0 * 100 + 80 * 80) * 2);
    // A drag of (3, 4) pixels moves the centre by the resolution times it.
    EXPECT_TRUE(input(Map::GestureStart));
    EXPECT_TRUE(input(Map::Drag, 0, 0, 3, 4));
    EXPECT_DOUBLE_EQ(layer->centre().x, 106);
    EXPECT_DOUBLE_EQ(layer->centre().y, 208);
    // A pinch below the minimum resolution clamps it and leaves the centre.
    ASSERT_TRUE(command("configure", R"({"min-zoom": 1})"));
    EXPECT_TRUE(input(Map::PinchZoom, 0, 0, 0, 0, 10));
    EXPECT_EQ(layer->resolution(), 1);
    EXPECT_DOUBLE_EQ(layer->centre().x, 106);
    // Every event is consumed while visible, none while hidden.
    EXPECT_TRUE(input(9));
    layer->setVisible(false);
    EXPECT_FALSE(input(Map::Drag, 0, 0, 1, 1));
}

TEST_F(OrthoInputTest, RotationsAndTheirLimits)
{
    ASSERT_TRUE(command("setRotation", R"({"value": -30})"));
    EXPECT_NEAR(answer("getRotation")["value"].asDouble(), 330, 1e-9);
    // Rotation gestures do nothing while rotation is off; a gesture start turns back to north.
    EXPECT_TRUE(input(Map::Rotation, 0, 0, 0, 0, 1.0));
    EXPECT_NEAR(answer("getRotation")["value"].asDouble(), 330, 1e-9);
    EXPECT_TRUE(input(Map::GestureStart));
    frame(0);
    frame(250);
    frame(300);
    EXPECT_NEAR(std::remainder(answer("getRotation")["value"].asDouble(), 360), 0, 1e-9);
    ASSERT_TRUE(command("configure", R"({"rotation-enable": true})"));
    EXPECT_TRUE(input(Map::Rotation, 0, 0, 0, 0, 0.5));
    EXPECT_NEAR(layer->rotation.angle, 0.5, 1e-7);
}

TEST_F(OrthoInputTest, BadAnimationsAndBoxes)
{
    Json::Value reply;
    EXPECT_FALSE(command("setAnimation", R"({"points": 3})", &reply));
    EXPECT_NE(reply.toStyledString().find("'points' must be an array."), std::string::npos);
    EXPECT_FALSE(command("setAnimation", R"({"points": [{"x": 1, "y": 2}]})", &reply));
    EXPECT_NE(reply.toStyledString().find("setAnimation with less than 2 points is disabled. Skipping..."),
              std::string::npos);
    EXPECT_FALSE(command("setAnimation", R"({"points": [{"x": 1}, {"x": 2}], "time": 0})", &reply));
    EXPECT_NE(reply.toStyledString().find("animation lasting less than one millisecond"), std::string::npos);
    EXPECT_FALSE(command("setRotation", "{}"));
    EXPECT_FALSE(command("getDisplayBoundingBox", "{}"));
    EXPECT_FALSE(command("setPosition", R"({"zoom": -1})"));

    // A box smaller than the view: the view zooms in until it fits, centred on it.
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "zoom": 10})"));
    ASSERT_TRUE(command("configure", R"({"aabb-min-longitude": 0, "aabb-min-latitude": 0,
                                         "aabb-max-longitude": 50, "aabb-max-latitude": 20})"));
    frame();
    EXPECT_DOUBLE_EQ(layer->resolution(), std::min(50.0 / 100, 20.0 / 80));
    EXPECT_DOUBLE_EQ(layer->centre().x, 25);
    EXPECT_DOUBLE_EQ(layer->centre().y, 10);
    // Framing a box asks for the resolution that shows all of it.
    ASSERT_TRUE(command("configure", "{}"));
    ASSERT_TRUE(command("setDisplayBoundingBox", R"({"aabb-min-longitude": -100, "aabb-min-latitude": -10,
                                                    "aabb-max-longitude": 100, "aabb-max-latitude": 10})"));
    EXPECT_DOUBLE_EQ(layer->resolution(), 2);
    EXPECT_TRUE(command("getDisplayBoundingBox", "{}", &reply));
}

TEST_F(OrthoInputTest, MovesAndPathsRunThroughTheAnimationList)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "zoom": 1})"));
    frame();
    ASSERT_TRUE(command("setPosition", R"({"x": 100, "y": 0, "zoom": 1, "time": 1000, "use-jump-animation": false})"));
    frame(0);
    frame(500);
    EXPECT_NEAR(layer->centre().x, 100 * std::sin(M_PI / 4), 1e-9);
    frame(600);
    frame();
    EXPECT_NEAR(layer->centre().x, 100, 1e-9);
    EXPECT_FALSE(layer->animating);
    // A path without the approach starts at once and ends on its last point.
    ASSERT_TRUE(command("setAnimation", R"({"points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}],
                                            "internal-coords": true, "from-current": false, "time": 400})"));
    frame(0);
    for (int i = 0; i < 6; ++i)
        frame(100);
    EXPECT_NEAR(layer->centre().x, 10, 1e-9);
    EXPECT_NEAR(layer->centre().y, 10, 1e-9);
}

} // namespace
