// The atlas text shader drawing a one-glyph quad through a render context
// that offers atlas text: coverage, background, discards, the screen-space
// overlay camera and the selection identifier; pixels are read back.
#include "Shaders/ShaderTestSupport.h"
#include "Shaders/TextShaders.h"

namespace {

using namespace ShaderTesting;

class TextMeshFixture : public Render::RenderableMesh, public Render::Selectable {};

struct AtlasGlyphVertex {
    float position[2];
    float texcoord1[2];
    float orgtexcoord1[2];
    float atlasrect1[4];
    float texcoord2[2];
    float orgtexcoord2[2];
    float atlasrect2[4];
};
static_assert(sizeof(AtlasGlyphVertex) == 72, "atlas text vertices have 18 words");

class TextShaders : public ShaderTest {
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        if (IsSkipped())
            return;
        // A context that offers atlas text (and so holds its shader).
        context->releaseDeviceResources();
        Render::ContextTextOptions options;
        options.slugcpu = true;
        options.atlasSize = 256;
        options.atlasPixelsPerEm = 64;
        context = std::make_unique<Render::OGL20::Context>(options);
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(kSize, kSize);
        context->activate();
        device = context->getDevice();
        renderer = context->getRenderer();
        clear(0, 0, 0, 1);
        ASSERT_NE(shaderOf<Render::OGL20::TextAtlasShader>(), nullptr);

        // The middle half of the window; the glyph page is one opaque texel.
        const AtlasGlyphVertex corners[4] = {
            {{-0.5f, -0.5f}, {0.5f, 0.5f}, {0, 1}, {0, 0, 1, 1}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
            {{0.5f, -0.5f}, {0.5f, 0.5f}, {1, 1}, {0, 0, 1, 1}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
            {{0.5f, 0.5f}, {0.5f, 0.5f}, {1, 0}, {0, 0, 1, 1}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
            {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {0, 0, 1, 1}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
        };
        Render::MeshBatch batch;
        batch.vertexBuffers[0] = vertexBuffer(corners, sizeof corners);
        batch.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
        batch.count = 6;
        batch.layerTextures[0] = texture(1, 1, {255, 255, 255, 255});
        batch.material.shaderType = Render::ShaderTypeName::textAtlas;
        batch.material.cullMode = 2;  // as text meshes are made
        batch.material.style = &parameters;
        parameters.depthTest = parameters.depthWrite = 0;
        parameters.minZoomScale = parameters.maxZoomScale = 1.0f;
        mesh.batches.push_back(batch);
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        mesh.renderReasonMask = 0xFFFFFFFFu;
        mesh.bounds[0] = mesh.bounds[1] = -0.5;
        mesh.bounds[3] = mesh.bounds[4] = 0.5;
        style.depthTest = style.depthWrite = 0;
    }
    void drawText(const float colour[4], uint32_t reason = Render::RenderReason::NORMAL)
    {
        std::copy(colour, colour + 4, mesh.batches[0].material.color);
        clear(0, 0, 0, 1);
        // Front faces culled before: the quad faces the camera and still
        // draws, as its material culls nothing.
        renderer->setCullMode(Tarv::RenderCore::CullMode::Front);
        draw(Render::RenderList{{&push}, {&style}, {&mesh}, {&pop}}, reason);
    }

    Render::TextParameters parameters;
    TextMeshFixture mesh;
    Render::AtlasTextMeshPushState push;
    Render::SetShaderStateAtlasTextStyle style;
    Render::AtlasTextMeshPopState pop;
};

TEST_F(TextShaders, CoverageBackgroundAndEmptyPixels)
{
    const float red[4] = {1, 0, 0, 1}, none[4] = {1, 0, 0, 0};
    warnings().clear();
    drawText(red);
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    EXPECT_TRUE(near(pixel(16, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(2, 2), {0, 0, 0, 255})) << "outside the quad";

    // Without text (transparent material colour) the background shows,
    // multiplied by its alpha and then premultiplied: 0.5 x 0.5 x 0.5 of blue.
    style.textBgColor[2] = 1.0f;
    style.textBgColor[3] = 0.5f;
    drawText(none);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 32, 255}, 3));

    // Nothing at all: the pixel is discarded, the clear colour stays.
    style.textBgColor[3] = 0.0f;
    clear(0, 1, 0, 1);
    draw(Render::RenderList{{&push}, {&style}, {&mesh}, {&pop}}, Render::RenderReason::NORMAL);
    EXPECT_TRUE(near(pixel(16, 16), {0, 255, 0, 255}));
}

TEST_F(TextShaders, ScreenSpaceOverlayIgnoresThePassCameraAndSelectionWritesTheId)
{
    // A pass camera half a window to the left: the scene pass moves the text
    // right, off the middle; the overlay pass keeps it where the world matrix says.
    cameraFacts().view.m[12] = 1.0;
    const float white[4] = {1, 1, 1, 1};
    drawText(white);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255})) << "moved with the camera";
    EXPECT_TRUE(near(pixel(28, 16), {255, 255, 255, 255}));
    drawText(white, Render::RenderReason::SCREENSPACEOVERLAY);
    EXPECT_TRUE(near(pixel(16, 16), {255, 255, 255, 255})) << "identity view and projection";

    cameraFacts().view.m[12] = 0.0;
    mesh.selectableId = 0x11223344u;
    drawText(white, Render::RenderReason::SELECTION);
    EXPECT_TRUE(near(pixel(16, 16), {0x44, 0x33, 0x22, 0x11}, 1));
    // Hidden text (flag bit 2) draws nothing in either program.
    mesh.selectableFlags = 4;
    drawText(white, Render::RenderReason::SELECTION);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

} // namespace
