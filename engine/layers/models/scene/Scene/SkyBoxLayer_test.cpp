#include "Scene/SkyBoxLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "Resource/Texture.h"

namespace {

std::shared_ptr<Render::TextureCubeMapResource> loadedCube(uint32_t textureId)
{
    auto cube = std::make_shared<Render::TextureCubeMapResource>();
    cube->data = std::make_shared<Render::TextureCubeMapResourceData>();
    cube->data->textureId = textureId;
    return cube;
}

TEST(SkyBoxLayer, AltitudeBandsChooseAndBlendTheCubes)
{
    Effects::SkyBoxLayer layer(1);
    Effects::SkyBoxLayer::SkyBoxEntry low, high;
    low.cubeMap = loadedCube(11);
    low.startHeight = 0;
    low.endHeight = 1000;
    low.blendStart = 800;  // the next band starts inside this one
    low.haveHorizon = true;
    high.cubeMap = loadedCube(12);
    high.startHeight = 800;
    high.endHeight = 5000;
    layer.current = {low, high};
    struct Case {
        double altitude;
        bool drawn;
        uint32_t first, second;
        float blend;
    };
    for (const Case& c : {Case{900, true, 11, 12, 0.5f}, Case{500, true, 11, 0, 1.0f}, Case{2000, true, 12, 0, 1.0f},
                          Case{0, false, 0, 0, 1.0f}, Case{800, true, 11, 0, 1.0f}, Case{6000, false, 0, 0, 1.0f}}) {
        EXPECT_EQ(layer.chooseSkyBoxes(c.altitude), c.drawn) << c.altitude;
        EXPECT_EQ(layer.blend.firstCube, c.first) << c.altitude;
        EXPECT_EQ(layer.blend.secondCube, c.second) << c.altitude;
        EXPECT_FLOAT_EQ(layer.blend.blendFactor, c.blend) << c.altitude;
    }
    // A box whose cube map has not arrived is passed over; one without heights matches everywhere.
    Effects::SkyBoxLayer::SkyBoxEntry loading, everywhere;
    loading.cubeMap = loadedCube(0);
    everywhere.cubeMap = loadedCube(13);
    layer.current = {loading, everywhere};
    EXPECT_TRUE(layer.chooseSkyBoxes(-1e9));
    EXPECT_EQ(layer.blend.firstCube, 13u);
}

// The ground plane's fog and each box's animation speed (clamped to 0..1) are
// read by "configure"; the fog only while the ground plane is on.
TEST(SkyBoxLayer, ConfigureReadsGroundFogAndAnimationSpeed)
{
    Effects::SkyBoxLayer layer(1);
    layer.registerCommands();
    EXPECT_FLOAT_EQ(layer.groundFogFactor, 0.0f);
    EXPECT_FLOAT_EQ(layer.groundFogColor[3], 1.0f);
    Json::Value params, replies;
    ASSERT_TRUE(Json::Reader().parse(R"({"ground-plane": true, "ground-textures": [{"color": [0.5, 0.5, 0.5, 1]}],
        "ground-fog-factor": 0.25, "ground-fog-color": [0.1, 0.2, 0.3, 0.4],
        "skyboxes": [{"url": "sky/a_", "animation-speed": 0.5}, {"url": "sky/b_", "animation-speed": 3},
                     {"url": "sky/c_", "animation-speed": -1}, {"url": "sky/d_"}]})",
                                     params));
    ASSERT_TRUE(layer.executeCommand("configure", params, replies)) << replies.toStyledString();
    EXPECT_FLOAT_EQ(layer.groundFogFactor, 0.25f);
    const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(layer.groundFogColor[i], colour[i]) << i;
    ASSERT_EQ(layer.pending.size(), 4u);
    const double speeds[4] = {0.5, 1, 0, 0};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(layer.pending[i].animationSpeed, speeds[i]) << i;
    // With the water plane on the ground settings are not read.
    ASSERT_TRUE(Json::Reader().parse(R"({"water-plane": true, "water-textures": [{"url": "water.png"}],
        "ground-fog-factor": 0.75})", params));
    ASSERT_TRUE(layer.executeCommand("configure", params, replies)) << replies.toStyledString();
    EXPECT_FLOAT_EQ(layer.groundFogFactor, 0.25f);
}

// Only a non-empty url adds a water texture: an empty one would never become
// ready and keep the plane from being drawn. A list of empty urls only
// switches the plane off; a bad element ends the command with the textures
// read before it kept.
TEST(SkyBoxLayer, WaterTexturesComeOnlyFromNonEmptyUrls)
{
    struct Case {
        const char* list;
        bool answer;
        size_t textures;
        bool waterPlane;
    };
    for (const Case& c : {Case{R"([{"url": ""}, {"url": "water.png"}])", true, 1, true},
                          Case{R"([{"url": "a.png"}, {"url": ""}, {"url": "b.png"}])", true, 2, true},
                          Case{R"([{"url": ""}])", true, 0, false},
                          Case{R"([{"url": "a.png"}, "b.png", {"url": "c.png"}])", false, 1, true},
                          Case{R"([{"url": 3}])", false, 0, false}}) {
        SCOPED_TRACE(c.list);
        Effects::SkyBoxLayer layer(1);
        layer.registerCommands();
        Json::Value params, replies;
        ASSERT_TRUE(Json::Reader().parse(std::string(R"({"water-plane": true, "water-textures": )") + c.list + "}",
                                         params));
        EXPECT_EQ(layer.executeCommand("configure", params, replies), c.answer) << replies.toStyledString();
        EXPECT_EQ(layer.waterTextures.size(), c.textures);
        EXPECT_EQ(layer.blend.waterTextures.size(), c.textures);
        EXPECT_EQ(layer.blend.waterPlane != 0, c.waterPlane);
    }
}

} // namespace
