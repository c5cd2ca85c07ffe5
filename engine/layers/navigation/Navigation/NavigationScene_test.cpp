// The globe input layer in a scene run by kterra-run: created and placed by
// commands, moved by gestures handed to the engine, answering its position.
#include <json/value.h>

#include "Scene/SceneTest.h"

namespace {

using NavigationScene = OrqTesting::SceneTest;

bool isGreen(const uint8_t* p)
{
    return p[0] < 10 && p[1] > 245 && p[2] < 10;
}
bool isRed(const uint8_t* p)
{
    return p[0] > 245 && p[1] < 10 && p[2] < 10;
}

// A 20 x 20 square, green west of x = 0 and red east of it, seen straight down
// from 30 m over (-5, 0); a drag of a third of the view pans 10 m east.
// Golden pictures: channels within 2, at most 16 pixels beyond (the edges).
TEST_F(NavigationScene, GesturesMoveTheGlobeCamera)
{
    RUN_SCENE("globe_input.json");
    expectGolden("down.png", "globe_input_down.golden.png", 2, 16);
    expectGolden("panned.png", "globe_input_panned.golden.png", 2, 16);
    const OrqTesting::Image down = shot("down.png"), panned = shot("panned.png");
    ASSERT_EQ(down.width, 64);
    ASSERT_EQ(panned.width, 64);
    EXPECT_TRUE(isGreen(down.at(32, 24)));
    EXPECT_TRUE(isRed(panned.at(32, 24)));
    // The border between the halves moved from right of the centre to left of it.
    EXPECT_TRUE(isRed(down.at(52, 24)));
    EXPECT_TRUE(isGreen(panned.at(12, 24)));

    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(lines[3]["result"].asBool());  // the gesture start was consumed
    EXPECT_TRUE(lines[4]["result"].asBool());
    const Json::Value& position = lines[5]["reply"];
    EXPECT_NEAR(position["longitude"].asDouble(), 5, 1e-4);
    EXPECT_NEAR(position["latitude"].asDouble(), 0, 1e-9);
    EXPECT_NEAR(position["height"].asDouble(), 30, 1e-9);
    // A pinch by 2 at the centre halves the distance, here to 15, which the
    // minimum height of 20 raises again.
    EXPECT_NEAR(lines[7]["reply"]["height"].asDouble(), 20, 1e-9);
    EXPECT_NEAR(lines[7]["reply"]["longitude"].asDouble(), 5, 1e-4);
    // Bad input: the latitude is refused, an unknown composite takes no input.
    EXPECT_FALSE(lines[8]["result"].asBool());
    EXPECT_NE(log().find("bad input... lat '95.000000' long '5.000000'"), std::string::npos);
    EXPECT_FALSE(lines.back()["result"].asBool());

    EXPECT_EQ(events("panStarted").size(), 1u);
    EXPECT_FALSE(events("cameraPositionChange").empty());
}

// A path animation is announced to the host once when it starts and once
// when it ends, and leaves the camera at its last point.
TEST_F(NavigationScene, PathAnimationSendsItsStartAndFinish)
{
    RUN_SCENE("path_events.json");
    EXPECT_EQ(events("splineStarted").size(), 1u);
    EXPECT_EQ(events("splineFinished").size(), 1u);
    EXPECT_TRUE(events("groundStarted").empty());
    const std::vector<Json::Value> lines = replies();
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines.back()["reply"]["longitude"].asDouble(), 1, 1e-6) << lines.back().toStyledString();
}

} // namespace
