#pragma once

// Test-only render services over one real OpenGL device, shared by the tests
// that run graphs and nodes on the software rasteriser.

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

namespace FilterGraphTesting {

using namespace Tarv::FilterGraph;
using namespace Tarv::RenderCore;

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


} // namespace FilterGraphTesting
