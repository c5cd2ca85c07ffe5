// The light layer driven through the engine: a light file loaded through the
// resource manager fills its cloud before the next light is added.
#include <json/value.h>

#include "Scene/SceneTest.h"

namespace {

using SceneLayers = OrqTesting::SceneTest;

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

} // namespace
