#include "opengl/Device.h"
#include "opengl/Renderer.h"

#include "gl/GLTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tarv::RenderCore;
using OGL20::Device;

std::vector<std::string> gLog;
void sink(const char* f, ...)
{
    va_list a;
    va_start(a, f);
    char b[8192];
    std::vsnprintf(b, sizeof(b), f, a);
    va_end(a);
    gLog.push_back(b);
}
bool logged(const std::string& text)
{
    for (const std::string& s : gLog)
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

// Engine-style sources: no version line, legacy built-ins.
const char* kSolidVs = "attribute vec2 vertPos;\nuniform vec2 offset;\n"
                       "void main() { gl_Position = vec4(vertPos + offset, depthZ(), 1.0); }\n";
const char* kSolidFs = "uniform vec4 color;\nvoid main() { gl_FragColor = color; }\n";
const char* kTexturedVs = "attribute vec2 vertPos;\nvarying vec2 uv;\n"
                          "void main() { uv = vertPos * 0.5 + 0.5; gl_Position = vec4(vertPos, 0.0, 1.0); }\n";
const char* kTexturedFs = "uniform sampler2D tex;\nvarying vec2 uv;\n"
                          "void main() { gl_FragColor = texture2D(tex, uv); }\n";
const char* kInstancedVs = "attribute vec2 vertPos;\nattribute vec2 shift;\n"
                           "void main() { gl_Position = vec4(vertPos + shift, 0.0, 1.0); }\n";

struct Rgba {
    unsigned r, g, b, a;
};

class DeviceTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        gLog.clear();
        setLogCallbacks(sink, sink, sink);
        makeDevice(nullptr);
    }
    // A device on the driver (null: the real one) with a renderer, the
    // vertPos declaration and the full-screen quad.
    void makeDevice(std::unique_ptr<OGL20::DriverInfo> driver)
    {
        renderer.reset();
        device = std::make_unique<Device>(std::move(driver));
        ASSERT_TRUE(device->initialize());
        renderer = std::make_unique<OGL20::Renderer>(device.get());
        renderer->resetStates();
        renderer->setCullMode(CullMode::None);
        device->setViewport(0, 0, 64, 64);
        VertexElement e;
        e.name = "vertPos";
        e.type = VertexElementType::Float;
        e.count = 2;
        declaration = device->createVertexDeclaration(1, &e);
        const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
        quadBuffer = device->createVertexBuffer(sizeof(quad), quad, false);
    }
    void TearDown() override
    {
        renderer.reset();
        device.reset();
        setLogCallbacks(nullptr, nullptr, nullptr);
    }

    int32_t solidProgram(float z = 0.0f)
    {
        const std::string vs = "float depthZ() { return " + std::to_string(z) + "; }\n" + kSolidVs;
        return device->createShaderProgram(vs.c_str(), 0, ShaderSourceKind::Legacy, kSolidFs, 0,
                                           ShaderSourceKind::Legacy, nullptr);
    }
    // Draws the full-screen quad (scaled by the vertex data) with a colour.
    void drawQuad(int32_t program, const float color[4], float dx = 0, float dy = 0)
    {
        device->useShader(program, 255);
        device->setUniform(device->getUniformLocation(program, "color"), UniformType::Vec4, color, 1);
        const float offset[2] = {dx, dy};
        device->setUniform(device->getUniformLocation(program, "offset"), UniformType::Vec2, offset, 1);
        device->setVertexDeclaration(declaration);
        device->setVertexStream(0, quadBuffer, 0, 8);
        device->drawArrays(PrimitiveType::Triangles, 0, 6);
    }
    Rgba pixel(int x, int y)
    {
        uint8_t p[4] = {};
        device->readPixelsRGBA8(x, y, 1, 1, p);
        return {p[0], p[1], p[2], p[3]};
    }
    void expectPixel(int x, int y, Rgba want, unsigned tolerance = 0)
    {
        const Rgba got = pixel(x, y);
        auto near = [tolerance](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= tolerance; };
        EXPECT_TRUE(near(got.r, want.r) && near(got.g, want.g) && near(got.b, want.b) && near(got.a, want.a))
            << "at (" << x << "," << y << ") got " << got.r << " " << got.g << " " << got.b << " " << got.a
            << " want " << want.r << " " << want.g << " " << want.b << " " << want.a;
    }

    std::unique_ptr<Device> device;
    std::unique_ptr<OGL20::Renderer> renderer;
    uint32_t declaration = 0;
    uint32_t quadBuffer = 0;
};

TEST_F(DeviceTest, InitialisesOnTheDriverWithItsCapabilities)
{
    const uint64_t caps = device->getCaps();
    for (uint64_t bit : {DeviceCaps::Initialised, DeviceCaps::Instancing, DeviceCaps::MipmapGeneration,
                         DeviceCaps::DepthTextures, DeviceCaps::FloatTextures, DeviceCaps::Textures3D})
        EXPECT_TRUE(caps & bit) << std::hex << bit;
    EXPECT_EQ(device->getLowestGlsl(), 120);
    EXPECT_GE(device->getHighestGlsl(), 450);
    EXPECT_GE(device->getFeatureLevel(), 1);
    EXPECT_TRUE(logged("Supported GLSL versions: [120, "));
    EXPECT_FALSE(logged("#version 120 not supported"));
    EXPECT_NE(device->getDescription().find(";"), std::string::npos);
    EXPECT_FALSE(device->hasWorkaround(0));
}

TEST_F(DeviceTest, FailedCallsLeaveThePendingErrorUntilRead)
{
    EXPECT_EQ(device->takePendingError(), 0);
    const uint32_t tex = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
    ASSERT_NE(tex, 0u);
    const uint32_t fb = device->createFrameBuffer(tex, 0, 0);
    ASSERT_NE(fb, 0u);
    EXPECT_EQ(device->getFrameBufferWidth(fb), 4);
    EXPECT_EQ(device->takePendingError(), 0);

    const struct {
        const char* what;
        std::function<void()> call;
        int32_t code;
    } cases[] = {
        {"negative texture size", [&] { device->createTexture(TextureTarget::Texture2D, -1, 4, TextureFormat::RGBA8, 0, 0); },
         GL_INVALID_VALUE},
        {"ETC1 texture", [&] { device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::ETC1, 0, 0); },
         GL_INVALID_ENUM},
        {"unknown colour texture", [&] { device->createFrameBuffer(999, 0, 0); }, GL_INVALID_VALUE},
        {"unknown frame buffer", [&] { device->resizeFrameBuffer(999, 8, 8, true); }, GL_INVALID_VALUE},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(device->takePendingError(), c.code) << c.what;
        EXPECT_EQ(device->takePendingError(), 0) << c.what;
    }
    // The first failure is kept until read.
    device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::ETC1, 0, 0);
    device->resizeFrameBuffer(999, 8, 8, true);
    EXPECT_EQ(device->takePendingError(), GL_INVALID_ENUM);
    EXPECT_EQ(device->takePendingError(), 0);
    device->destroyFrameBuffer(fb);
    device->destroyTexture(tex);
}

TEST_F(DeviceTest, ClearsWholeTargetOrRectangleAndRestoresScissor)
{
    const float blue[4] = {0, 0, 1, 1};
    device->clear(ClearFlags::Color, blue, 1.0f, 0, 0, 0, 0, 0);
    expectPixel(0, 0, {0, 0, 255, 255});
    expectPixel(63, 63, {0, 0, 255, 255});
    device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 10, 10, 20, 10);
    expectPixel(15, 15, {0, 0, 0, 0});
    expectPixel(5, 5, {0, 0, 255, 255});
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    // High-density output doubles the rectangle.
    device->setDeviceFlags(device->getDeviceFlags() | DeviceFlags::HighDensity);
    const float red[4] = {1, 0, 0, 1};
    device->clear(ClearFlags::Color, red, 1.0f, 0, 10, 10, 5, 5);
    expectPixel(20, 20, {255, 0, 0, 255});
    expectPixel(29, 29, {255, 0, 0, 255});
    expectPixel(31, 31, {0, 0, 255, 255});
    expectPixel(19, 25, {0, 0, 255, 255});
}

