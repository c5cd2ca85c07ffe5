#pragma once

// The render services of the filter graphs: textures, frame buffers and
// shader programs of the render context current on the calling thread, with a
// device error check after each call. One object serves every context.

#include "FilterGraph/RenderServices.h"

namespace Render {
class IContext;
}

namespace Compositing {

class FilterGraphRenderInterface : public Tarv::FilterGraph::FilterGraphRenderInterfaceBase {
public:
    // Where the current thread's render context comes from; the back ends
    // install it. Without one (or without a current context) every operation
    // answers 0 or false and creations raise errorFlag.
    using ContextSource = Render::IContext* (*)();
    static void setContextSource(ContextSource source);

    Tarv::RenderCore::IDevice* getDevice() override;
    Tarv::RenderCore::IRenderer* getRenderer() override;
    int getWidth() override;
    int getHeight() override;
    void setCanvas(int x, int y, int width, int height) override;
    uint32_t createShader(const char* vertexSource, const char* fragmentSource) override;
    int getShaderConstantLocation(uint32_t program, const char* name) override;
    void setShaderSampler(uint32_t program, const char* name, int unit) override;
    uint32_t createTexture(const std::string& kind, const std::set<std::string>& formats) override;
    uint32_t createFrameBuffer(uint32_t color, uint32_t depth, bool withDepthBuffer) override;
    int getDeviceError() override;
    bool prefersColorWithDepth() override;
    bool allowsAnyFrameBufferPair() override { return false; }
    bool needsAlphaOne() override { return false; }
    bool supportsDepthTextures() override;
    void setFrameBuffer(uint32_t frameBuffer) override;
    uint32_t getFrameBufferColorTexture(uint32_t frameBuffer) override;
    uint32_t getFrameBufferDepthTexture(uint32_t frameBuffer) override;
    uint32_t getDefaultFrameBuffer() override;
    void destroyTexture(uint32_t id) override;
    void destroyFrameBuffer(uint32_t id) override;
    void setSizeMultiplier(int multiplier) override;
    void clearFrameBuffer(uint32_t frameBuffer, bool color, bool depth, bool white) override;
    void resizeToCanvas(uint32_t frameBuffer) override;
    bool textureMatchesTarget(uint32_t texture, uint32_t frameBuffer) override;
    void saveFrameBufferPng(const std::string& rgbPath, const std::string& alphaPath) override;
    void beginDebugGroup(std::vector<uint32_t> textures, int id, bool flag, std::string name, std::string label,
                         int value) override;

    int canvas[4] = {0, 0, 1024, 768};

private:
    void check(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint32_t makeTexture(int format);
};

} // namespace Compositing
