// The composite node and the scene nodes in a described graph, drawn through
// a real OpenGL render context on Mesa's software rasteriser.
#include "RenderNodes/CompositeNode.h"
#include "RenderNodes/RenderClasses.h"
#include "RenderNodes/SceneNodes.h"

#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "FilterGraph/GLRenderServicesTesting.h"
#include "FilterGraph/GraphDescription.h"
#include "Render/CameraFacts.h"
#include "Render/IComposite.h"
#include "FilterGraph/RenderNodeRegistry.h"
#include "Render/RenderableMesh.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <GL/glew.h>

#include <array>

namespace {

using namespace Tarv::RenderCore;
using FilterGraphTesting::LogCapture;

constexpr int kSize = 32;

Render::CameraFacts cameraFacts(const Foundation::Camera& c)
{
    Render::CameraFacts f;
    f.view = c.view;
    f.projection = c.projection;
    f.viewport[0] = c.viewportX;
    f.viewport[1] = c.viewportY;
    f.viewport[2] = c.viewportWidth;
    f.viewport[3] = c.viewportHeight;
    return f;
}

// A composite as the engine's would be seen from the passes: one layer's
// renderable in its list, its clear colour handed to the context.
class TestComposite : public Tarv::IComposite {
public:
    TestComposite(int32_t id, Render::IContext& context) : IComposite(id, 1), context_(context)
    {
        viewportWidth = viewportHeight = kSize;
        camera.setViewport(0, 0, kSize, kSize);
        options.compositeId = id;
    }
    void render() override {}
    void update() override {}
    void setViewport(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        viewportX = x;
        viewportY = y;
        viewportWidth = w;
        viewportHeight = h;
    }
    Render::RenderOptions& getRenderOptions() override { return options; }
    const Render::RenderOptions& getRenderOptions() const override { return options; }
    void updateAndRender() override
    {
        ++updates;
        frameList.clear();
        for (Tarv::IRender::Renderable* r : renderables)
            frameList.add(r, 7, 0.0f, 0);
    }
    void applyViewportAndClear(Render::RenderList& out) override
    {
        context_.setSize(viewportWidth, viewportHeight);
        const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        context_.setClearRequest(1 | 2, color, 1.0f, viewportX, viewportY, viewportWidth, viewportHeight);
        out = frameList;
    }
    void performPendingRequests() override {}
    void performColorAt() override { ++colorAtCalls; }
    void projectedToGlobal(const double in[3], double out[3]) const override
    {
        for (int i = 0; i < 3; ++i)
            out[i] = in[i];
    }
    bool isGeocentric() const override { return false; }

    Render::RenderOptions options;
    Render::RenderList frameList;
    std::vector<Tarv::IRender::Renderable*> renderables;
    int updates = 0, colorAtCalls = 0;

private:
    Render::IContext& context_;
};

std::map<int32_t, Tarv::IComposite*> gComposites;
Tarv::IComposite* findTestComposite(int32_t id)
{
    auto it = gComposites.find(id);
    return it == gComposites.end() ? nullptr : it->second;
}

class SceneNodesTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::setCameraReader(cameraFacts);
        Render::registerRenderClasses();
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(kSize, kSize);
        manager = std::make_unique<Tarv::FilterGraph::FilterGraphManager>();
        registry = std::make_unique<Render::FilterGraph::RenderNodeRegistry>(manager.get());
        services = std::make_unique<FilterGraphTesting::DeviceRenderServices>(context->getDevice(),
                                                                                context->getRenderer(), kSize, kSize);
        composite = std::make_unique<TestComposite>(1, *context);
        gComposites[1] = composite.get();
        Render::setCompositeFinder(findTestComposite);

