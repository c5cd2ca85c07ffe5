// The billboard shader drawing one icon quad through a render context, with
// its push, style and pop records as the icon layers bracket it; pixels are
// read back.
#include "Shaders/BillboardShader.h"
#include "Shaders/ShaderTestSupport.h"

namespace {

using namespace ShaderTesting;

class IconMeshFixture : public Render::RenderableMesh, public Render::Selectable {};

// An icon group: its items are instances of one icon mesh.
class IconGroupFixture : public Tarv::IRender::Renderable, public Render::IInstancedRenderable {
public:
    explicit IconGroupFixture(Tarv::IRender::Renderable& icon) : icon_(icon)
    {
        renderableType = 12;
        stateFlags |= kReady;
        renderReasonMask = 0xFFFFFFFFu;
    }
    Tarv::IRender::Renderable* getGroupMesh(int g) override { return g == 0 ? &icon_ : nullptr; }
    const std::vector<Render::InstanceItem>& groupItems(int g) const override { return g == 0 ? items : none_; }
    std::vector<Render::InstanceItem> items;

private:
    Tarv::IRender::Renderable& icon_;
    std::vector<Render::InstanceItem> none_;
};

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

// The push record of a group's first frame comes before the context has made
// the shader's programs (it does so at the group's first draw): a selected
// or highlighted icon still takes the group's tint on that frame, drawn alone
// or as an instance of an icon group. Each case starts on a fresh context.
struct FirstFrameCase {
    const char* name;
    bool instanced;
    uint32_t flags;
    std::array<int, 4> want;
};

class BillboardFirstFrameTest : public BillboardShaderTest, public ::testing::WithParamInterface<FirstFrameCase> {};

TEST_P(BillboardFirstFrameTest, TintsAsLaterFramesDo)
{
    const FirstFrameCase& c = GetParam();
    const float blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1};
    std::copy(blue, blue + 4, push.tint.selectColor);
    std::copy(green, green + 4, push.tint.highlightColor);
    push.tint.selectBlendFactor = push.tint.highlightBlendFactor = 1.0f;
    mesh.selectableFlags = c.flags;
    IconGroupFixture group(mesh);
    group.items.resize(1);
    group.items[0].flags = c.flags;
    Tarv::IRender::Renderable& drawn = c.instanced ? static_cast<Tarv::IRender::Renderable&>(group) : mesh;
    for (const char* frame : {"first frame", "second frame"}) {
        SCOPED_TRACE(frame);
        clear(0, 0, 0, 1);
        draw(Render::RenderList{{&push}, {&style}, {&drawn}, {&pop}}, Render::RenderReason::NORMAL);
        EXPECT_TRUE(near(pixel(16, 16), c.want));
    }
}

INSTANTIATE_TEST_SUITE_P(Icons, BillboardFirstFrameTest,
                         ::testing::Values(FirstFrameCase{"SelectedIcon", false, 1, {0, 0, 255, 255}},
                                           FirstFrameCase{"HighlightedIcon", false, 2, {0, 255, 0, 255}},
                                           FirstFrameCase{"SelectedInstance", true, 1, {0, 0, 255, 255}}),
                         [](const ::testing::TestParamInfo<FirstFrameCase>& info) { return std::string(info.param.name); });

} // namespace
