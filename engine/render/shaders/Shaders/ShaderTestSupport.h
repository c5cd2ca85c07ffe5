#pragma once

// Test support of the shader classes: a real OpenGL render context on Mesa
// with every shader class registered, a camera reader that hands out the
// test's matrices, buffers made in the test, and the warnings captured.

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/ShaderClasses.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <GL/glew.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace ShaderTesting {

inline std::vector<std::string>& warnings()
{
    static std::vector<std::string> list;
    return list;
}

inline void captureWarning(const char* format, ...)
{
    char text[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    warnings().push_back(text);
}

inline Render::CameraFacts& cameraFacts()
{
    static Render::CameraFacts facts;
    return facts;
}

inline Render::CameraFacts readTestCamera(const Foundation::Camera&)
{
    return cameraFacts();
}

inline size_t countContaining(const std::string& needle)
{
    size_t n = 0;
    for (const std::string& w : warnings())
        if (w.find(needle) != std::string::npos)
            ++n;
    return n;
}

class ShaderTest : public OrqTesting::GLTest {
protected:
    static constexpr int kSize = 32;

    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        warnings().clear();
        Tarv::RenderCore::setLogCallbacks(nullptr, captureWarning, captureWarning);
        cameraFacts() = Render::CameraFacts();
        cameraFacts().viewport[2] = cameraFacts().viewport[3] = kSize;
        Render::setCameraReader(readTestCamera);
        Render::registerShaderClasses();
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(kSize, kSize);
        device = context->getDevice();
        renderer = context->getRenderer();
        clear(0, 0, 0, 1);
    }
    void TearDown() override
    {
        if (context) {
            for (uint32_t b : buffers)
                device->destroyBuffer(b);
            for (uint32_t t : textures)
                device->destroyTexture(t);
            context->releaseDeviceResources();
        }
        context.reset();
        Render::ContextTables::clearRegistrations();
        Render::setCameraReader(nullptr);
        Tarv::RenderCore::setLogCallbacks(nullptr, nullptr, nullptr);
    }
    void clear(float r, float g, float b, float a)
    {
        device->setFrameBuffer(0, 5, 5);
        device->setViewport(0, 0, kSize, kSize);
        device->setScissor(0, 0, kSize, kSize);
        context->resetRenderState();
        const float color[4] = {r, g, b, a};
        device->clear(Tarv::RenderCore::ClearFlags::Color | Tarv::RenderCore::ClearFlags::Depth, color, 1.0f, 0, 0, 0,
                      0, 0);
    }
    uint32_t vertexBuffer(const void* data, size_t size)
    {
        const uint32_t id = device->createVertexBuffer(static_cast<uint32_t>(size), data, false);
        buffers.push_back(id);
        return id;
    }
    uint32_t indexBuffer(const std::vector<uint16_t>& indices)
    {
        const uint32_t id =
            device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 2), indices.data(), false);
        buffers.push_back(id);
        return id;
    }
    // An RGBA8 2D texture of w x h texels (nearest filtering).
    uint32_t texture(int w, int h, const std::vector<uint8_t>& texels)
    {
        const uint32_t id = context->createTexture2D(0, 32, w, h, texels.data(), 0, 0);
        textures.push_back(id);
        return id;
    }
    // A cube map whose six faces are one colour each (+x, -x, +y, -y, +z, -z).
    uint32_t cubeMap(const std::array<std::array<uint8_t, 4>, 6>& faces)
    {
        using namespace Tarv::RenderCore;
        const uint32_t id = device->createTexture(TextureTarget::TextureCube, 1, 1, TextureFormat::RGBA8, 0, 0);
        // One upload per face, in face order.
        for (const auto& f : faces)
            device->uploadTexture(id, 0, f.data());
        textures.push_back(id);
        return id;
    }
    void draw(Tarv::IRender::Renderable& renderable, uint32_t reason = Render::RenderReason::NORMAL)
    {
        renderable.renderReasonMask |= reason;
        Render::RenderList list{{&renderable}};
        draw(list, reason);
    }
    void draw(const Render::RenderList& list, uint32_t reason = Render::RenderReason::NORMAL)
    {
        Foundation::Camera camera;
        camera.aspect = 1;
        context->renderRenderList(camera, list, reason);
        glFinish();
    }
    std::array<int, 4> pixel(int x, int y)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    // The shader of the current context's list with this class name.
    template <class Shader>
    Shader* shaderOf()
    {
        for (auto& s : context->shaderList())
            if (auto* found = dynamic_cast<Shader*>(s.get()))
                return found;
        return nullptr;
    }

    std::unique_ptr<Render::OGL20::Context> context;
    Tarv::RenderCore::IDevice* device = nullptr;
    Tarv::RenderCore::IRenderer* renderer = nullptr;
    std::vector<uint32_t> buffers, textures;
};

// Channels within tolerance of the expected values.
inline ::testing::AssertionResult near(std::array<int, 4> got, std::array<int, 4> want, int tolerance = 2)
{
    for (int i = 0; i < 4; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") want (" << want[0]
                   << ", " << want[1] << ", " << want[2] << ", " << want[3] << ") +-" << tolerance;
    return ::testing::AssertionSuccess();
}

} // namespace ShaderTesting
