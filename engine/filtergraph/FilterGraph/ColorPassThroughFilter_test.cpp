// The colour pass-through node on a real OpenGL device: a graph whose first
// node fills its target with one colour and whose second copies that target
// into the default frame buffer.
#include "FilterGraph/ColorPassThroughFilter.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "FilterGraph/Graph.h"

#include "gl/GLTestContext.h"
#include "opengl/Device.h"
#include "opengl/Renderer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tarv::FilterGraph;
using namespace Tarv::RenderCore;

namespace {

// Render services over one OpenGL device, as the engine's compositing gives
// them to a context, reduced to what these graphs call.
class DeviceRenderServices : public FilterGraphRenderInterfaceBase {
public:
    DeviceRenderServices(IDevice* d, IRenderer* r, int w, int h) : device(d), renderer(r), width(w), height(h) {}
    IDevice* getDevice() override { return device; }
    IRenderer* getRenderer() override { return renderer; }
    int getWidth() override { return width; }
    int getHeight() override { return height; }
    void setCanvas(int, int, int w, int h) override
    {
        width = w;
        height = h;
    }
    uint32_t createShader(const char* vs, const char* fs) override
    {
        const int32_t id = device->createShaderGroupFromSource(vs, 0, fs, 0, ShaderSourceKind::Legacy, "fg");
        if (id <= 0)
            errorFlag = true;
        return id > 0 ? static_cast<uint32_t>(id) : 0;
    }
    int getShaderConstantLocation(uint32_t program, const char* name) override
    {
        return device->getUniformLocation(static_cast<int32_t>(program), name);
    }
    void setShaderSampler(uint32_t program, const char* name, int unit) override
    {
        device->useShader(static_cast<int32_t>(program), 255);
        device->setSampler(device->getSamplerLocation(static_cast<int32_t>(program), name), unit);
    }
    uint32_t createTexture(const std::string& kind, const std::set<std::string>&) override
    {
        if (kind == "DEPTH")
            return device->createTexture(TextureTarget::Texture2D, width, height, TextureFormat::DepthStencil, 0, 0);
        return device->createTexture(TextureTarget::Texture2D, width, height, TextureFormat::RGBA8,
                                     TextureFlags::Linear, 0);
    }
    uint32_t createFrameBuffer(uint32_t color, uint32_t depth, bool withDepth) override
    {
        const uint32_t id = device->createFrameBuffer(
            color, depth, depth == 0 && withDepth ? uint32_t(FrameBufferFlags::DepthStencilRenderbuffer) : 0u);
        if (id == 0)
            errorFlag = true;
        return id;
    }
    int getDeviceError() override { return 0; }
    bool prefersColorWithDepth() override { return true; }
    bool allowsAnyFrameBufferPair() override { return false; }
    bool needsAlphaOne() override { return false; }
    bool supportsDepthTextures() override { return true; }
    void setFrameBuffer(uint32_t fb) override
    {
        device->setFrameBuffer(fb);
        if (fb == 0) {
            device->setViewport(0, 0, width, height);
        } else {
            device->setViewport(0, 0, device->getFrameBufferWidth(fb), device->getFrameBufferHeight(fb));
        }
    }
    uint32_t getFrameBufferColorTexture(uint32_t fb) override { return fb ? device->getFrameBufferColorTexture(fb) : 0; }
    uint32_t getFrameBufferDepthTexture(uint32_t fb) override { return fb ? device->getFrameBufferDepthTexture(fb) : 0; }
    uint32_t getDefaultFrameBuffer() override { return 0; }
    void destroyTexture(uint32_t id) override { device->destroyTexture(id); }
    void destroyFrameBuffer(uint32_t id) override { device->destroyFrameBuffer(id); }
    void setSizeMultiplier(int) override {}
    void clearFrameBuffer(uint32_t fb, bool color, bool depth, bool white) override
    {
        setFrameBuffer(fb);
        const float whiteColor[4] = {1, 1, 1, 1};
        const float black[4] = {0, 0, 0, 0};
        uint32_t flags = ClearFlags::Depth | ClearFlags::Stencil;
        if (fb != 0 && (white || color))
            flags |= ClearFlags::Color;
        device->clear(flags, white ? whiteColor : black, 1.0f, 0, 0, 0, 0, 0);
    }
    void resizeToCanvas(uint32_t fb) override
    {
        if (fb != 0)
            device->resizeFrameBuffer(fb, width, height, true);
    }
    bool textureMatchesTarget(uint32_t texture, uint32_t fb) override
    {
        if (texture == 0)
            return true;
        const int w = fb ? device->getFrameBufferWidth(fb) : width;
        const int h = fb ? device->getFrameBufferHeight(fb) : height;
        return device->getTextureWidth(texture) == w && device->getTextureHeight(texture) == h;
    }
    void saveFrameBufferPng(const std::string&, const std::string&) override {}
    void beginDebugGroup(std::vector<uint32_t>, int, bool, std::string, std::string, int) override {}