TEST_F(DeviceTest, BlendModesGiveExactColours)
{
    const int32_t program = solidProgram();
    ASSERT_GT(program, 0) << device->getLastError();
    struct Case {
        BlendModes mode;
        float dst[4], src[4];
        Rgba want;
    } cases[] = {
        {BlendModes::Replace, {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 255, 0, 128}},
        {BlendModes::AlphaBlend, {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {128, 128, 0, 191}},
        {BlendModes::Additive, {0.25f, 0, 0, 0}, {0.5f, 0.5f, 0, 0.5f}, {191, 128, 0, 128}},
        {BlendModes::AdditiveAlpha, {0, 0, 1, 1}, {1, 0, 0, 0.5f}, {128, 0, 255, 255}},
        {BlendModes::Multiply, {0.5f, 1, 1, 1}, {0.5f, 0.5f, 0, 1}, {64, 128, 0, 255}},
        {BlendModes::Premultiplied, {1, 1, 1, 1}, {0.5f, 0, 0, 0.5f}, {255, 128, 128, 255}},
        {BlendModes::AlphaAccumulate, {0, 0, 1, 0.25f}, {1, 0, 0, 0.5f}, {128, 0, 128, 191}},
    };
    renderer->setDepthFunc(CompareFunc::Disabled);
    for (const Case& c : cases) {
        renderer->setBlendMode(BlendModes::Replace);
        device->clear(ClearFlags::Color, c.dst, 1.0f, 0, 0, 0, 0, 0);
        renderer->setBlendMode(c.mode);
        drawQuad(program, c.src);
        SCOPED_TRACE(static_cast<int>(c.mode));
        expectPixel(32, 32, c.want, 1);
    }
    // An unknown mode warns and leaves blending off.
    renderer->setBlendMode(static_cast<BlendModes>(42));
    EXPECT_TRUE(logged("Tarv::RenderCore::OGL20::Renderer::setBlendMode Unhandled blend mode"));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    renderer->setBlendFunc(BlendFactor::One, BlendFactor::Zero);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(DeviceTest, DepthAndStencilTestsDecideWhatIsDrawn)
{
    const int32_t near = solidProgram(-0.5f), far = solidProgram(0.5f);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, white[4] = {1, 1, 1, 1};
    renderer->setBlendMode(BlendModes::Replace);
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    drawQuad(near, red);
    drawQuad(far, green);
    expectPixel(32, 32, {255, 0, 0, 255});
    renderer->setDepthFuncAndWrite(CompareFunc::Greater, true);
    drawQuad(far, green);
    expectPixel(32, 32, {0, 255, 0, 255});

    // Stencil: mark the right half, then draw only where it is marked.
    renderer->setDepthFunc(CompareFunc::Disabled);
    device->clear(ClearFlags::Color | ClearFlags::Stencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    renderer->setColorMask(false, false, false, false);
    renderer->setStencil(CompareFunc::Always, StencilOp::Keep, StencilOp::Keep, StencilOp::Replace, 0xFF, 0xFF, 1);
    drawQuad(near, red, 1.0f, 0.0f);
    renderer->setColorMask(true, true, true, true);
    renderer->setStencil(CompareFunc::Equal, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFF, 0x00, 1);
    drawQuad(near, white);
    expectPixel(48, 32, {255, 255, 255, 255});
    expectPixel(16, 32, {0, 0, 0, 0});
    renderer->setStencil(CompareFunc::Disabled, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFF, 0xFF, 0);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    // The colour mask writes only the named channels.
    device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
    renderer->setColorMask(true, false, true, true);
    drawQuad(near, white);
    renderer->setColorMask(true, true, true, true);
    expectPixel(32, 32, {255, 0, 255, 255});
}

// A query answers whether anything it drew passed the depth test; a draw
// conditional on a query that saw nothing is discarded (the result is in
// before the draw here, so not waiting changes nothing).
TEST_F(DeviceTest, OcclusionQueriesDecideConditionalDraws)
{
    ASSERT_TRUE(device->getCaps() & DeviceCaps::ConditionalRender);
    const int32_t near = solidProgram(-0.5f), far = solidProgram(0.5f);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, white[4] = {1, 1, 1, 1};
    renderer->setBlendMode(BlendModes::Replace);
    device->clear(ClearFlags::Color | ClearFlags::Depth, nullptr, 1.0f, 0, 0, 0, 0, 0);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    drawQuad(near, red);
    const uint32_t hidden = device->createOcclusionQuery(), seen = device->createOcclusionQuery();
    ASSERT_NE(hidden, 0u);
    ASSERT_NE(seen, hidden);
    EXPECT_EQ(device->occlusionQueryResult(hidden, true), -1);  // never run
    renderer->setColorMask(false, false, false, false);
    device->beginOcclusionQuery(hidden);
    device->beginOcclusionQuery(seen);  // one at a time: ignored
    drawQuad(far, green);
    device->endOcclusionQuery();
    device->beginOcclusionQuery(seen);
    drawQuad(near, green);
    device->endOcclusionQuery();
    renderer->setColorMask(true, true, true, true);
    EXPECT_EQ(device->occlusionQueryResult(hidden, true), 0);
    EXPECT_EQ(device->occlusionQueryResult(seen, true), 1);

    renderer->setDepthFunc(CompareFunc::Disabled);
    device->beginConditionalRender(hidden);
    drawQuad(near, white);
    device->endConditionalRender();
    expectPixel(32, 32, {255, 0, 0, 255});
    device->beginConditionalRender(seen);
    drawQuad(near, white);
    device->endConditionalRender();
    expectPixel(32, 32, {255, 255, 255, 255});

    device->destroyOcclusionQuery(hidden);
    EXPECT_EQ(device->occlusionQueryResult(hidden, true), -1);
    EXPECT_EQ(device->createOcclusionQuery(), hidden);  // the id is reused
    EXPECT_EQ(device->occlusionQueryResult(999, false), -1);
}

TEST_F(DeviceTest, TexturesSampleExactTexelsAndCubeFacesFillInOrder)
{
    const int32_t program = device->createShaderProgram(kTexturedVs, 0, ShaderSourceKind::Legacy, kTexturedFs, 0,
                                                        ShaderSourceKind::Legacy, nullptr);
    ASSERT_GT(program, 0) << device->getLastError();
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const uint32_t tex = device->createTexture(TextureTarget::Texture2D, 2, 2, TextureFormat::RGBA8, 0, 0);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(device->getStatistics().textureBytes, 16u);
    device->uploadTexture(tex, 0, texels);
    renderer->setDepthFunc(CompareFunc::Disabled);
    device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
    device->useShader(program, 255);
    device->setSampler(device->getSamplerLocation(program, "tex"), 0);
    device->setTexture(0, tex);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, quadBuffer, 0, 8);
    device->drawArrays(PrimitiveType::Triangles, 0, 6);
    expectPixel(8, 8, {255, 0, 0, 255});
    expectPixel(56, 8, {0, 255, 0, 255});
    expectPixel(8, 56, {0, 0, 255, 255});
    expectPixel(56, 56, {255, 255, 255, 255});

    // Cube faces: +X, -X, +Y, -Y, +Z, -Z in upload order; the seventh upload
    // starts again at +X.
    const uint32_t cube = device->createTexture(TextureTarget::TextureCube, 1, 1, TextureFormat::RGBA8,
                                                TextureFlags::GenerateMipmaps | TextureFlags::Linear, 0);
    for (uint8_t face = 0; face < 6; ++face) {
        const uint8_t c[4] = {uint8_t(10 * (face + 1)), 0, 0, 255};
        device->uploadTexture(cube, 0, c);
    }
    const uint8_t again[4] = {99, 0, 0, 255};
    device->uploadTexture(cube, 0, again);
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(device->getTextureNativeHandle(cube)));
    for (int face = 0; face < 6; ++face) {
        uint8_t c[4] = {};
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, c);
        EXPECT_EQ(c[0], face == 0 ? 99 : 10 * (face + 1)) << face;
    }
    GLint minFilter = 0;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);

    // Stereo pairs alternate between their two textures.
    const uint32_t pair = device->createTexture(TextureTarget::StereoPair, 1, 1, TextureFormat::RGBA8, 0, 0);
    // The cube map counts a third more for its mip chain.
    EXPECT_EQ(device->getStatistics().textureBytes, 16u + 5u + 8u);
    const uint8_t left[4] = {1, 2, 3, 4}, right[4] = {5, 6, 7, 8};
    device->uploadTexture(pair, 0, left);
    device->uploadTexture(pair, 0, right);
    device->setStereoEye(StereoEye::Right, false);
    device->setTexture(1, pair);
    ASSERT_TRUE(device->commitState(DirtyFlags::All));
    glActiveTexture(GL_TEXTURE1);
    uint8_t got[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(got[0], 5);
    device->resetStereo(false);
}

TEST_F(DeviceTest, MipmapsAreGeneratedFromLevelZero)
{
    const uint32_t tex = device->createTexture(
        TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8,
        TextureFlags::Mipmapped | TextureFlags::GenerateMipmaps | TextureFlags::Linear, 0);
    // A third more memory for the chain.
    EXPECT_EQ(device->getStatistics().textureBytes, 64u + 21u);
    std::vector<uint8_t> texels(64);
    for (int i = 0; i < 16; ++i) {
        texels[i * 4 + 0] = (i % 2) ? 200 : 100;
        texels[i * 4 + 3] = 255;
    }
    device->uploadTexture(tex, 0, texels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(device->getTextureNativeHandle(tex)));
    uint8_t top[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGBA, GL_UNSIGNED_BYTE, top);
    EXPECT_NEAR(top[0], 150, 1);
    EXPECT_EQ(top[3], 255);
}

