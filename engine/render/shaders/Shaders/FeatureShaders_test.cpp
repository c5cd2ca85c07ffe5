// The feature point shader drawing one point through a render context behind
// its state and style records, as the feature layer lists them; pixels are
// read back.
#include "Shaders/FeatureShaders.h"
#include "Shaders/ShaderTestSupport.h"

namespace {

using namespace ShaderTesting;

// One point vertex: position, normal, identifier bytes, packed attributes
// (colour index, colour blend, corner type, sweep).
struct PointCornerFixture {
    float position[3];
    float normal[3];
    uint8_t id[4];
    uint8_t attributes[4];
};
static_assert(sizeof(PointCornerFixture) == 32, "point vertices have eight words");

class FeaturePointShaderTest : public ShaderTest {
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(shaderOf<Render::OGL20::FeaturePointShader>(), nullptr);
        // A point at the origin facing the camera; its four corners.
        PointCornerFixture corners[4] = {};
        const uint8_t types[4] = {0, 1, 4, 5};
        for (int i = 0; i < 4; ++i) {
            corners[i].normal[2] = 1;
            corners[i].id[0] = 7;
            corners[i].attributes[2] = types[i];
        }
        Render::FeatureBufferSet set;
        set.vertexBuffer = static_cast<int32_t>(vertexBuffer(corners, sizeof corners));
        const uint8_t flags[4][4] = {{1}, {1}, {1}, {1}};  // selected
        set.flagsBuffer = static_cast<int32_t>(vertexBuffer(flags, sizeof flags));
        set.indexBuffer = static_cast<int32_t>(indexBuffer({0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1}));
        set.vertexCount = 4;
        set.indexCount = 12;  // both windings: whatever culling is in force
        points.bufferSets.push_back(set);
        points.stateFlags |= Tarv::IRender::Renderable::kReady;
        points.renderReasonMask = 0xFFFFFFFFu;
        // Radius 0.4 of the window's half at any distance, red.
        const float size[3] = {0.4f, 1, 1}, red[4] = {1, 0, 0, 1};
        std::copy(size, size + 3, style.style.sizeInfo);
        std::copy(red, red + 4, style.style.colourNodes[0]);
        const float blue[4] = {0, 0, 1, 1};
        std::copy(blue, blue + 4, state.state.tint.selectColor);
        state.state.tint.selectBlendFactor = 1.0f;
    }
    Render::RenderableFeatureGeometry points{Render::RenderableKind::Points};
    Render::SetShaderStatePoint state;
    Render::SetShaderStatePointStyle style;
};

// The records of a layer's first frame come before the context has made the
// shader's programs (it does so at the first point drawn): the point still
// takes their size, colour and selection tint on that frame.
TEST_F(FeaturePointShaderTest, TheFirstFrameDrawsWhatTheRecordsSetAsLaterFramesDo)
{
    for (const char* frame : {"first frame", "second frame"}) {
        SCOPED_TRACE(frame);
        clear(0, 0, 0, 1);
        draw(Render::RenderList{{&state}, {&style}, {&points}}, Render::RenderReason::NORMAL);
        EXPECT_TRUE(near(pixel(16, 16), {0, 0, 255, 255})) << "the selected point, tinted";
        EXPECT_TRUE(near(pixel(16, 26), {0, 0, 0, 255})) << "outside its disc";
    }
}

} // namespace
