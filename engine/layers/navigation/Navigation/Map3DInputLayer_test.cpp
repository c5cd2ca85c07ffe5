// The globe input layer on a plain composite (no projection: longitude and
// latitude are the scene's x and y), driven the way the composite drives it:
// commands, input events, the animation list's step and the layer update.
#include "Navigation/Map3DInputLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "NavigationTest/InputLayerTesting.h"

namespace {

using Map::Vec3;
constexpr double kDegree = M_PI / 180;

class Map3DInputTest : public NavigationTesting::InputLayerTest<Map3D::Map3DInputLayer> {
protected:
    void SetUp() override
    {
        InputLayerTest::SetUp();
        layer->mType = "Map3DInput";
    }
    Json::Value position() { return answer("getPosition"); }
};

TEST_F(Map3DInputTest, FreshLayerLooksStraightDownWithNorthUp)
{
    frame();
    const Foundation::Camera& camera = composite->camera;
    // The minimum pitch (0.01 degrees) tilts the eye a little off the vertical.
    EXPECT_NEAR(camera.eye.z, 3e7, 1);
    EXPECT_NEAR(camera.eye.x, 0, 1e-9);
    EXPECT_NEAR(camera.target.z, 0, 1e-9);
    EXPECT_NEAR(camera.up.y, 1, 1e-6);
    const Json::Value p = position();
    EXPECT_EQ(p["height"].asDouble(), 3e7);
    EXPECT_EQ(p["type"].asString(), "Map3DInput");
    EXPECT_NEAR(p["pitch"].asDouble(), 0.01, 1e-9);  // raised to the minimum pitch
}

TEST_F(Map3DInputTest, GesturesPanZoomTurnAndStayInsideTheLimits)
{
    ASSERT_TRUE(command("setPosition", R"({"longitude": 0, "latitude": 0, "height": 100, "pitch": 0, "yaw": 0})"));
    frame();
    EXPECT_NEAR((composite->camera.eye - composite->camera.target).length(), 100, 1e-9);
    // A drag of (0.5, 0.25) pans by the drag times the eye-target distance.
    EXPECT_TRUE(input(Map::GestureStart));
    EXPECT_TRUE(input(Map::Drag, 0, 0, 0.5f, 0.25f));
    frame(1000);
    Json::Value p = position();
    EXPECT_NEAR(p["longitude"].asDouble(), 50, 1e-6);
    EXPECT_NEAR(p["latitude"].asDouble(), 25, 1e-6);
    // Zoom by 2 about the viewport centre halves the distance, no pan.
    EXPECT_TRUE(input(Map::PinchZoom, 50, 40, 0, 0, 2.0));
    frame();
    p = position();
    EXPECT_NEAR(p["height"].asDouble(), 50, 1e-9);
    EXPECT_NEAR(p["longitude"].asDouble(), 50, 1e-6);
    EXPECT_NEAR((composite->camera.eye - composite->camera.target).length(), 50, 1e-6);
    // Zooming far in stops at the minimum height.
    EXPECT_TRUE(input(Map::PinchZoom, 50, 40, 0, 0, 1000.0));
    frame();
    EXPECT_EQ(position()["height"].asDouble(), 20);
    // Pitch stops at 60 degrees, roll is untouched by gestures.
    EXPECT_TRUE(input(Map::TurnDrag, 0, 0, 0, 200));
    frame();
    EXPECT_NEAR(position()["pitch"].asDouble(), 60, 1e-9);
    EXPECT_TRUE(input(Map::TurnDrag, 0, 0, 0, -500));
    frame();
    EXPECT_NEAR(position()["pitch"].asDouble(), 0.01, 1e-9);
    // A rotation gesture of -pi/2 turns the heading to the east.
    EXPECT_TRUE(input(Map::Rotation, 0, 0, 0, 0, -M_PI / 2));
    frame();
    EXPECT_NEAR(position()["yaw"].asDouble(), 90, 1e-4);
    // Hidden, the layer consumes nothing.
    layer->setVisible(false);
    EXPECT_FALSE(input(Map::Drag, 0, 0, 1, 1));
}

TEST_F(Map3DInputTest, SetPositionPlacesAtOnceOrFlies)
{
    ASSERT_TRUE(command("configure", R"({"min-height": 20})"));
    // time 0: at once, raised to the minimum height, not clamped to the maximum.
    ASSERT_TRUE(command("setPosition", R"({"longitude": 3, "latitude": 4, "height": 5})"));
    EXPECT_FALSE(layer->animating);
    frame();
    Json::Value p = position();
    EXPECT_EQ(p["height"].asDouble(), 20);
    EXPECT_EQ(p["longitude"].asDouble(), 3);

    // The shorter way round: from 10 degrees to 350 turns through north.
    ASSERT_TRUE(command("setPosition", R"({"yaw": 10})"));
    frame();
    ASSERT_TRUE(command("setPosition", R"({"yaw": 350, "time": 1000, "use-jump-animation": false})"));
    EXPECT_TRUE(layer->animating);
    frame(0);  // the list starts the clock of a new entry at its first step
    frame(500);
    const double halfway = position()["yaw"].asDouble();
    EXPECT_LT(halfway, 10);
    EXPECT_GT(halfway, -20);
    frame(600);
    frame();
    EXPECT_FALSE(layer->animating);
    EXPECT_NEAR(position()["yaw"].asDouble(), -10, 1e-9);

    // A flight to (60, 40) at 1000 m ends there.
    ASSERT_TRUE(command("setPosition", R"({"longitude": 60, "latitude": 40, "height": 1000, "time": 300,
                                           "use-jump-animation": false})"));
    for (int i = 0; i < 5; ++i)
        frame(100);
    p = position();
    EXPECT_NEAR(p["longitude"].asDouble(), 60, 1e-9);
    EXPECT_NEAR(p["latitude"].asDouble(), 40, 1e-9);
    EXPECT_NEAR(p["height"].asDouble(), 1000, 1e-9);
}

TEST_F(Map3DInputTest, BadInputIsRefusedAndTheCameraStays)
{
    ASSERT_TRUE(command("setPosition", R"({"longitude": 7, "latitude": 8, "height": 500})"));
    Json::Value reply;
    EXPECT_FALSE(command("setPosition", R"({"latitude": 95})", &reply));
    EXPECT_NE(reply.toStyledString().find("\"error\" : \"bad input... lat '95.000000' long '7.000000'\""),
              std::string::npos)
        << reply.toStyledString();
    EXPECT_FALSE(command("setPosition", R"({"longitude": -400})"));
    EXPECT_FALSE(command("setDisplayBoundingBox", R"({"aabb-min-longitude": 0, "aabb-min-latitude": 0,
                                                      "aabb-max-longitude": 200, "aabb-max-latitude": 1})"));
    EXPECT_FALSE(command("setDisplayBoundingBox", R"({"aabb-min-longitude": 0})"));
    EXPECT_FALSE(command("setGroundHeight", R"({"ground-height": "high"})"));
    // Infinite factors of a zoom change nothing.
    EXPECT_TRUE(input(Map::PinchZoom, 0, 0, 0, 0, 0.0));
    frame();
    const Json::Value p = position();
    EXPECT_EQ(p["longitude"].asDouble(), 7);
    EXPECT_EQ(p["latitude"].asDouble(), 8);
    EXPECT_EQ(p["height"].asDouble(), 500);
    // Unknown names fall through to the base tables and fail there.
    EXPECT_FALSE(command("noSuchCommand", "{}"));
    EXPECT_TRUE(command("getScreenCoordinateForPosition", R"({"longitude": 7, "latitude": 8})", &reply));
}

TEST_F(Map3DInputTest, DisplayBoxClampsPansAndConfigureWithoutItOpensIt)
{
    ASSERT_TRUE(command("configure", R"({"aabb-min-longitude": 6, "aabb-min-latitude": 51,
                                         "aabb-max-longitude": 5, "aabb-max-latitude": 50})"));
    EXPECT_EQ(layer->displayBox[0], 5);  // swapped corners still make a box
    EXPECT_EQ(layer->displayBox[3], 51);
    ASSERT_TRUE(command("setPosition", R"({"longitude": 5.5, "latitude": 50.5, "height": 1})"));
    frame();
    EXPECT_TRUE(input(Map::Drag, 0, 0, 100, 100));
    frame();
    // No projection is set: the box only applies to placements.
    ASSERT_TRUE(command("setPosition", R"({"longitude": 100, "latitude": 0})"));
    Json::Value p = position();
    EXPECT_EQ(p["longitude"].asDouble(), 6);
    EXPECT_EQ(p["latitude"].asDouble(), 50);
    ASSERT_TRUE(command("configure", R"({"field-of-view": 40, "height-sampler": "rocks"})"));
    EXPECT_EQ(layer->displayBox[2], std::numeric_limits<double>::max());
    EXPECT_EQ(layer->samplerMask, 3);
    ASSERT_TRUE(command("configure", R"({"height-sampler": "terrain"})"));
    EXPECT_EQ(layer->samplerMask, 1);
}

// "configure": limits, units and the settings that a configure without the
// key keeps; only the position bounds open again.
TEST_F(Map3DInputTest, ConfigureLimitsUnitsAndKeptSettings)
{
    const double open = std::numeric_limits<double>::max();
    struct Case {
        const char* params;
        double minHeight, pitchMax, pitchMin;
        int32_t sampler;
        double box[4];
    };
    const Case cases[] = {
        {R"({"min-height": 0})", 1e-7, 60 * kDegree, 0.01 * kDegree, 3, {-open, -open, open, open}},
        {R"({"min-height": -5, "max-pitch": 80, "min-pitch": 2})", 1e-7, 1.3962634015954636, 2 * kDegree, 3,
         {-open, -open, open, open}},
        {R"({"height-sampler": "Terrain", "min-height": 35})", 35, 1.3962634015954636, 2 * kDegree, 3,
         {-open, -open, open, open}},
        {R"({"height-sampler": "terrain", "aabb-max-longitude": 8, "aabb-max-latitude": 9})", 35,
         1.3962634015954636, 2 * kDegree, 1, {-open, -open, 8, 9}},
        {R"({"aabb-min-longitude": "6", "aabb-min-latitude": 51, "aabb-max-longitude": 8, "aabb-max-latitude": 52})",
         35, 1.3962634015954636, 2 * kDegree, 1, {-open, -open, 8, 52}},
        {R"({"max-pitch": 10, "min-pitch": 20})", 35, 10 * kDegree, 20 * kDegree, 1, {-open, -open, open, open}},
        {R"({})", 35, 10 * kDegree, 20 * kDegree, 1, {-open, -open, open, open}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ASSERT_TRUE(command("configure", c.params));
        EXPECT_EQ(layer->minHeight, c.minHeight);
        EXPECT_NEAR(layer->pitchMax, c.pitchMax, 1e-15);
        EXPECT_NEAR(layer->pitchMin, c.pitchMin, 1e-15);
        EXPECT_EQ(layer->samplerMask, c.sampler);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(layer->displayBox[i], c.box[i]) << i;
    }
}

TEST_F(Map3DInputTest, PathsAndTurnsRunThroughTheAnimationList)
{
    ASSERT_TRUE(command("setPosition", R"({"longitude": 0, "latitude": 0, "height": 100})"));
    // Only a time: the current position and angles, set at once, nothing runs.
    ASSERT_TRUE(command("setAnimation", R"({"time": 2000})"));
    EXPECT_FALSE(Animation::Manager::instance().hasOwner(kComposite));
    // From the current place through one point, linearly.
    ASSERT_TRUE(command("setAnimation", R"({"time": 1000, "points": [{"longitude": 10, "latitude": 0, "height": 100}]})"));
    frame(0);
    frame(500);
    EXPECT_NEAR(position()["longitude"].asDouble(), 5, 1e-6);
    frame(600);
    EXPECT_NEAR(position()["longitude"].asDouble(), 10, 1e-9);
    // A full turn around in 1 s.
    ASSERT_TRUE(command("startRotateAround", R"({"time": 1000, "rotation": 90})"));
    frame(0);
    frame(1000);
    frame();
    EXPECT_NEAR(position()["yaw"].asDouble(), 90, 1e-6);
}

TEST_F(Map3DInputTest, AnglesAndDirectionsAgree)
{
    struct Case {
        double yaw, pitch;
    };
    for (const Case& c : {Case{0, 0.3}, Case{90, 45}, Case{-135, 80}, Case{30, 10}}) {
        Vec3 up, direction;
        Map::BaseMapInputLayer::orientationFromAngles(Vec3(0, 0, 1), c.yaw * kDegree, c.pitch * kDegree, up, direction);
        double heading = 0, pitch = 0;
        Map3D::directionToAngles(direction, Vec3(0, 0, 1), heading, pitch);
        EXPECT_NEAR(pitch / kDegree, c.pitch, 1e-9);
        EXPECT_NEAR(std::remainder(heading / kDegree - c.yaw, 360), 0, 1e-9) << c.yaw;
    }
    // Yaw 0, pitch 90: horizontal, looking north; yaw 90 looks east.
    Vec3 up, direction;
    Map::BaseMapInputLayer::orientationFromAngles(Vec3(0, 0, 1), 0, M_PI / 2, up, direction);
    EXPECT_NEAR(direction.y, 1, 1e-12);
    Map::BaseMapInputLayer::orientationFromAngles(Vec3(0, 0, 1), M_PI / 2, M_PI / 2, up, direction);
    EXPECT_NEAR(direction.x, 1, 1e-12);
    // The ellipsoid from 1e7 m above the pole, looking down.
    Vec3 hit;
    ASSERT_TRUE(Map3D::intersectEllipsoid(Vec3(0, 0, 1e7), Vec3(0, 0, -1), hit));
    EXPECT_NEAR(hit.z, 6356752.314245, 1e-6);
    EXPECT_FALSE(Map3D::intersectEllipsoid(Vec3(0, 0, 1e7), Vec3(0, 0, 1), hit));
    double box[4];
    Map3D::visibleBoxAround(89, 0, 6378137, box);
    EXPECT_EQ(box[1], 90);
}

} // namespace
