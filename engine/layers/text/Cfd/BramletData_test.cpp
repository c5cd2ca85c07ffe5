#include "Cfd/BramletData.h"

#include <gtest/gtest.h>

namespace {

TEST(BramletData, NewRecordIsEmpty)
{
    auto* layer = reinterpret_cast<CFD::CFDLayer*>(0x10);
    const BramletData data(layer);
    EXPECT_EQ(data.layer, layer);
    EXPECT_TRUE(data.objects.empty() && data.lightObjects.empty() && data.textObjects.empty());
    EXPECT_EQ(data.cycleCount, 0);
    EXPECT_FALSE(data.hasTree);
    EXPECT_EQ(data.encodingVersion, 0);
    EXPECT_EQ(data.data, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data.lighting.boundsMin[i], 3.4028234663852886e38);
        EXPECT_EQ(data.lighting.boundsMax[i], -3.4028234663852886e38);
    }
    EXPECT_EQ(data.lighting.specularExponent, 1.0f);
    EXPECT_TRUE(data.lighting.lights.empty());
}

TEST(CFDLighting, CopiesShareNothing)
{
    Render::CFDLighting source;
    const Render::CFDLighting emptyCopy(source);
    EXPECT_TRUE(emptyCopy.lights.empty());
    EXPECT_EQ(emptyCopy.lights.capacity(), 0u);
    EXPECT_EQ(emptyCopy.boundsMin[0], source.boundsMin[0]);

    Render::CFDLight light;
    light.spotEnabled = 1;
    light.position[1] = 2.5f;
    source.lights = {light, light};
    source.lightCount = 2;
    source.ambientColor[2] = 0.5f;
    source.specularExponent = 14.0f;
    source.boundsMax[1] = 7.0;
    source.environmentParam2 = 3;
    source.sceneScale = 0.3;
    Render::CFDLighting copy(source);
    EXPECT_EQ(copy.lights.size(), 2u);
    EXPECT_EQ(copy.lights.capacity(), 2u);
    EXPECT_EQ(copy.lights[1].position[1], 2.5f);
    EXPECT_EQ(copy.ambientColor[2], 0.5f);
    EXPECT_EQ(copy.specularExponent, 14.0f);
    EXPECT_EQ(copy.boundsMax[1], 7.0);
    EXPECT_EQ(copy.environmentParam2, 3);
    EXPECT_EQ(copy.sceneScale, 0.3);

    copy.lights[0].position[0] = 9;
    copy.ambientColor[0] = 1;
    copy.boundsMin[2] = -1;
    EXPECT_EQ(source.lights[0].position[0], 0.0f);
    EXPECT_EQ(source.ambientColor[0], 0.0f);
    EXPECT_EQ(source.boundsMin[2], 3.4028234663852886e38);

    Render::CFDLighting assigned;
    assigned = source;
    source.lights.clear();
    EXPECT_EQ(assigned.lights.size(), 2u);
}

} // namespace