TEST_F(DeviceTest, FrameBuffersRenderIntoTexturesAndResize)
{
    const uint32_t color = device->createTexture(TextureTarget::Texture2D, 16, 8, TextureFormat::RGBA8, 4, 0);
    const uint32_t depth = device->createTexture(TextureTarget::Texture2D, 16, 8, TextureFormat::DepthStencil, 0, 0);
    const uint32_t fb = device->createFrameBuffer(color, depth, FrameBufferFlags::Transient);
    ASSERT_NE(fb, 0u);
    EXPECT_EQ(device->getFrameBufferWidth(fb), 16);
    EXPECT_EQ(device->getFrameBufferDepthTexture(fb), depth);
    EXPECT_EQ(device->getFrameBufferColorTexture(fb), color);
    EXPECT_FALSE(logged("GL_FRAMEBUFFER_"));
    device->setFrameBuffer(fb);
    EXPECT_EQ(device->getFrameBuffer(), fb);
    const float green[4] = {0, 1, 0, 1};
    device->clear(ClearFlags::Color | ClearFlags::Depth, green, 1.0f, 0, 0, 0, 0, 0);
    expectPixel(15, 7, {0, 255, 0, 255});

    // Resize to 64x64 keeps it bound and clears it to transparent black.
    device->resizeFrameBuffer(fb, 64, 64, true);
    EXPECT_EQ(device->getTextureWidth(color), 64);
    EXPECT_TRUE(device->getFrameBufferFlags(fb) & FrameBufferFlags::Used);
    expectPixel(40, 40, {0, 0, 0, 0});
    float depthValue = 0;
    glReadPixels(40, 40, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depthValue);
    EXPECT_FLOAT_EQ(depthValue, 1.0f);

    // Blit its colour to the default frame buffer.
    device->clear(ClearFlags::Color, green, 1.0f, 0, 0, 0, 0, 0);
    device->blitFBOColor(fb, 0, 0, 0, 64, 64, 0, 0, 64, 64);
    device->setFrameBuffer(0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    expectPixel(10, 10, {0, 255, 0, 255});

    // The default frame buffer has no defined size; transient trimming.
    EXPECT_EQ(device->getFrameBufferWidth(0), 1);
    EXPECT_TRUE(logged("Width of default fbo on OpenGL is undefined."));
    device->trimFrameBuffers();
    EXPECT_FALSE(device->getFrameBufferFlags(fb) & FrameBufferFlags::Used);

    // A wrapper of the bound frame buffer is found again by its name.
    const uint32_t wrapper = device->createFrameBuffer(0, 0, 0);
    EXPECT_EQ(device->findFrameBuffer(0), wrapper);
    device->destroyFrameBuffer(fb);
    EXPECT_EQ(device->findFrameBuffer(0), wrapper);
}

// An incomplete frame buffer is named in the log when it is made and each
// time a resize leaves it incomplete; it is still handed out and usable once
// a resize completes it.
TEST_F(DeviceTest, IncompleteFrameBuffersAreNamedAtCreationAndResize)
{
    const auto statusMessages = [] {
        return std::count_if(gLog.begin(), gLog.end(),
                             [](const std::string& m) { return m.rfind("GL_FRAMEBUFFER_", 0) == 0; });
    };
    // A colour texture without texels cannot be rendered to.
    const uint32_t empty = device->createTexture(TextureTarget::Texture2D, 0, 0, TextureFormat::RGBA8, 0, 0);
    ASSERT_NE(empty, 0u);
    const uint32_t fb = device->createFrameBuffer(empty, 0, 0);
    ASSERT_NE(fb, 0u) << "still returned";
    EXPECT_TRUE(logged("GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"));
    EXPECT_EQ(statusMessages(), 1);
    EXPECT_EQ(device->takePendingError(), 0) << "reported in the log only";

    device->resizeFrameBuffer(fb, 8, 8, true);
    EXPECT_EQ(statusMessages(), 1) << "complete after the resize";
    device->setFrameBuffer(fb);
    const float red[4] = {1, 0, 0, 1};
    device->clear(ClearFlags::Color, red, 1.0f, 0, 0, 0, 0, 0);
    expectPixel(7, 7, {255, 0, 0, 255});
    device->setFrameBuffer(0);

    device->resizeFrameBuffer(fb, 0, 8, false);
    EXPECT_EQ(statusMessages(), 2) << "incomplete again";
    EXPECT_EQ(gLog.back(), "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");
    device->destroyFrameBuffer(fb);
    device->destroyTexture(empty);
}

TEST_F(DeviceTest, InstancedDrawsPlaceEveryInstance)
{
    VertexElement e[2];
    e[0].name = "vertPos";
    e[0].count = 2;
    e[1].name = "shift";
    e[1].count = 2;
    e[1].stream = 1;
    e[1].divisor = 1;
    computeVertexLayout(2, e);
    const uint32_t decl = device->createVertexDeclaration(2, e);
    const float small[] = {-1, -1, -0.5f, -1, -0.5f, -0.5f, -1, -1, -0.5f, -0.5f, -1, -0.5f};
    const float shifts[] = {0, 0, 1.5f, 1.5f};
    const uint32_t vb = device->createVertexBuffer(sizeof(small), small, false);
    const uint32_t ib = device->createVertexBuffer(sizeof(shifts), shifts, false);
    const int32_t program = device->createShaderProgram(kInstancedVs, 0, ShaderSourceKind::Legacy, kSolidFs, 0,
                                                        ShaderSourceKind::Legacy, nullptr);
    ASSERT_GT(program, 0) << device->getLastError();
    device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
    renderer->setDepthFunc(CompareFunc::Disabled);
    device->useShader(program, 255);
    const float white[4] = {1, 1, 1, 1};
    device->setUniform(device->getUniformLocation(program, "color"), UniformType::Vec4, white, 1);
    device->setVertexDeclaration(decl);
    device->setVertexStream(0, vb, 0, 8);
    device->setVertexStream(1, ib, 0, 8);
    device->resetFrameState();
    device->drawArraysInstanced(PrimitiveType::Triangles, 0, 6, 2);
    EXPECT_EQ(device->getStatistics().triangles, 4u);
    EXPECT_EQ(device->getStatistics().drawCalls, 0u);
    expectPixel(4, 4, {255, 255, 255, 255});
    expectPixel(52, 52, {255, 255, 255, 255});
    expectPixel(32, 32, {0, 0, 0, 0});
    device->invalidateStateCache();
    GLint divisor = -1;
    glGetVertexAttribiv(static_cast<GLuint>(glGetAttribLocation(device->getCurrentProgramName(), "shift")),
                        GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    EXPECT_EQ(divisor, 0);
}

TEST_F(DeviceTest, BadAndStaleIdsAreRefused)
{
    const uint32_t buffer = device->createVertexBuffer(16, nullptr, false);
    device->destroyBuffer(buffer);
    gLog.clear();
    device->destroyBuffer(buffer);
    EXPECT_TRUE(logged("!!! trying to destroy a buffer that is not valid"));
    EXPECT_EQ(device->createVertexBuffer(16, nullptr, false), buffer);  // the id is reused

    gLog.clear();
    device->updateBuffer(buffer, 8, 16, "0123456789abcdef");
    EXPECT_TRUE(logged("exceed the buffer"));
    device->updateBuffer(12345, 0, 4, "abcd");
    device->uploadTexture(777, 0, nullptr);
    device->destroyFrameBuffer(55);
    device->bindFrameBuffer(9, 5, 5);
    EXPECT_EQ(device->getTextureWidth(3), 0);
    EXPECT_TRUE(logged("invalid buffer id 12345"));
    EXPECT_TRUE(logged("invalid texture id 777"));
    EXPECT_TRUE(logged("invalid frame buffer id 55"));
    EXPECT_EQ(device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::ETC1, 0, 0), 0u);

    gLog.clear();
    device->destroyShader(99);
    EXPECT_TRUE(logged("Tried to delete invalid shader"));
    device->destroyShader(static_cast<int32_t>(0x80000005u));
    EXPECT_TRUE(logged("Tarv::RenderCore::OGL20::Device::deleteShaderGroup:tried to delete invalid shader."));

    // A destroyed vertex buffer skips the draw; so does a program whose
    // attributes the declaration does not name.
    const int32_t program = solidProgram();
    const float white[4] = {1, 1, 1, 1};
    device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
    device->destroyBuffer(quadBuffer);
    gLog.clear();
    drawQuad(program, white);
    EXPECT_TRUE(logged("!!! trying to bind a buffer that is no valid"));
    EXPECT_TRUE(logged("!!! no valid vertex layout !!!"));
    expectPixel(32, 32, {0, 0, 0, 0});

    VertexElement other;
    other.name = "position";
    other.count = 2;
    device->setVertexDeclaration(device->createVertexDeclaration(1, &other));
    gLog.clear();
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    EXPECT_TRUE(logged("!!! no valid vertex layout !!!"));

    // Index ranges are checked for 16- and 32-bit indices alike.
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, device->createVertexBuffer(48, nullptr, false), 0, 8);
    const uint32_t indices = device->createIndexBuffer(12, nullptr, false);
    for (bool sixteen : {true, false}) {
        device->setIndexBuffer(indices, sixteen);
        gLog.clear();
        device->drawIndexed(PrimitiveType::Triangles, 0, sixteen ? 7 : 4);
        EXPECT_TRUE(logged("bad stuff are bound to happen !")) << sixteen;
    }
}