        struct V {
            uint8_t c[4];
            float p[3];
        } v[6] = {{{255, 0, 0, 255}, {-1, -1, 0}}, {{255, 0, 0, 255}, {0, -1, 0}}, {{255, 0, 0, 255}, {0, 1, 0}},
                  {{255, 0, 0, 255}, {-1, -1, 0}}, {{255, 0, 0, 255}, {0, 1, 0}},  {{255, 0, 0, 255}, {-1, 1, 0}}};
        Render::MeshBatch b;
        b.vertexBuffers[0] = context->getDevice()->createVertexBuffer(sizeof v, v, false);
        b.count = 6;
        b.material.cullMode = 2;
        quad.renderableType = 2;
        quad.batches = {b};
        composite->renderables = {&quad};
    }
    void TearDown() override
    {
        Render::setCompositeFinder(nullptr);
        gComposites.clear();
        if (context) {
            manager->destroyAllGraphs();
            registry.reset();
            manager.reset();
            quad.releaseBuffers(false);
            context->releaseDeviceResources();
        }
        context.reset();
        Render::ContextTables::clearRegistrations();
        Render::FilterGraph::RenderNodeRegistry::clearNodeTypes();
        Render::setCameraReader(nullptr);
    }
    bool build(const std::string& text)
    {
        const auto description = Tarv::FilterGraph::readGraphDescriptionText(text, *manager);
        EXPECT_TRUE(description.ok) << (description.messages.empty() ? "" : description.messages[0]);
        return description.ok && manager->createGraph(1, description.records, services.get());
    }
    bool frame()
    {
        float delay = 0;
        manager->render(1, 1.0, delay);
        glFinish();
        return true;
    }
    std::array<int, 4> pixel(int x, int y)
    {
        context->getDevice()->setFrameBuffer(0, 5, 5);
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<Render::OGL20::Context> context;
    std::unique_ptr<Tarv::FilterGraph::FilterGraphManager> manager;
    std::unique_ptr<Render::FilterGraph::RenderNodeRegistry> registry;
    std::unique_ptr<FilterGraphTesting::DeviceRenderServices> services;
    std::unique_ptr<TestComposite> composite;
    Render::RenderableMesh quad;
};

TEST_F(SceneNodesTest, CompositeIsClearedAndDrawnThroughTheGraph)
{
    LogCapture log;
    ASSERT_TRUE(build(R"({"filter-graph": 1, "graph": [
        {"start": true, "type": "kterra-composite", "composite": 1},
        {"type": "clear-composite"},
        {"type": "render-composite"},
        {"type": "color-to-default"}]})"))
        << (LogCapture::errors.empty() ? "" : LogCapture::errors[0]);
    frame();
    EXPECT_TRUE(LogCapture::errors.empty()) << LogCapture::errors[0];
    EXPECT_EQ(composite->updates, 1);
    EXPECT_EQ(pixel(24, 16), (std::array<int, 4>{64, 128, 191, 255}));
    EXPECT_EQ(pixel(8, 16), (std::array<int, 4>{255, 0, 0, 255}));

    // Leaving out the quad's layer leaves only the clear colour.
    manager->destroyAllGraphs();
    ASSERT_TRUE(build(R"({"filter-graph": 1, "graph": [
        {"start": true, "type": "kterra-composite", "composite": 1},
        {"type": "clear-composite"},
        {"type": "render-composite", "layers-excluded": [7]},
        {"type": "color-to-default"}]})"));
    frame();
    EXPECT_EQ(pixel(8, 16), (std::array<int, 4>{64, 128, 191, 255}));
}

// A layer's renderable that clears the depth buffer while it is drawn.
class DepthClearing : public Tarv::IRender::Renderable {
public:
    void render(uint32_t reason, const Render::Mat44<double>&, const Foundation::Camera&, uint32_t) override
    {
        reasons.push_back(reason);
        if (clears && reason == Render::RenderReason::NORMAL)
            Render::IContext::current()->getDevice()->clear(ClearFlags::Depth, nullptr, 1.0f, 0, 0, 0, 0, 0);
    }
    bool clears = true;
    std::vector<uint32_t> reasons;
};

TEST_F(SceneNodesTest, DepthClearedPartWayIsDrawnAgain)
{
    // The node draws into a target of its own with a depth texture.
    IDevice* device = context->getDevice();
    const uint32_t color = device->createTexture(TextureTarget::Texture2D, kSize, kSize, TextureFormat::RGBA8, 0, 0);
    const uint32_t depth =
        device->createTexture(TextureTarget::Texture2D, kSize, kSize, TextureFormat::DepthStencil, 0, 0);
    const uint32_t target = device->createFrameBuffer(color, depth, 0);
    ASSERT_NE(target, 0u);
    Foundation::Camera camera;
    camera.setViewport(0, 0, kSize, kSize);
    for (bool clears : {true, false}) {
        SCOPED_TRACE(clears);
        DepthClearing layer;
        layer.clears = clears;
        Render::RenderList list;
        list.add(&quad, 7, 0, 0);
        list.add(&layer, 7, 0, 0);
        Render::FilterGraph::RenderComposite node;
        node.renderServices = services.get();
        node.renderList.set(&list);
        node.camera.set(&camera);
        node.outputFrameBuffer = target;
        node.prepare();
        context->setFrameBuffer(target);
        node.render();
        const std::vector<uint32_t> expected =
            clears ? std::vector<uint32_t>{Render::RenderReason::NORMAL, Render::RenderReason::DEPTHPASS}
                   : std::vector<uint32_t>{Render::RenderReason::NORMAL};
        EXPECT_EQ(layer.reasons, expected);
        EXPECT_EQ(context->mainDepthFrameBuffer, target);
    }
    device->destroyFrameBuffer(target);
    device->destroyTexture(color);
    device->destroyTexture(depth);
}

