// An animated viewshed update through the engine reports its progress and
// its end with "viewshedUpdated" callbacks.
#include <json/value.h>

#include "Scene/SceneTest.h"

namespace {

using IntegrationScenes = OrqTesting::SceneTest;

TEST_F(IntegrationScenes, AnimatedViewshedUpdateIsReported)
{
    RUN_SCENE("viewshed.json");
    const std::vector<Json::Value> updates = events("viewshedUpdated");
    ASSERT_GE(updates.size(), 2u);
    const Json::Value& last = updates.back()["event"]["options"];
    EXPECT_EQ(last["layer-id"].asInt(), 2);
    EXPECT_EQ(last["viewshed"]["id"].asInt(), 1);
    EXPECT_EQ(last["viewshed"]["lineOfSight"].asDouble(), 3);
    EXPECT_EQ(last["viewshed"]["color0"]["z"].asDouble(), 1);
    EXPECT_EQ(last["viewshed"]["color0"]["x"].asDouble(), 0);
    // During the animation the values lie between the two ends.
    const double first = updates.front()["event"]["options"]["viewshed"]["lineOfSight"].asDouble();
    EXPECT_GE(first, 1);
    EXPECT_LT(first, 3);
    const std::vector<Json::Value> lines = replies();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["reply"]["lineOfSight"].asDouble(), 3);
}

} // namespace