TEST_F(DeviceTest, GroupShaderVariantsAndOverrides)
{
    const std::string vs = std::string("float depthZ() { return 0.0; }\n") + kSolidVs;
    const int32_t group = device->createGroupShader(vs.c_str(), 0, kSolidFs, 0, ShaderSourceKind::Legacy, nullptr);
    ASSERT_LT(group, 0) << device->getLastError();
    const int32_t colorIndex = device->getUniformLocation(group, "color");
    EXPECT_NE(device->getUniformLocation(group, "color"), colorIndex);  // two entries for one name
    const float red[4] = {1, 0, 0, 1};
    renderer->setDepthFunc(CompareFunc::Disabled);
    for (int variant : {0, 2}) {
        const float white[4] = {1, 1, 1, 1};
        device->clear(ClearFlags::Color, white, 1.0f, 0, 0, 0, 0, 0);
        device->setShaderVariant(variant);
        device->useShader(group, 255);
        device->setUniform(colorIndex, UniformType::Vec4, red, 1);
        device->setVertexDeclaration(declaration);
        device->setVertexStream(0, quadBuffer, 0, 8);
        device->drawArrays(PrimitiveType::Triangles, 0, 6);
        expectPixel(32, 32, variant == 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0});
    }
    device->setShaderVariant(0);
    EXPECT_EQ(device->pushShaderVariant(1), 0);
    EXPECT_EQ(device->getShaderVariant(), 1);
    EXPECT_EQ(device->popShaderVariant(), 0);

    // An override is used once.
    device->overrideExtraFragmentShader(2, "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }",
                                        ShaderSourceKind::Legacy);
    const int32_t withOverride =
        device->createGroupShader(vs.c_str(), 0, kSolidFs, 0, ShaderSourceKind::Legacy, nullptr);
    const int32_t plain = device->createGroupShader(vs.c_str(), 0, kSolidFs, 0, ShaderSourceKind::Legacy, nullptr);
    for (auto [g, want] : {std::pair<int32_t, Rgba>{withOverride, {0, 0, 255, 255}}, {plain, {0, 0, 0, 0}}}) {
        device->setShaderVariant(2);
        device->useShader(g, 255);
        device->setVertexDeclaration(declaration);
        device->setVertexStream(0, quadBuffer, 0, 8);
        device->drawArrays(PrimitiveType::Triangles, 0, 6);
        expectPixel(32, 32, want);
    }
    device->setShaderVariant(0);
    gLog.clear();
    device->overrideExtraFragmentShader(1, nullptr, ShaderSourceKind::Legacy);
    EXPECT_TRUE(logged("is no longer necessary"));
    device->destroyShader(group);
    gLog.clear();
    device->destroyShader(group);
    EXPECT_TRUE(gLog.empty());
}

