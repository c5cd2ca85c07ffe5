// The billboard shader drawing one icon quad through a render context, with
// its push, style and pop records as the icon layers bracket it; pixels are
// read back.
#include "Shaders/BillboardShader.h"
#include "Shaders/ShaderTestSupport.h"

namespace {

using namespace ShaderTesting;

class IconMeshFixture : public Render::RenderableMesh, public Render::Selectable {};

class BillboardShaderTest : public ShaderTest {
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(shaderOf<Render::OGL20::BillboardShader>(), nullptr);
        // The middle half of the window: texture coordinates, then position.
        const float corners[4][5] = {
            {0, 0, -0.5f, -0.5f, 0}, {1, 0, 0.5f, -0.5f, 0}, {1, 1, 0.5f, 0.5f, 0}, {0, 1, -0.5f, 0.5f, 0}};
        Render::MeshBatch batch;
        batch.vertexBuffers[0] = vertexBuffer(corners, sizeof corners);
        batch.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
        batch.count = 6;
        batch.material.shaderType = Render::ShaderTypeName::billboard;
        batch.material.cullMode = 2;  // as icon meshes are made
        batch.material.style = &parameters;
        const float red[4] = {1, 0, 0, 1};
        std::copy(red, red + 4, batch.material.color);
        parameters.minZoomScale = parameters.maxZoomScale = 1.0f;
        mesh.batches.push_back(batch);
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        mesh.renderReasonMask = 0xFFFFFFFFu;
    }

    Render::BillboardParameters parameters;
    IconMeshFixture mesh;
    Render::BillboardPushState push;
    Render::SetShaderStateBillboardStyle style;
    Render::BillboardPopState pop;
};

// The quad faces the camera and, drawn the other way round, away from it;
// whichever faces the state before it culled, the icon still draws, as its
// material culls nothing.
TEST_F(BillboardShaderTest, IconsDrawWhateverCullingCameBefore)
{
    for (const bool turned : {false, true}) {
        if (turned) {
            Render::MeshBatch& batch = mesh.batches[0];
            batch.indexBuffer = indexBuffer({0, 2, 1, 0, 3, 2});
        }
        for (const auto cull : {Tarv::RenderCore::CullMode::Back, Tarv::RenderCore::CullMode::Front}) {
            SCOPED_TRACE(std::string(turned ? "turned away, " : "facing, ") +
                         (cull == Tarv::RenderCore::CullMode::Back ? "back faces culled before" : "front faces culled before"));
            clear(0, 0, 0, 1);
            renderer->setCullMode(cull);
            draw(Render::RenderList{{&push}, {&style}, {&mesh}, {&pop}}, Render::RenderReason::NORMAL);
            EXPECT_TRUE(near(pixel(16, 16), {255, 0, 0, 255}));
            EXPECT_TRUE(near(pixel(2, 2), {0, 0, 0, 255})) << "outside the quad";
        }
    }
}

} // namespace