TEST_F(SceneNodesTest, MissingCompositeWarnsOnceAndPublishesDefaults)
{
    LogCapture log;
    ASSERT_TRUE(build(R"({"filter-graph": 1, "graph": [
        {"start": true, "type": "kterra-composite", "composite": 1},
        {"type": "render-composite"}]})"));
    frame();
    gComposites.clear();
    frame();
    frame();
    int warnings = 0;
    for (const std::string& w : LogCapture::warnings)
        warnings += w.find("Cannot find Composite id 1 when kterra-composite node shall call Composite update.") !=
                    std::string::npos;
    EXPECT_EQ(warnings, 1);
}

TEST(SceneNodeParameters, RenderReasonWordsAndContentTest)
{
    Render::FilterGraph::RenderCompositeColor color;
    Render::FilterGraph::RenderCompositeDepth depth;
    EXPECT_EQ(color.renderReason.get(), 0x1);
    EXPECT_EQ(depth.renderReason.get(), 0x2);
    EXPECT_TRUE(color.setParameter("render-reason", std::string("SHADOWPASS")));
    EXPECT_EQ(color.renderReason.get(), 0x8);
    for (const char* bad : {"shadowpass", "NORMAL "})
        EXPECT_FALSE(color.setParameter("render-reason", std::string(bad))) << bad;
    EXPECT_EQ(color.renderReason.get(), 0x8);
    EXPECT_EQ(color.getValue("render-reason"), nullptr);

    // The colour node follows whether its reason has content.
    color.setParameter("render-reason", std::string("NORMAL"));
    Render::RenderableMesh overlay;
    overlay.renderReasonMask = 0x10;
    Render::RenderList list;
    list.add(&overlay, 1, 0, 0);
    color.renderList.set(&list);
    bool active = true;
    EXPECT_TRUE(color.evaluateActive(active));
    EXPECT_FALSE(active);
    EXPECT_FALSE(color.evaluateActive(active));
    Render::RenderableMesh scene;
    list.add(&scene, 1, 0, 0);
    EXPECT_TRUE(color.evaluateActive(active));
    EXPECT_TRUE(active);

    // The depth-in-colour switch only ever turns on.
    EXPECT_TRUE(depth.setParameter("use-depth-in-color-fragment-shader", true));
    EXPECT_TRUE(depth.setParameter("use-depth-in-color-fragment-shader", false));
    EXPECT_EQ(depth.shaderVariant.get(), 1);
    EXPECT_FALSE(depth.setParameter("other", true));
}

TEST(SceneNodeParameters, FilterStackSimulationNamesMatchWhole)
{
    Render::FilterGraph::RenderComposite node;
    EXPECT_NE(node.getValue("filter-stack-simulation"), nullptr);
    for (const char* name : {"filter-stack-simulatio", "filter-stack-simulationX", "Filter-stack-simulation"})
        EXPECT_EQ(node.getValue(name), nullptr) << name;
    bool active = true;
    node.simulationMainDraw.set(false);
    EXPECT_FALSE(node.evaluateActive(active));  // simulation off: never changes
    node.filterStackSimulation.set(true);
    EXPECT_TRUE(node.evaluateActive(active));
    EXPECT_FALSE(active);
    EXPECT_FALSE(node.evaluateActive(active));
}

} // namespace

namespace {

TEST(CompositeNodeRules, EnlargedViewport)
{
    using Render::FilterGraph::CompositeNode;
    // 10 units above the terrain at 50 pixels per unit: 500, raised to 2000.
    EXPECT_DOUBLE_EQ(CompositeNode::enlargedWidth(110.0, 100.0, 50.0, 8000.0), 2000.0);
    EXPECT_DOUBLE_EQ(CompositeNode::enlargedWidth(1000.0, 0.0, 50.0, 8000.0), 8000.0);
    EXPECT_DOUBLE_EQ(CompositeNode::enlargedWidth(100.0, 0.0, 50.0, 8000.0), 5000.0);
}

TEST(CompositeNodeRules, ReadsColorDepthFollowsTheOptions)
{
    using Render::FilterGraph::CompositeNode;
    Render::RenderOptions o;
    EXPECT_FALSE(CompositeNode::readsColorDepth(o));
    o.dithering = true;
    EXPECT_TRUE(CompositeNode::readsColorDepth(o));
    o = Render::RenderOptions();
    o.transparentLayers = {2};
    o.transparentLayerAlpha = 1.0f;
    EXPECT_FALSE(CompositeNode::readsColorDepth(o));
    o.transparentLayerAlpha = 0.5f;
    EXPECT_TRUE(CompositeNode::readsColorDepth(o));
}

} // namespace
