// The clear, main-draw and end passes through a real OpenGL render context on
// Mesa's software rasteriser, driven by the context's filter stack.
#include "Filters/MainPasses.h"

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/DefaultShader.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <utility>

namespace {

using namespace Tarv::RenderCore;

Render::CameraFacts viewportCamera(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = f.viewport[3] = 32;
    return f;
}

// A post pass that copies the chain's colour through the prep filter.
class CopyPass : public Render::IFullscreenFilter {
public:
    explicit CopyPass(Render::OGL20::PrepFilter* prep) : prep_(prep) {}
    std::string getName() override { return "CopyPass"; }
    int32_t getInputKind(int32_t) override { return Render::FilterInputKind::Color; }
    void update(const Foundation::Camera&, const Render::RenderOptions&, const Render::RenderList&,
                const Render::ClearInfo&) override
    {
    }
    void render(uint32_t color, Render::MainDepthRecord*, uint32_t target, uint32_t* flags) override
    {
        prep_->bindTarget(target);
        prep_->setFullscreenPassState();
        prep_->drawTexturedQuad(color);
        *flags &= ~1u;
        read = color;
    }
    uint32_t read = 0;

private:
    Render::OGL20::PrepFilter* prep_;
};

class MainPassesTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::setCameraReader(viewportCamera);
        using namespace Render;
        ContextTables::registerShader("Render::OGL20::DefaultShader", &Render::OGL20::DefaultShader::create);
        ContextTables::registerPrepFilter("Render::OGL20::PrepFilter", &Render::OGL20::PrepFilter::create);
        ContextTables::registerFilter("Render::OGL20::ClearFilter", &Render::OGL20::ClearFilter::create);
        ContextTables::registerFilter("Render::OGL20::MainDrawFilter", &Render::OGL20::MainDrawFilter::create);
        ContextTables::registerFilter("Render::OGL20::EndFilter", &Render::OGL20::EndFilter::create);
        context = std::make_unique<Render::OGL20::Context>(ContextTextOptions());
        ASSERT_TRUE(context->initialize(ContextParameters()));
        context->setSize(32, 32);
        device = context->getDevice();
        // A red quad over the left half of the view.
        struct V {
            uint8_t c[4];
            float p[3];
        } v[6] = {{{255, 0, 0, 255}, {-1, -1, 0}}, {{255, 0, 0, 255}, {0, -1, 0}}, {{255, 0, 0, 255}, {0, 1, 0}},
                  {{255, 0, 0, 255}, {-1, -1, 0}}, {{255, 0, 0, 255}, {0, 1, 0}},  {{255, 0, 0, 255}, {-1, 1, 0}}};
        Render::MeshBatch b;
        b.vertexBuffers[0] = device->createVertexBuffer(sizeof v, v, false);
        b.count = 6;
        b.material.cullMode = 2;
        quad.renderableType = 2;
        quad.batches = {b};
        list = Render::RenderList{{&quad}};
    }
    void TearDown() override
    {
        if (context) {
            quad.releaseBuffers(false);
            context->releaseDeviceResources();
        }
        context.reset();
        Render::ContextTables::clearRegistrations();
        Render::setCameraReader(nullptr);
    }
    void frame(int32_t clearFlags, const Render::RenderOptions& options = Render::RenderOptions())
    {
        const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        context->setClearRequest(clearFlags, color, 1.0f, 0, 0, 32, 32);
        context->renderOptions = options;
        context->beginComposite(camera, options);
        context->renderFilterStack(camera, list);
        context->endComposite(camera);
        glFinish();
    }
    std::array<int, 4> pixel(uint32_t frameBuffer, int x, int y)
    {
        device->setFrameBuffer(frameBuffer, 5, 5);
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    void fill(uint32_t frameBuffer, float r, float g, float b, float a)
    {
        device->setFrameBuffer(frameBuffer, 5, 5);
        context->getRenderer()->setColorMask(true, true, true, true);
        const float c[4] = {r, g, b, a};
        device->clear(ClearFlags::Color | ClearFlags::Depth, c, 1.0f, 0, 0, 0, 0, 0);
    }

    std::unique_ptr<Render::OGL20::Context> context;
    IDevice* device = nullptr;
    Foundation::Camera camera;
    Render::RenderableMesh quad;
    Render::RenderList list;
};

