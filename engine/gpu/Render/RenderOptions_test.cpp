#include "Render/RenderOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderOptions, FreshRecordHasTheDocumentedDefaults)
{
    Render::RenderOptions o;
    EXPECT_FALSE(o.shadowMapping);
    for (bool from : o.shadowFrom)
        EXPECT_TRUE(from);  // switching shadows on casts from all four cascades
    EXPECT_TRUE(o.clipPlanesInLatLon);
    EXPECT_TRUE(o.hdrAutoUpdate);
    EXPECT_TRUE(o.renderSceneDepth);
    EXPECT_FALSE(o.sunTracking);
    EXPECT_EQ(o.blurPassCount, 4u);
    EXPECT_EQ(o.bloomPassCount, 7u);
    EXPECT_FLOAT_EQ(o.ditheringThreshold, 0.005859375f);
    EXPECT_EQ(o.colorTableBits, 8);
    EXPECT_EQ(o.colorTableRevision, -1);
    EXPECT_EQ(o.shadowMappingCascadeScale, (Render::Vec4<float>{1, 4, 15, 30}));
    EXPECT_EQ(o.shadowMappingDirection, (Render::Vec4<float>{0, 0, 1, 0}));
    EXPECT_EQ(o.fogColor, (Render::Vec4<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_FLOAT_EQ(o.fogHeightScale, -1.0f);
    EXPECT_TRUE(o.videoTextureMatrix.isIdentity());
    EXPECT_TRUE(o.epipolarOrientation.isIdentity());
    EXPECT_EQ(o.lights[0].direction, (Render::Vec4<float>{1, 0, 1, 0}));
    EXPECT_EQ(o.lights[0].color, (Render::Vec4<float>{1, 1, 1, 1}));
    EXPECT_EQ(o.lights[3].color, (Render::Vec4<float>{}));
    EXPECT_EQ(o.clipWindow.width, -1);
    EXPECT_EQ(o.compositeId, -1);
    EXPECT_FLOAT_EQ(o.refractionIndexRatio, 1.333f);
    EXPECT_EQ(o.temporalFsaaNumEyes, 1);
}

TEST(RenderOptions, CopyIsDeepAndSelfAssignmentKeepsEverything)
{
    Render::RenderOptions a;
    a.colorTable = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    a.transparentLayers = {3, 7};
    a.projectionName = "EPSG:4978";
    a.bloomFilter = true;

    Render::RenderOptions b;
    b = a;
    a.colorTable[0].x = 0.25f;
    a.colorTable.pop_back();
    a.transparentLayers.insert(9);
    ASSERT_EQ(b.colorTable.size(), 3u);
    EXPECT_FLOAT_EQ(b.colorTable[0].x, 1.0f);
    EXPECT_EQ(b.transparentLayers, (std::set<int32_t>{3, 7}));
    EXPECT_EQ(b.projectionName, "EPSG:4978");
    EXPECT_TRUE(b.bloomFilter);

    Render::RenderOptions& self = b;
    b = self;
    EXPECT_EQ(b.colorTable.size(), 3u);
    EXPECT_EQ(b.transparentLayers.size(), 2u);
    EXPECT_EQ(b.projectionName, "EPSG:4978");
}

} // namespace
