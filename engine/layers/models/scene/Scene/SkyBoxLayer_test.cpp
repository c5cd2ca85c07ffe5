#include "Scene/SkyBoxLayer.h"

#include <gtest/gtest.h>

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

} // namespace