// What the device resolves once and keeps (a group's program and uniform
// locations per variant, a program id's remembered uniform slots, a
// program's attribute bindings for a declaration) follows every change that
// can leave it stale: each step changes one thing and draws.
TEST_F(DeviceTest, ResolvedDrawStateFollowsEveryChange)
{
    renderer->setDepthFunc(CompareFunc::Disabled);
    const std::string vs = std::string("float depthZ() { return 0.0; }\n") + kSolidVs;
    const char* secondFs = "uniform vec4 aaa;\nuniform vec4 color;\nvoid main() { gl_FragColor = color + aaa; }\n";
    const int32_t groupA = device->createGroupShader(vs.c_str(), 0, kSolidFs, 0, ShaderSourceKind::Legacy, nullptr);
    int32_t groupB = device->createGroupShader(vs.c_str(), 0, secondFs, 0, ShaderSourceKind::Legacy, nullptr);
    ASSERT_LT(groupA, 0) << device->getLastError();
    ASSERT_LT(groupB, 0) << device->getLastError();
    const int32_t colorA = device->getUniformLocation(groupA, "color");
    const int32_t colorB = device->getUniformLocation(groupB, "color");
    const int32_t offsetA = device->getUniformLocation(groupA, "offset");
    const int32_t shared1 = solidProgram(), shared2 = solidProgram();
    VertexElement pair[2];
    pair[0].name = "vertPos";
    pair[0].count = 2;
    pair[1].name = "shift";
    pair[1].count = 2;
    pair[1].stream = 1;
    const uint32_t pairDeclaration = device->createVertexDeclaration(2, pair);
    const int32_t shifted = device->createShaderProgram(kInstancedVs, 0, ShaderSourceKind::Legacy, kSolidFs, 0,
                                                        ShaderSourceKind::Legacy, nullptr);
    ASSERT_GT(shifted, 0) << device->getLastError();
    const float corner[] = {-1, -1, 0, -1, 0, 0, -1, -1, 0, 0, -1, 0};  // lower-left quarter
    const float shifts[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint32_t cornerBuffer = device->createVertexBuffer(sizeof(corner), corner, false);
    const uint32_t shiftBuffer = device->createVertexBuffer(sizeof(shifts), shifts, false);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, none[2] = {0, 0};

    auto draw = [&](uint32_t decl, uint32_t buffer) {
        device->setVertexDeclaration(decl);
        device->setVertexStream(0, buffer, 0, 8);
        device->setVertexStream(1, shiftBuffer, 0, 8);
        device->drawArrays(PrimitiveType::Triangles, 0, 6);
    };
    auto useGroup = [&](int32_t g, int32_t colorIndex, const float* c) {
        device->useShader(g, 255);
        device->setUniform(colorIndex, UniformType::Vec4, c, 1);
    };
    struct Step {
        const char* change;
        std::function<void()> run;
        Rgba lowerLeft, upperRight;
    };
    const Rgba cleared{255, 255, 255, 255};
    const Step steps[] = {
        {"group A",
         [&] {
             useGroup(groupA, colorA, red);
             draw(declaration, quadBuffer);
         },
         {255, 0, 0, 255}, {255, 0, 0, 255}},
        {"another group, its own locations",
         [&] {
             useGroup(groupB, colorB, green);
             draw(declaration, quadBuffer);
         },
         {0, 255, 0, 255}, {0, 255, 0, 255}},
        {"a uniform registered after the locations were taken",
         [&] {
             useGroup(groupA, colorA, blue);
             const float away[2] = {1, 1};
             device->setUniform(device->getUniformLocation(groupA, "offset"), UniformType::Vec2, away, 1);
             draw(declaration, cornerBuffer);
         },
         cleared, {0, 0, 255, 255}},
        {"another variant of the group",
         [&] {
             device->setShaderVariant(2);
             device->useShader(groupA, 255);
             draw(declaration, quadBuffer);
             device->setShaderVariant(0);
         },
         {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"the variant back, the values it kept",
         [&] {
             device->useShader(groupA, 255);
             draw(declaration, cornerBuffer);
         },
         {0, 0, 255, 255}, cleared},
        {"a deleted group in use, another one made",
         [&] {
             device->useShader(groupB, 255);
             device->destroyShader(groupB);
             device->setUniform(colorB, UniformType::Vec4, red, 1);  // refused, nothing in use
             draw(declaration, quadBuffer);
             groupB = device->createGroupShader(vs.c_str(), 0, secondFs, 0, ShaderSourceKind::Legacy, nullptr);
             useGroup(groupB, device->getUniformLocation(groupB, "color"), green);
             draw(declaration, cornerBuffer);
         },
         {0, 255, 0, 255}, cleared},
        {"a value set again, then another id of the program",
         [&] {
             device->useShader(shared1, 255);
             device->setUniform(device->getUniformLocation(shared1, "offset"), UniformType::Vec2, none, 1);
             device->setUniform(device->getUniformLocation(shared1, "color"), UniformType::Vec4, red, 1);
             device->setUniform(device->getUniformLocation(shared1, "color"), UniformType::Vec4, blue, 1);
             drawQuad(shared2, green);
             device->useShader(shared1, 255);
             draw(declaration, quadBuffer);
         },
         {0, 0, 255, 255}, {0, 0, 255, 255}},
        {"another program on the same declaration, other attributes",
         [&] {
             useGroup(groupA, colorA, red);
             draw(pairDeclaration, cornerBuffer);
             device->useShader(shifted, 255);
             device->setUniform(device->getUniformLocation(shifted, "color"), UniformType::Vec4, green, 1);
             draw(pairDeclaration, cornerBuffer);
         },
         {255, 0, 0, 255}, {0, 255, 0, 255}},
        {"a buffer destroyed and its id made again with other vertices",
         [&] {
             device->destroyBuffer(cornerBuffer);
             const float upper[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
             ASSERT_EQ(device->createVertexBuffer(sizeof(upper), upper, false), cornerBuffer);
             useGroup(groupA, colorA, green);
             draw(declaration, cornerBuffer);
         },
         cleared, {0, 255, 0, 255}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        const float white[4] = {1, 1, 1, 1};
        device->clear(ClearFlags::Color, white, 1.0f, 0, 0, 0, 0, 0);
        device->useShader(groupA, 255);
        device->setUniform(offsetA, UniformType::Vec2, none, 1);
        step.run();
        expectPixel(16, 16, step.lowerLeft);
        expectPixel(48, 48, step.upperRight);
    }
    for (int32_t id : {groupA, groupB, shared1, shared2, shifted})
        device->destroyShader(id);
}

// Ids made from the same sources share one compiled program, yet each keeps
// the uniform values it set (and those it never set keep their first value);
// the program goes with its last id.
TEST_F(DeviceTest, EqualSourcesShareOneProgramWithUniformsPerId)
{
    renderer->setDepthFunc(CompareFunc::Disabled);
    const int compiled = device->compiledPrograms();
    const int32_t a = solidProgram(), b = solidProgram(), quiet = solidProgram();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(device->compiledPrograms(), compiled + 1);
    const int32_t other = solidProgram(0.5f);
    EXPECT_EQ(device->compiledPrograms(), compiled + 2);
    EXPECT_EQ(device->livePrograms(), 2);

    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    drawQuad(a, red);
    drawQuad(b, green, 0.5f);
    // a's colour was set before b's; drawing a again without setting it.
    device->useShader(a, 255);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, quadBuffer, 0, 8);
    device->drawArrays(PrimitiveType::Triangles, 0, 6);
    expectPixel(16, 16, {255, 0, 0, 255});
    expectPixel(48, 48, {255, 0, 0, 255});  // a's offset is still 0
    // An id that never set "color" draws with the program's first value.
    const float white[4] = {1, 1, 1, 1};
    device->clear(ClearFlags::Color, white, 1.0f, 0, 0, 0, 0, 0);
    device->useShader(quiet, 255);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, quadBuffer, 0, 8);
    device->drawArrays(PrimitiveType::Triangles, 0, 6);
    expectPixel(32, 32, {0, 0, 0, 0});

    device->destroyShader(a);
    device->destroyShader(quiet);
    EXPECT_EQ(device->livePrograms(), 2);
    drawQuad(b, green);
    expectPixel(32, 32, {0, 255, 0, 255});
    device->destroyShader(b);
    EXPECT_EQ(device->livePrograms(), 1);
    // Made again after the last user went: compiled again.
    const int32_t again = solidProgram();
    EXPECT_EQ(device->compiledPrograms(), compiled + 3);
    device->destroyShader(again);
    device->destroyShader(other);
    EXPECT_EQ(device->livePrograms(), 0);

    // Group shaders share their programs too, samplers included.
    const std::string vs = std::string("float depthZ() { return 0.0; }\n") + kSolidVs;
    const int32_t g1 = device->createGroupShader(vs.c_str(), 0, kSolidFs, 0, ShaderSourceKind::Legacy, nullptr);
    const int before = device->compiledPrograms();
    const int32_t g2 = device->createGroupShader(vs.c_str(), 0, kSolidFs, 0, ShaderSourceKind::Legacy, nullptr);
    EXPECT_EQ(device->compiledPrograms(), before);
    const int32_t c1 = device->getUniformLocation(g1, "color"), c2 = device->getUniformLocation(g2, "color");
    device->useShader(g1, 255);
    device->setUniform(c1, UniformType::Vec4, red, 1);
    device->useShader(g2, 255);
    device->setUniform(c2, UniformType::Vec4, green, 1);
    device->useShader(g1, 255);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, quadBuffer, 0, 8);
    device->drawArrays(PrimitiveType::Triangles, 0, 6);
    expectPixel(32, 32, {255, 0, 0, 255});
    device->destroyShader(g1);
    device->destroyShader(g2);
    EXPECT_EQ(device->livePrograms(), 0);
}

// Values an id set while it alone used its program are still its own once
// other ids share the program (array elements and integers too), and
// programs of their own keep theirs, drawn in turns.
TEST_F(DeviceTest, UniformsSetBeforeAProgramIsSharedStayTheSettersOwn)
{
    renderer->setDepthFunc(CompareFunc::Disabled);
    const std::string vs = std::string("float depthZ() { return 0.0; }\n") + kSolidVs;
    const char* pickFs = "uniform vec4 tint[2];\nuniform int pick;\n"
                         "void main() { gl_FragColor = pick == 1 ? tint[1] : tint[0]; }\n";
    auto pickProgram = [&] {
        return device->createShaderProgram(vs.c_str(), 0, ShaderSourceKind::Legacy, pickFs, 0,
                                           ShaderSourceKind::Legacy, nullptr);
    };
    const float red[4] = {1, 0, 0, 1}, none[2] = {0, 0};
    const int32_t alone = solidProgram(0.5f);
    const int32_t first = pickProgram();
    ASSERT_GT(alone, 0);
    ASSERT_GT(first, 0) << device->getLastError();
    auto setPick = [&](int32_t id, const float tints[8], int32_t pick) {
        device->useShader(id, 255);
        device->setUniform(device->getUniformLocation(id, "tint"), UniformType::Vec4, tints, 2);
        device->setUniform(device->getUniformLocation(id, "pick"), UniformType::Int, &pick, 1);
        device->setUniform(device->getUniformLocation(id, "offset"), UniformType::Vec2, none, 1);
    };
    auto draw = [&](int32_t id) {
        device->useShader(id, 255);
        device->setVertexDeclaration(declaration);
        device->setVertexStream(0, quadBuffer, 0, 8);
        device->drawArrays(PrimitiveType::Triangles, 0, 6);
    };
    struct Turn {
        int32_t id;
        Rgba colour;
    };
    auto drawInTurns = [&](const std::vector<Turn>& turns) {
        for (size_t k = 0; k < turns.size(); ++k) {
            SCOPED_TRACE("turn " + std::to_string(k));
            draw(turns[k].id);
            expectPixel(32, 32, turns[k].colour);
        }
    };
    const Rgba isRed{255, 0, 0, 255}, isGreen{0, 255, 0, 255}, isBlue{0, 0, 255, 255};

    device->useShader(alone, 255);
    device->setUniform(device->getUniformLocation(alone, "color"), UniformType::Vec4, red, 1);
    device->setUniform(device->getUniformLocation(alone, "offset"), UniformType::Vec2, none, 1);
    const float firstTints[8] = {1, 0, 0, 1, 0, 1, 0, 1};  // red, green: picks the second
    setPick(first, firstTints, 1);
    drawInTurns({{first, isGreen}, {alone, isRed}, {first, isGreen}, {alone, isRed}});

    const int compiled = device->compiledPrograms();
    const int32_t second = pickProgram(), quiet = pickProgram();
    ASSERT_GT(second, 0);
    ASSERT_GT(quiet, 0);
    EXPECT_EQ(device->compiledPrograms(), compiled);
    const float secondTints[8] = {0, 0, 1, 1, 1, 1, 0, 1};  // blue, yellow: picks the first
    setPick(second, secondTints, 0);
    // quiet never set a value: the program's own as linked (black, clear).
    drawInTurns({{second, isBlue},
                 {first, isGreen},
                 {alone, isRed},
                 {second, isBlue},
                 {quiet, {0, 0, 0, 0}},
                 {first, isGreen},
                 {second, isBlue}});
    // A value set again after the program is shared is kept as well.
    const float later[8] = {0, 0, 1, 1, 1, 0, 0, 1};  // blue, red: picks the second
    setPick(first, later, 1);
    drawInTurns({{second, isBlue}, {first, isRed}, {quiet, {0, 0, 0, 0}}, {first, isRed}});
    for (int32_t id : {alone, first, second, quiet})
        device->destroyShader(id);
}

// A program bound again is not sent to OpenGL again; one the host replaced
// in between is bound again once the host says so, or at the next frame.
TEST_F(DeviceTest, ProgramBoundAgainAfterTheHostChangedIt)
{
    renderer->setDepthFunc(CompareFunc::Disabled);
    const int32_t a = solidProgram(), other = solidProgram(0.5f);
    ASSERT_GT(a, 0);
    ASSERT_GT(other, 0);
    const float red[4] = {1, 0, 0, 1};
    drawQuad(a, red);
    GLint bound = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    const GLint name = bound;
    ASSERT_NE(name, 0);
    device->useShader(other, 255);
    device->useShader(a, 255);
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(bound, name);

    glUseProgram(0);
    device->invalidateStateCache();
    const float white[4] = {1, 1, 1, 1};
    device->clear(ClearFlags::Color, white, 1.0f, 0, 0, 0, 0, 0);
    device->useShader(a, 255);
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(bound, name);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, quadBuffer, 0, 8);
    device->drawArrays(PrimitiveType::Triangles, 0, 6);
    expectPixel(32, 32, {255, 0, 0, 255});

    // A frame starts with the program bound again.
    glUseProgram(0);
    device->resetFrameState();
    device->useShader(a, 255);
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(bound, name);
    device->destroyShader(a);
    device->destroyShader(other);
}

