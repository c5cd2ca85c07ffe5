// The colour pass-through node on a real OpenGL device: a graph whose first
// node fills its target with one colour and whose second copies that target
// into the default frame buffer.
#include "FilterGraph/ColorPassThroughFilter.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "FilterGraph/GLRenderServicesTesting.h"
#include "FilterGraph/Graph.h"

#include "gl/GLTestContext.h"
#include "opengl/Device.h"
#include "opengl/Renderer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tarv::FilterGraph;
using namespace Tarv::RenderCore;

namespace {

using FilterGraphTesting::DeviceRenderServices;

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