    IDevice* device;
    IRenderer* renderer;
    int width, height;
};

// Fills its bound target with one colour.
class FillNode : public FilterGraphNode {
public:
    void render() override
    {
        const float color[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        renderServices->getDevice()->clear(ClearFlags::Color, color, 1.0f, 0, 0, 0, 0, 0);
    }
};

class FillFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new FillNode(); }
    void getCapabilities(FilterGraphNodeCapabilities&, bool) override {}
};

class ColorPassThroughGL : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        device = std::make_unique<OGL20::Device>();
        ASSERT_TRUE(device->initialize());
        renderer = std::make_unique<OGL20::Renderer>(device.get());
        renderer->resetStates();
        services = std::make_unique<DeviceRenderServices>(device.get(), renderer.get(), gl->width(), gl->height());
        manager = std::make_unique<FilterGraphManager>();
        manager->registerFactory("fill", &fill);
        manager->registerFactory("graph-debug", &fill);
    }
    void TearDown() override
    {
        manager.reset();
        services.reset();
        renderer.reset();
        device.reset();
    }

    std::vector<NodeCreateInfo> fillThenCopy(bool copyActive)
    {
        NodeCreateInfo a;
        a.name = "fill";
        a.type = "fill";
        NodeCreateInfo b;
        b.name = "copy";
        b.type = "color-pass-through";
        b.parents = {0};
        b.active = copyActive;
        TextureInput input;
        input.sourceIndex = 0;
        input.request.kind = "COLOR";
        input.request.format = "RGBA";
        b.textureInputs.push_back(input);
        return {a, b};
    }

    FillFactory fill;
    std::unique_ptr<OGL20::Device> device;
    std::unique_ptr<OGL20::Renderer> renderer;
    std::unique_ptr<DeviceRenderServices> services;
    std::unique_ptr<FilterGraphManager> manager;
};

TEST_F(ColorPassThroughGL, CopiesTheInputTargetIntoTheDefaultFrameBuffer)
{
    FilterGraphTesting::LogCapture log;
    manager->setCanvas(0, {0, 0, gl->width(), gl->height()});
    ASSERT_TRUE(manager->createGraph(1, fillThenCopy(true), services.get()))
        << (FilterGraphTesting::LogCapture::errors.empty() ? "" : FilterGraphTesting::LogCapture::errors[0]);
    float delay = 0;
    manager->render(1, 1.0, delay);
    EXPECT_TRUE(FilterGraphTesting::LogCapture::errors.empty());
    device->setFrameBuffer(0);
    EXPECT_EQ(gl->readPixelRGBA(gl->width() / 2, gl->height() / 2), 0xFF0000FFu);
    EXPECT_EQ(gl->readPixelRGBA(1, gl->height() - 2), 0xFF0000FFu);
}

TEST_F(ColorPassThroughGL, DrawsOnlyIntoANewTargetWithAnInputColour)
{
    const int w = gl->width(), h = gl->height();
    // A red texture as input.
    const uint32_t texture = services->createTexture("RGBA", {});
    const uint32_t target = services->createFrameBuffer(texture, 0, false);
    const float red[4] = {1, 0, 0, 1};
    services->setFrameBuffer(target);
    device->clear(ClearFlags::Color, red, 1.0f, 0, 0, 0, 0, 0);
    const float blue[4] = {0, 0, 1, 1};
    services->setFrameBuffer(0);
    device->clear(ClearFlags::Color, blue, 1.0f, 0, 0, 0, 0, 0);

    ColorPassThroughFilter node;
    node.renderServices = services.get();
    node.prepare();
    ASSERT_NE(node.program, 0u);
    node.render(); // no input colour
    node.inputColorTextures = {texture};
    node.writesToNewTargetFlag = false; // the target is the input
    node.render();
    device->setFrameBuffer(0);
    EXPECT_EQ(gl->readPixelRGBA(w / 2, h / 2), 0x0000FFFFu);
    node.writesToNewTargetFlag = true;
    services->setFrameBuffer(0);
    node.render();
    EXPECT_EQ(gl->readPixelRGBA(w / 2, h / 2), 0xFF0000FFu);
    services->destroyFrameBuffer(target);
    services->destroyTexture(texture);
}

TEST(FullscreenFilterBase, SamplingModeAndFailedQuadBuffer)
{
    FilterGraphTesting::LogCapture log;
    FilterGraphTesting::FakeRenderServices services;
    ColorPassThroughFilter node;
    node.renderServices = &services;
    services.matchSizes = false;
    EXPECT_EQ(node.selectSamplingMode(0, 5), 2);
    EXPECT_EQ(node.selectSamplingMode(3, 5), 0);
    services.matchSizes = true;
    EXPECT_EQ(node.selectSamplingMode(3, 5), 2);
    // No device: the buffer cannot be made; reported once, not retried.
    EXPECT_EQ(node.getQuadBuffer(), 0u);
    EXPECT_TRUE(services.errorFlag);
    EXPECT_EQ(node.getQuadBuffer(), 0u);
    EXPECT_EQ(FilterGraphTesting::LogCapture::errors,
              (std::vector<std::string>{"(FilterGraph) Error: Failed to create vertex buffer object.\n"}));
}

} // namespace