TEST_F(MainPassesTest, ClearThenSceneStraightIntoTheFrameBuffer)
{
    frame(1 | 2);
    // The clear colour exactly: 0.25, 0.5, 0.75 as 8-bit values.
    EXPECT_EQ(pixel(0, 24, 16), (std::array<int, 4>{64, 128, 191, 255}));
    EXPECT_EQ(pixel(0, 8, 16), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(context->getFullscreenFilter(Render::End)->getName(), "EndFilter_Inactive");
    EXPECT_EQ(context->getFullscreenFilter(Render::MainDraw)->getName(), "MainDrawFilter");
}

TEST_F(MainPassesTest, TransparentLayersBelowFullAlphaSwitchClearAndSceneOff)
{
    struct Case {
        float alpha;
        bool runs;
    } cases[] = {{0.5f, false}, {0.0f, false}, {1.0f, true}, {-1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        fill(0, 0, 0, 0, 1);
        Render::RenderOptions options;
        options.transparentLayers = {3};
        options.transparentLayerAlpha = c.alpha;
        frame(1 | 2, options);
        EXPECT_EQ(pixel(0, 24, 16), c.runs ? (std::array<int, 4>{64, 128, 191, 255}) : (std::array<int, 4>{0, 0, 0, 255}));
        EXPECT_EQ(pixel(0, 8, 16)[0], c.runs ? 255 : 0);
    }
}

TEST_F(MainPassesTest, ChannelClearsTouchOnlyTheirChannels)
{
    fill(0, 0, 0, 0, 0);
    frame(8);  // red only
    EXPECT_EQ(pixel(0, 24, 16), (std::array<int, 4>{64, 0, 0, 0}));
    fill(0, 0, 0, 0, 0);
    frame(16 | 64);  // green and alpha
    EXPECT_EQ(pixel(0, 24, 16), (std::array<int, 4>{0, 128, 0, 255}));
}

// The scene pass keeps its copy of the list while the list hands in the same
// entries; whatever changes them shows in the very next frame, a list of
// the same length among them. Red: the quad over the left half; the right
// quad is green.
TEST_F(MainPassesTest, AListChangedBetweenFramesIsDrawnAsItIsNow)
{
    struct V {
        uint8_t c[4];
        float p[3];
    } v[6] = {{{0, 255, 0, 255}, {0, -1, 0}}, {{0, 255, 0, 255}, {1, -1, 0}}, {{0, 255, 0, 255}, {1, 1, 0}},
              {{0, 255, 0, 255}, {0, -1, 0}}, {{0, 255, 0, 255}, {1, 1, 0}},  {{0, 255, 0, 255}, {0, 1, 0}}};
    Render::RenderableMesh right;
    right.renderableType = 2;
    right.batches = quad.batches;
    right.batches[0].vertexBuffers[0] = device->createVertexBuffer(sizeof v, v, false);
    struct Case {
        const char* name;
        void (*change)(Render::RenderList& list, Render::RenderableMesh& left, Render::RenderableMesh& right);
        bool leftRed, rightGreen;
    };
    const Case cases[] = {
        {"unchanged", [](Render::RenderList&, Render::RenderableMesh&, Render::RenderableMesh&) {}, true, false},
        {"entry added", [](Render::RenderList& l, Render::RenderableMesh&, Render::RenderableMesh& r) { l.add(&r, 1, 1.0f, 0); },
         true, true},
        {"emptied", [](Render::RenderList& l, Render::RenderableMesh&, Render::RenderableMesh&) { l.clear(); }, false,
         false},
        {"same length, other entry",
         [](Render::RenderList& l, Render::RenderableMesh&, Render::RenderableMesh& r) {
             l.clear();
             l.add(&r, 1, 0.0f, 0);
         },
         false, true},
        {"assigned",
         [](Render::RenderList& l, Render::RenderableMesh& q, Render::RenderableMesh& r) {
             l = Render::RenderList{{&q}, {&r}};
         },
         true, true},
        {"moved away",
         [](Render::RenderList& l, Render::RenderableMesh&, Render::RenderableMesh&) {
             Render::RenderList taken(std::move(l));
         },
         false, false},
        {"back to the first", [](Render::RenderList& l, Render::RenderableMesh& q, Render::RenderableMesh&) { l.add(&q, 1, 0.0f, 0); },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(list, quad, right);
        frame(1 | 2);
        EXPECT_EQ(pixel(0, 8, 16)[0], c.leftRed ? 255 : 64);
        EXPECT_EQ(pixel(0, 24, 16)[1], c.rightGreen ? 255 : 128);
    }
    right.releaseBuffers(false);
}

TEST_F(MainPassesTest, EndPassCopiesTheChainIntoTheHostTarget)
{
    // A host target of the context's size as main frame buffer, and a post
    // pass that reads the chain: the scene goes into an intermediate target
    // and the end pass brings the result home.
    const uint32_t color = device->createTexture(TextureTarget::Texture2D, 32, 32, TextureFormat::RGBA8, 0, 0);
    const uint32_t host = device->createFrameBuffer(color, 0, FrameBufferFlags::DepthStencilRenderbuffer);
    ASSERT_NE(host, 0u);
    context->mainFrameBuffer = host;
    auto* prep = dynamic_cast<Render::OGL20::PrepFilter*>(context->prepFilter);
    ASSERT_NE(prep, nullptr);
    auto post = std::make_shared<CopyPass>(prep);
    context->filterTable()[Render::ColorTransform] = post;
    fill(host, 0, 0, 0, 0);
    frame(1 | 2);
    EXPECT_NE(post->read, 0u);
    EXPECT_EQ(context->getFullscreenFilter(Render::End)->getName(), "EndFilter_CopyColors");
    EXPECT_EQ(pixel(host, 24, 16), (std::array<int, 4>{64, 128, 191, 255}));
    EXPECT_EQ(pixel(host, 8, 16), (std::array<int, 4>{255, 0, 0, 255}));
    context->filterTable()[Render::ColorTransform] = Render::OGL20::DisabledFilter::create();
    context->mainFrameBuffer = 0;
    device->destroyFrameBuffer(host);
    device->destroyTexture(color);
}

} // namespace
