#include "FilterGraph/PrepFilterBase.h"

#include "gl/GLTestContext.h"
#include "opengl/Device.h"
#include "opengl/Renderer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tarv::RenderCore;

namespace {

class TestPrepFilter : public Render::PrepFilterBase {
public:
    explicit TestPrepFilter(IDevice* d) : PrepFilterBase(d) {}
    void update(const Foundation::Camera&, const Render::RenderOptions&, const Render::RenderList&,
                const Render::ClearInfo&) override {}
    void renderDepth(const Foundation::Camera&, const Render::RenderList&) override {}
    void bindTarget(uint32_t frameBuffer) override
    {
        device->setFrameBuffer(frameBuffer);
        device->setViewport(0, 0, device->getFrameBufferWidth(frameBuffer), device->getFrameBufferHeight(frameBuffer));
    }
    void setFullscreenPassState() override {}
    Render::DepthInfo getDepthInfo() override { return {}; }
    uint32_t getDepthFrameBuffer() override { return 0; }
};

class PrepFilterGL : public OrqTesting::GLTest {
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
        renderer->setCullMode(CullMode::None);
    }
    void TearDown() override
    {
        renderer.reset();
        device.reset();
    }

    uint32_t target(uint32_t& texture, int w, int h, float r, float g, float b)
    {
        texture = device->createTexture(TextureTarget::Texture2D, w, h, TextureFormat::RGBA8, TextureFlags::Linear, 0);
        const uint32_t fb = device->createFrameBuffer(texture, 0, 0);
        device->setFrameBuffer(fb);
        device->setViewport(0, 0, w, h);
        const float color[4] = {r, g, b, 1};
        device->clear(ClearFlags::Color, color, 1.0f, 0, 0, 0, 0, 0);
        return fb;
    }

    unsigned pixelOf(uint32_t fb)
    {
        device->setFrameBuffer(fb);
        return gl->readPixelRGBA(4, 4);
    }

    std::unique_ptr<OGL20::Device> device;
    std::unique_ptr<OGL20::Renderer> renderer;
};

TEST_F(PrepFilterGL, PassCountDecidesWhichTargetHoldsTheResult)
{
    TestPrepFilter prep(device.get());
    ASSERT_NE(prep.blurProgram, 0u);
    uint32_t sourceTexture = 0, textureA = 0, textureB = 0;
    target(sourceTexture, 32, 32, 1, 0, 0);
    for (int passes : {0, 1, 2}) {
        SCOPED_TRACE(passes);
        const uint32_t a = target(textureA, 32, 32, 0, 1, 0);
        const uint32_t b = target(textureB, 32, 32, 0, 1, 0);
        const int result = prep.renderPass(sourceTexture, a, b, textureA, textureB, passes);
        EXPECT_EQ(result, passes % 2 == 0 ? 1 : 0);
        // A uniform red source stays red through every blur.
        EXPECT_EQ(pixelOf(result == 1 ? b : a), 0xFF0000FFu);
        if (passes == 0) {
            EXPECT_EQ(pixelOf(a), 0x00FF00FFu);
        }
        device->destroyFrameBuffer(a);
        device->destroyFrameBuffer(b);
        device->destroyTexture(textureA);
        device->destroyTexture(textureB);
    }
}

TEST_F(PrepFilterGL, SameSizeComparesTextureAndTarget)
{
    uint32_t square = 0, wide = 0;
    const uint32_t squareTarget = target(square, 512, 512, 0, 0, 0);
    const uint32_t wideTarget = target(wide, 512, 256, 0, 0, 0);
    EXPECT_TRUE(Render::sameSize(*device, 0, wideTarget, 1, 1));
    EXPECT_TRUE(Render::sameSize(*device, square, squareTarget, 0, 0));
    EXPECT_FALSE(Render::sameSize(*device, square, wideTarget, 0, 0));
    EXPECT_TRUE(Render::sameSize(*device, wide, 0, 512, 256));
}

} // namespace