TEST_F(DeviceTest, CompileErrorsLeaveTheFullReport)
{
    const int32_t program = device->createShaderProgram("attribute vec2 vertPos; void main(){ gl_Position = "
                                                        "vec4(vertPos, 0.0, 1.0); }",
                                                        0, ShaderSourceKind::Legacy, "void main() { nonsense; }", 0,
                                                        ShaderSourceKind::Legacy, nullptr);
    EXPECT_EQ(program, 0);
    const std::string& error = device->getLastError();
    EXPECT_EQ(error.rfind("[Fragment Shader]\n", 0), 0u) << error;
    EXPECT_NE(error.find("fragment Source : \n#version 120\n"), std::string::npos);
    EXPECT_NE(error.find("#pragma rendercore_preamble_marker"), std::string::npos);
}

TEST_F(DeviceTest, PointSpriteStateAndSmallUploadAlignment)
{
    const int32_t program = solidProgram();
    device->useShader(program, 255);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, quadBuffer, 0, 8);
    device->drawArrays(PrimitiveType::PointSprites, 0, 1);
    EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
    device->drawArrays(PrimitiveType::Lines, 0, 2);
    EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
    device->drawArrays(PrimitiveType::Points, 0, 1);
    EXPECT_FALSE(glIsEnabled(GL_PROGRAM_POINT_SIZE));

    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const uint32_t tex = device->createTexture(TextureTarget::Texture2D, 2, 2, TextureFormat::BGR8, 0, 0);
    const uint8_t texels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    device->uploadTexture(tex, 0, texels);
    GLint unpack = 0, pack = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    EXPECT_EQ(unpack, 1);
    EXPECT_EQ(pack, 1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(device->getTextureNativeHandle(tex)));
    uint8_t back[12] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(back[9], 10);  // the second row starts right after the first, unpadded
}

// Driver facts of an older or stranger driver, over the real context.
class FakeDriver : public OGL20::DriverInfo {
public:
    int major = 2, minor = 1, lowestProbe = 120;
    std::string vendor = "Test Vendor";
    std::string getString(unsigned name) override
    {
        if (name == GL_VENDOR)
            return vendor;
        return DriverInfo::getString(name);
    }
    bool versionAtLeast(int ma, int mi) override { return major > ma || (major == ma && minor >= mi); }
    void contextVersion(int& ma, int& mi, int& mask) override
    {
        ma = major;
        mi = minor;
        mask = GL_CONTEXT_COMPATIBILITY_PROFILE_BIT;
    }
    bool hasExtension(const char*) override { return false; }
    bool compileProbe(int version, const std::string& source) override
    {
        return version >= lowestProbe && version <= 330 && DriverInfo::compileProbe(version, source);
    }
};

class DriverPaths : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        gLog.clear();
        setLogCallbacks(sink, sink, sink);
    }
    void TearDown() override { setLogCallbacks(nullptr, nullptr, nullptr); }
};

TEST_F(DriverPaths, OpenGL21And3xAndTooOld)
{
    {
        auto driver = std::make_unique<FakeDriver>();
        driver->vendor = "Intel Open Source";
        Device device(std::move(driver));
        ASSERT_TRUE(device.initialize());
        EXPECT_EQ(device.getMajorVersion(), 2);
        EXPECT_EQ(device.getFeatureLevel(), 0);
        EXPECT_FALSE(device.getCaps() & DeviceCaps::Instancing);
        EXPECT_FALSE(device.getCaps() & DeviceCaps::FloatTextures);
        EXPECT_FALSE(device.getCaps() & DeviceCaps::ShadowSamplers);
        EXPECT_TRUE(device.hasWorkaround(2));
        EXPECT_TRUE(logged("Profile: 2.1 "));
        // Without instancing the base bodies warn and draw nothing.
        gLog.clear();
        device.drawArraysInstanced(PrimitiveType::Triangles, 0, 3, 2);
        EXPECT_TRUE(logged("Draw instanced is not implemented on this platform"));
    }
    {
        auto driver = std::make_unique<FakeDriver>();
        driver->major = 3;
        driver->minor = 3;
        Device device(std::move(driver));
        ASSERT_TRUE(device.initialize());
        EXPECT_EQ(device.getFeatureLevel(), 1);
        EXPECT_TRUE(device.getCaps() & DeviceCaps::OpenGL33);
        EXPECT_TRUE(device.getCaps() & DeviceCaps::Instancing);
        EXPECT_FALSE(device.hasWorkaround(2));
    }
    {
        auto driver = std::make_unique<FakeDriver>();
        driver->major = 2;
        driver->minor = 0;
        Device device(std::move(driver));
        EXPECT_FALSE(device.initialize());
        EXPECT_TRUE(logged("OpenGL 2.1 or newer required on Desktop."));
    }
    {
        auto driver = std::make_unique<FakeDriver>();
        driver->lowestProbe = 9999;
        Device device(std::move(driver));
        EXPECT_FALSE(device.initialize());
        EXPECT_TRUE(logged("Can't detect any supported GLSL versions."));
    }
}

// The version probe compiles a shader per GLSL version; a process asks the
// real driver once and every later device, on any context of it, reuses the
// answer. Substitute drivers are asked every time.
TEST_F(DriverPaths, GlslProbeRunsOncePerDriver)
{
    Device first;
    ASSERT_TRUE(first.initialize());
    const int runs = Device::glslProbeRuns();
    ASSERT_GT(runs, 0);
    const auto sameAnswer = [&](Device& d) {
        EXPECT_EQ(d.getLowestGlsl(), first.getLowestGlsl());
        EXPECT_EQ(d.getHighestGlsl(), first.getHighestGlsl());
        // A verbatim shader of the highest version compiles as before.
        const std::string fs =
            "#version " + std::to_string(d.getHighestGlsl()) + "\nout vec4 c; void main(){ c = vec4(1.0); }";
        EXPECT_GT(d.createShaderProgram(kTexturedVs, 0, ShaderSourceKind::Legacy, fs.c_str(), 0,
                                        ShaderSourceKind::GLSL_VERBATIM, nullptr),
                  0)
            << d.getLastError();
    };
    {
        Device again;
        ASSERT_TRUE(again.initialize());
        sameAnswer(again);
    }
    {
        OrqTesting::GLTestContext other(16, 16);
        ASSERT_TRUE(other.isValid() && other.makeCurrent()) << other.error();
        Device onOther;
        ASSERT_TRUE(onOther.initialize());
        sameAnswer(onOther);
    }
    ASSERT_TRUE(gl->makeCurrent());
    EXPECT_EQ(Device::glslProbeRuns(), runs);

    for (int lowest : {130, 120}) {
        auto driver = std::make_unique<FakeDriver>();
        driver->lowestProbe = lowest;
        Device device(std::move(driver));
        ASSERT_TRUE(device.initialize());
        EXPECT_EQ(device.getLowestGlsl(), lowest);
    }
    EXPECT_EQ(Device::glslProbeRuns(), runs + 2);
}

