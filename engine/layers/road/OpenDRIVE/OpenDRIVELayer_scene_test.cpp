// A road network written for the test, loaded through "createLayer" and
// "loadData", picked by screen position and highlighted per lane, drawn on
// the machine's OpenGL and compared with golden pictures.
#include <json/value.h>

#include "Scene/SceneTest.h"

#include <cstdlib>
#include <map>

namespace {

using RoadScenes = OrqTesting::SceneTest;

// The highlight colour as the model shader lights it: red and green alike
// and strong, no blue (the yellow centre mark is orange, roads are grey).
bool roadYellowish(const uint8_t* p)
{
    return p[0] > 110 && p[1] > 110 && std::abs(p[0] - p[1]) < 25 && p[2] < 60;
}

int roadChannelDistance(const uint8_t* a, const uint8_t* b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST_F(RoadScenes, NetworkIsDrawnPickedAndHighlightedPerLane)
{
    const int code = run("roads.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // Picks by step: lane -1 and lane 1 of road 1, lane -1 of the bend,
    // empty ground.
    std::map<int, Json::Value> byStep = repliesByStep();
    const struct {
        int step;
        bool hit;
        int road, lane;
    } picks[] = {{12, true, 1, -1}, {13, true, 1, 1}, {14, true, 2, -1}, {15, false, -1, -1}};
    for (const auto& p : picks) {
        ASSERT_TRUE(byStep.count(p.step)) << p.step;
        const Json::Value& line = byStep[p.step];
        EXPECT_EQ(line["result"].asBool(), p.hit) << p.step;
        const Json::Value reply = line["reply"].isArray() && !line["reply"].empty() ? line["reply"][0] : line["reply"];
        if (p.hit) {
            EXPECT_EQ(reply["openDRIVERoadHeaderId"].asInt(), p.road) << p.step;
            EXPECT_EQ(reply["openDRIVELaneId"].asInt(), p.lane) << p.step;
        } else {
            EXPECT_FALSE(reply.isObject() && reply.isMember("openDRIVELaneId")) << p.step;
        }
    }

    // Pixels (rows from the top): background, lane -1 of road 1 (world y
    // -1.75, highlighted), lane 1 (y 1.75), the recoloured sidewalk (y -4.5)
    // and the bend's lane (y 7.5).
    const OrqTesting::Image shot = this->shot("roads.png");
    ASSERT_EQ(shot.width, 128);
    const uint8_t* background = shot.at(120, 4);
    const uint8_t* highlighted = shot.at(64, 52);
    const uint8_t* lane1 = shot.at(40, 43);
    const uint8_t* sidewalk = shot.at(64, 60);
    EXPECT_TRUE(roadYellowish(highlighted)) << int(highlighted[0]) << "," << int(highlighted[1]) << ","
                                            << int(highlighted[2]);
    EXPECT_FALSE(roadYellowish(lane1));
    EXPECT_GT(roadChannelDistance(lane1, background), 60);
    EXPECT_GT(sidewalk[2], sidewalk[0] + 40);
    EXPECT_FALSE(roadYellowish(shot.at(16, 28)));
    EXPECT_GT(roadChannelDistance(shot.at(16, 28), background), 60);
    expectGolden("roads.png", "roads.golden.png", 8, 40);

    // Toggling the lane again removes its highlight (it looks like lane 1
    // again); the bend's lane gets one.
    const OrqTesting::Image toggled = this->shot("toggled.png");
    ASSERT_EQ(toggled.width, 128);
    EXPECT_FALSE(roadYellowish(toggled.at(64, 52)));
    EXPECT_LT(roadChannelDistance(toggled.at(64, 52), toggled.at(40, 43)), 20);
    EXPECT_TRUE(roadYellowish(toggled.at(16, 28)));
    // Road id -1 clears every highlight.
    const OrqTesting::Image cleared = this->shot("cleared.png");
    ASSERT_EQ(cleared.width, 128);
    EXPECT_FALSE(roadYellowish(cleared.at(16, 28)));
    EXPECT_FALSE(roadYellowish(cleared.at(64, 52)));
}

TEST_F(RoadScenes, BadFilesAreRefusedWithClearErrors)
{
    const int code = run("bad_roads.json");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 4u);
    // A file type other than ".xodr" (case-sensitive) is refused at once.
    const Json::Value& refused = lines[2];
    EXPECT_FALSE(refused["result"].asBool());
    EXPECT_EQ(refused["reply"]["error-message"].asString(), "The OpenDRIVE loader does not support the file type");
    EXPECT_FALSE(refused["reply"]["valid"].asBool());
    EXPECT_NE(log().find("loadData: 'roads.XODR' does not end in \".xodr\"."), std::string::npos) << log();
    // Broken XML: the kit's reason is logged and nothing is drawn or picked.
    const std::string text = log();
    EXPECT_NE(text.find("OpenDRIVELayer ERROR: loadData failed."), std::string::npos) << text;
    EXPECT_NE(text.find("not well-formed"), std::string::npos) << text;
    EXPECT_FALSE(lines.back()["result"].asBool());
    EXPECT_EQ(text.find("loadData failed.", text.find("loadData failed.") + 1), std::string::npos)
        << "a refused file is read once";
}

} // namespace
