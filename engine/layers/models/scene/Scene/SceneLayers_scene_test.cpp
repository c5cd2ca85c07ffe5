// The scene layers driven through the engine.
#include <json/value.h>

#include "Scene/SceneTest.h"

namespace {

using SceneLayers = OrqTesting::SceneTest;

// A light file loaded through the resource manager fills its cloud before the
// next light is added.
TEST_F(SceneLayers, LightFileFillsTheCloudThroughTheResourceManager)
{
    RUN_SCENE("light_file.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1]["result"].asBool());
    EXPECT_TRUE(lines[2]["reply"]["valid"].asBool());
    EXPECT_TRUE(lines[3]["reply"]["valid"].asBool());  // a missing file is dropped quietly
    // The file held two lights: the next one gets id 2.
    EXPECT_EQ(lines[4]["reply"]["id"].asInt(), 2);
    EXPECT_FALSE(lines[5]["result"].asBool());
    EXPECT_EQ(lines[5]["reply"]["error-message"].asString(), "Lightcloud id not found when adding light instance.");
}

// A double tap on the model moves the orbit target and pivot to the point hit;
// over empty space it is not taken.
TEST_F(SceneLayers, DoubleTapOnTheModelMovesTheOrbit)
{
    RUN_SCENE("model_input.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_FALSE(lines[3]["result"].asBool());  // from above x = 3 the ray misses the unit box
    EXPECT_TRUE(lines[5]["result"].asBool());
    const Json::Value& p = lines[6]["reply"];
    EXPECT_NEAR(p["x"].asDouble(), 0, 1e-3);
    EXPECT_NEAR(p["y"].asDouble(), 0, 1e-3);
    EXPECT_NEAR(p["z"].asDouble(), 0.5, 1e-3);
    EXPECT_NEAR(p["pz"].asDouble(), 0.5, 1e-3);
}

} // namespace