TEST_F(DriverPaths, LegacyStagesAreConvertedWhenTheDriverLacksGlsl120)
{
    auto driver = std::make_unique<FakeDriver>();
    driver->major = 3;
    driver->minor = 3;
    driver->lowestProbe = 130;
    Device device(std::move(driver));
    ASSERT_TRUE(device.initialize());
    EXPECT_TRUE(logged("#version 120 not supported. Some shader may be converted to other versions."));
    EXPECT_EQ(device.getHighestGlsl(), 330);
    const int32_t program = device.createShaderProgram(kTexturedVs, 0, ShaderSourceKind::Legacy, kTexturedFs, 0,
                                                       ShaderSourceKind::Legacy, nullptr);
    EXPECT_GT(program, 0) << device.getLastError();
    // Mixed kinds convert each stage on its own.
    const char* verbatimFs = "#version 330\nout vec4 c; void main(){ c = vec4(1.0); }";
    EXPECT_GT(device.createShaderProgram(kTexturedVs, 0, ShaderSourceKind::Legacy, verbatimFs, 0,
                                         ShaderSourceKind::GLSL_VERBATIM, nullptr),
              0)
        << device.getLastError();
}

// Meshes side by side in a pool, drawn one after the other: each starts at
// its own vertex whether its offset is a whole number of vertices on from
// the last bound one (kept pointers) or not (pointers set again), for
// strides of a power of two and of others.
TEST_F(DeviceTest, RunsOfPooledMeshesStartAtTheirOwnVertexForEveryStride)
{
    renderer->setDepthFunc(CompareFunc::Disabled);
    const int32_t program = solidProgram();
    ASSERT_GT(program, 0) << device->getLastError();
    const int32_t colourAt = device->getUniformLocation(program, "color");
    const float none[2] = {0, 0};
    // Floats per vertex: 12 and 20 bytes leave the 16-byte pool ranges
    // off the vertex grid; 16, 24 and 48 bytes keep them on it.
    for (const int stride : {3, 5, 4, 6, 12}) {
        SCOPED_TRACE("stride " + std::to_string(stride * 4) + " bytes");
        std::vector<uint32_t> meshes;
        for (int cell = 0; cell < 8; ++cell) {
            const float x0 = -1.0f + (cell % 4) * 0.5f, y0 = -1.0f + (cell / 4) * 0.5f, x1 = x0 + 0.5f,
                        y1 = y0 + 0.5f;
            const float xy[12] = {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
            std::vector<float> v(static_cast<size_t>(6 * stride), 0.25f);
            for (int i = 0; i < 6; ++i) {
                v[static_cast<size_t>(i * stride)] = xy[i * 2];
                v[static_cast<size_t>(i * stride + 1)] = xy[i * 2 + 1];
            }
            meshes.push_back(device->createVertexBuffer(uint32_t(v.size() * 4), v.data(), false));
        }
        device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
        device->useShader(program, 255);
        device->setUniform(device->getUniformLocation(program, "offset"), UniformType::Vec2, none, 1);
        device->setVertexDeclaration(declaration);
        for (size_t cell = 0; cell < meshes.size(); ++cell) {
            const float colour[4] = {(cell + 1) * 30 / 255.0f, 1, 0, 1};
            device->setUniform(colourAt, UniformType::Vec4, colour, 1);
            device->setVertexStream(0, meshes[cell], 0, uint32_t(stride * 4));
            device->setIndexBuffer(0, true);
            device->drawArrays(PrimitiveType::Triangles, 0, 6);
        }
        for (int cell = 0; cell < 8; ++cell) {
            SCOPED_TRACE("cell " + std::to_string(cell));
            expectPixel((cell % 4) * 16 + 8, (cell / 4) * 16 + 8, {unsigned(cell + 1) * 30, 255, 0, 255}, 1);
        }
        expectPixel(40, 40, {0, 0, 0, 0});  // above the eight cells: nothing drawn there
        for (uint32_t id : meshes)
            device->destroyBuffer(id);
    }
    device->destroyShader(program);
}

// Small static buffers share pool buffers at offsets. Every mesh must draw
// its own vertices and indices through updates, deletions, reuse of freed
// ranges, a second pool, and buffers of their own between them: a wrong
// offset draws another mesh's cell or none. The draws keep their pointers
// and pass the first or base vertex; a driver without base vertices
// re-points instead.
TEST_F(DeviceTest, PooledBuffersDrawTheirOwnRanges)
{
    // A 4 x 4 grid of cells; a mesh covers one cell, as two triangles: the
    // lower-right one first, then the upper-left one.
    auto corners = [](int cell, float out[4]) {
        out[0] = -1.0f + (cell % 4) * 0.5f;
        out[1] = -1.0f + (cell / 4) * 0.5f;
        out[2] = out[0] + 0.5f;
        out[3] = out[1] + 0.5f;
    };
    // Six vertices of `stride` floats (position first).
    auto square = [&](int cell, int stride) {
        float c[4];
        corners(cell, c);
        const float xy[12] = {c[0], c[1], c[2], c[1], c[2], c[3], c[0], c[1], c[2], c[3], c[0], c[3]};
        std::vector<float> v(static_cast<size_t>(6 * stride), 0.5f);
        for (int i = 0; i < 6; ++i) {
            v[static_cast<size_t>(i * stride)] = xy[i * 2];
            v[static_cast<size_t>(i * stride + 1)] = xy[i * 2 + 1];
        }
        return v;
    };
    auto quadCorners = [&](int cell) {  // four corners, for indexed draws
        float c[4];
        corners(cell, c);
        return std::vector<float>{c[0], c[1], c[2], c[1], c[2], c[3], c[0], c[3]};
    };
    auto rgba = [](int colour) {
        return Rgba{unsigned(30 + colour * 10), unsigned(250 - colour * 10), unsigned(30 + colour * 67 % 200), 255};
    };
    for (const bool baseVertex : {true, false}) {
        SCOPED_TRACE(baseVertex ? "base vertex" : "OpenGL 2.1, no base vertex");
        if (!baseVertex)
            makeDevice(std::make_unique<FakeDriver>());
        ASSERT_FALSE(HasFatalFailure());
        renderer->setDepthFunc(CompareFunc::Disabled);
        const int32_t program = solidProgram();
        ASSERT_GT(program, 0) << device->getLastError();
        const int32_t colourAt = device->getUniformLocation(program, "color");
        struct Mesh {
            uint32_t vertices = 0, indices = 0;
            int stride = 2;  // floats per vertex
            int colour = 0;
            uint32_t offset = 0;  // of the square in the buffer
        };
        std::vector<Mesh> meshes;
        auto add = [&](int cell, int stride, int colour, bool dynamic = false) {
            const std::vector<float> v = square(cell, stride);
            meshes.push_back({device->createVertexBuffer(uint32_t(v.size() * 4), v.data(), dynamic), 0, stride,
                              colour});
            return meshes.size() - 1;
        };
        const uint16_t lowerRight[6] = {0, 1, 2, 0, 1, 2}, upperLeft[6] = {0, 2, 3, 0, 2, 3};
        const uint32_t firstIndices = device->createIndexBuffer(sizeof lowerRight, lowerRight, false);
        const uint32_t indices = device->createIndexBuffer(sizeof upperLeft, upperLeft, false);
        std::vector<uint32_t> big;
        // Expected colour per cell and triangle (-1: clear).
        int want[16][2];
        for (auto& w : want)
            w[0] = w[1] = -1;
        struct Step {
            const char* change;
            std::function<void()> run;
        };
        const Step steps[] = {
            {"eight meshes side by side",
             [&] {
                 for (int i = 0; i < 8; ++i) {
                     add(i, 2, i);
                     want[i][0] = want[i][1] = i;
                 }
             }},
            {"one mesh rewritten whole, another in part",
             [&] {
                 const std::vector<float> moved = square(12, 2), other = square(13, 2);
                 device->updateBuffer(meshes[3].vertices, 0, 48, moved.data());
                 device->updateBuffer(meshes[5].vertices, 24, 24, other.data() + 6);
                 want[3][0] = want[3][1] = -1;
                 want[12][0] = want[12][1] = 3;
                 want[5][1] = -1;
                 want[13][1] = 5;
             }},
            {"freed neighbours merged, reused by a wider layout, then by another",
             [&] {
                 device->destroyBuffer(meshes[1].vertices);
                 device->destroyBuffer(meshes[2].vertices);
                 meshes[1].vertices = meshes[2].vertices = 0;
                 want[1][0] = want[1][1] = want[2][0] = want[2][1] = -1;
                 add(14, 3, 8);
                 add(15, 2, 9);
                 want[14][0] = want[14][1] = 8;
                 want[15][0] = want[15][1] = 9;
             }},
            {"indexed meshes from the second index buffer of a pool",
             [&] {
                 for (int cell : {8, 9}) {
                     const std::vector<float> v = quadCorners(cell);
                     meshes.push_back({device->createVertexBuffer(32, v.data(), false), indices, 2, 10 + cell});
                     want[cell][1] = 10 + cell;
                 }
             }},
            {"a dynamic mesh and a mesh in a second pool among them",
             [&] {
                 const size_t dynamic = add(10, 2, 20, true);
                 std::swap(meshes[dynamic], meshes[4]);  // drawn between pooled ones
                 want[10][0] = want[10][1] = 20;
                 const int before = device->livePools();
                 const std::vector<uint8_t> zeros(64 * 1024, 0);
                 for (int i = 0; i < 16; ++i)
                     big.push_back(device->createVertexBuffer(uint32_t(zeros.size()), zeros.data(), false));
                 EXPECT_EQ(device->livePools(), before + 1);
                 const std::vector<float> v = square(11, 2);
                 device->updateBuffer(big.back(), 64 * 1024 - 48, 48, v.data());
                 meshes.push_back({big.back(), 0, 2, 21, 64 * 1024 - 48});
                 want[11][0] = want[11][1] = 21;
             }},
            {"the second pool emptied and dropped",
             [&] {
                 const int before = device->livePools();
                 meshes.pop_back();
                 for (uint32_t id : big)
                     device->destroyBuffer(id);
                 EXPECT_EQ(device->livePools(), before - 1);
                 want[11][0] = want[11][1] = -1;
             }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.change);
            step.run();
            device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
            device->useShader(program, 255);
            const float none[2] = {0, 0};
            device->setUniform(device->getUniformLocation(program, "offset"), UniformType::Vec2, none, 1);
            device->setVertexDeclaration(declaration);
            for (const Mesh& m : meshes) {
                if (!m.vertices)
                    continue;
                const Rgba c = rgba(m.colour);
                const float colour[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1};
                device->setUniform(colourAt, UniformType::Vec4, colour, 1);
                device->setVertexStream(0, m.vertices, m.offset, uint32_t(m.stride * 4));
                device->setIndexBuffer(m.indices, true);
                if (m.indices)
                    device->drawIndexed(PrimitiveType::Triangles, 3, 3);
                else
                    device->drawArrays(PrimitiveType::Triangles, 0, 6);
            }
            for (int cell = 0; cell < 16; ++cell)
                for (int t = 0; t < 2; ++t) {
                    SCOPED_TRACE("cell " + std::to_string(cell) + (t ? " upper left" : " lower right"));
                    const int x = (cell % 4) * 16 + (t ? 4 : 12), y = (cell / 4) * 16 + (t ? 12 : 4);
                    expectPixel(x, y, want[cell][t] < 0 ? Rgba{0, 0, 0, 0} : rgba(want[cell][t]), 1);
                }
        }
        if (baseVertex) {
            // Meshes 6 and 7 lie side by side in one pool: the second draw
            // keeps the pointer of the first.
            device->setVertexStream(0, meshes[6].vertices, 0, 8);
            device->setIndexBuffer(0, true);
            device->drawArrays(PrimitiveType::Triangles, 0, 6);
            void* first = nullptr;
            const GLuint at = static_cast<GLuint>(glGetAttribLocation(device->getCurrentProgramName(), "vertPos"));
            glGetVertexAttribPointerv(at, GL_VERTEX_ATTRIB_ARRAY_POINTER, &first);
            device->setVertexStream(0, meshes[7].vertices, 0, 8);
            device->drawArrays(PrimitiveType::Triangles, 0, 6);
            void* second = nullptr;
            glGetVertexAttribPointerv(at, GL_VERTEX_ATTRIB_ARRAY_POINTER, &second);
            EXPECT_EQ(first, second);
        }
        device->destroyBuffer(firstIndices);
        device->destroyShader(program);
    }
}

// A run handed over in one call draws each mesh from its own buffer,
// whatever lies between: pooled meshes side by side (whose draws keep the
// attribute pointers), a buffer of its own, an indexed mesh, and the pool
// again after each; twice in a row (the second run starts on the pointers
// the first left), and on a driver without base vertices, where each
// pooled draw re-points. Each draw's matrix carries its colour.
TEST_F(DeviceTest, RunsDrawEachMeshFromItsOwnBufferWhateverLiesBetween)
{
    const char* vs = "attribute vec2 vertPos;\nuniform mat4 place;\nvarying vec4 tint;\n"
                     "void main() { tint = place[0]; gl_Position = vec4(vertPos, 0.0, 1.0); }\n";
    const char* fs = "varying vec4 tint;\nvoid main() { gl_FragColor = tint; }\n";
    auto corners = [](int cell) {
        const float x0 = -1.0f + (cell % 4) * 0.5f, y0 = -1.0f + (cell / 4) * 0.5f;
        return std::array<float, 4>{x0, y0, x0 + 0.5f, y0 + 0.5f};
    };
    auto rgba = [](int cell) { return Rgba{unsigned(20 + cell * 15), unsigned(240 - cell * 13), 90, 255}; };
    for (const bool baseVertex : {true, false}) {
        SCOPED_TRACE(baseVertex ? "base vertex" : "OpenGL 2.1, no base vertex");
        if (!baseVertex)
            makeDevice(std::make_unique<FakeDriver>());
        ASSERT_FALSE(HasFatalFailure());
        renderer->setDepthFunc(CompareFunc::Disabled);
        const int32_t program =
            device->createShaderProgram(vs, 0, ShaderSourceKind::Legacy, fs, 0, ShaderSourceKind::Legacy, nullptr);
        ASSERT_GT(program, 0) << device->getLastError();
        const uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t indices = device->createIndexBuffer(sizeof quadIndices, quadIndices, false);
        std::vector<IDevice::RunDraw> draws;
        std::vector<uint32_t> buffers;
        std::vector<std::array<float, 16>> matrices(16);
        // Cells 0-3, 5, 6, 9, 12, 13 pooled; 4 and 10 in buffers of their
        // own; 8 indexed; the rest left clear.
        for (const int cell : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13}) {
            const std::array<float, 4> c = corners(cell);
            IDevice::RunDraw d;
            if (cell == 8) {
                const float quad[8] = {c[0], c[1], c[2], c[1], c[2], c[3], c[0], c[3]};
                d.vertexBuffer = device->createVertexBuffer(sizeof quad, quad, false);
                d.indexBuffer = indices;
                d.sixteenBitIndices = true;
                d.count = 6;
            } else {
                const float square[12] = {c[0], c[1], c[2], c[1], c[2], c[3], c[0], c[1], c[2], c[3], c[0], c[3]};
                d.vertexBuffer = device->createVertexBuffer(sizeof square, square, cell == 4 || cell == 10);
                d.count = 6;
            }
            const Rgba want = rgba(cell);
            std::array<float, 16>& m = matrices[static_cast<size_t>(cell)];
            m = {want.r / 255.0f, want.g / 255.0f, want.b / 255.0f, 1.0f};
            d.matrix = m.data();
            draws.push_back(d);
            buffers.push_back(d.vertexBuffer);
        }
        IDevice::RunSetup setup;
        setup.stride = 8;
        setup.matrixLocation = device->getUniformLocation(program, "place");
        device->useShader(program, 255);
        device->setVertexDeclaration(declaration);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first run" : "second run");
            device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
            const IDevice::Statistics before = device->getStatistics();
            device->drawRun(setup, draws.data(), draws.size());
            EXPECT_EQ(device->getStatistics().drawCalls - before.drawCalls, draws.size() - 1);
            EXPECT_EQ(device->getStatistics().indexedDrawCalls - before.indexedDrawCalls, 1u);
            EXPECT_EQ(device->getStatistics().triangles - before.triangles, 2 * draws.size());
            for (int cell = 0; cell < 16; ++cell) {
                SCOPED_TRACE("cell " + std::to_string(cell));
                const bool drawn = matrices[static_cast<size_t>(cell)][3] != 0.0f;
                const int x = (cell % 4) * 16 + 8, y = (cell / 4) * 16 + 8;
                expectPixel(x, y, drawn ? rgba(cell) : Rgba{0, 0, 0, 0}, 1);
                expectPixel(x - 5, y + 5, drawn ? rgba(cell) : Rgba{0, 0, 0, 0}, 1);
            }
        }
        // A single draw after the run starts from its own buffer too.
        device->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
        const int32_t solid = solidProgram();
        const float yellow[4] = {1, 1, 0, 1};
        drawQuad(solid, yellow);
        expectPixel(8, 8, {255, 255, 0, 255});
        expectPixel(56, 56, {255, 255, 0, 255});
        for (uint32_t id : buffers)
            device->destroyBuffer(id);
        device->destroyBuffer(indices);
        device->destroyShader(solid);
        device->destroyShader(program);
    }
}

} // namespace
