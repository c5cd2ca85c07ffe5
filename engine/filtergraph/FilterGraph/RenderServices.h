#pragma once

// The render services through which nodes and graphs reach the device of
// their render context. The engine's compositing implements them per context.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Tarv {
namespace RenderCore {
class IDevice;
class IRenderer;
} // namespace RenderCore

namespace FilterGraph {

class FilterGraphRenderInterfaceBase {
public:
    virtual ~FilterGraphRenderInterfaceBase() = default;

    virtual RenderCore::IDevice* getDevice() = 0;
    virtual RenderCore::IRenderer* getRenderer() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual void setCanvas(int x, int y, int width, int height) = 0;
    virtual uint32_t createShader(const char* vertexSource, const char* fragmentSource) = 0;
    virtual int getShaderConstantLocation(uint32_t program, const char* name) = 0;
    virtual void setShaderSampler(uint32_t program, const char* name, int unit) = 0;
    virtual uint32_t createTexture(const std::string& kind, const std::set<std::string>& formats) = 0;
    virtual uint32_t createFrameBuffer(uint32_t color, uint32_t depth, bool withDepthBuffer) = 0;
    virtual int getDeviceError() = 0;
    virtual bool prefersColorWithDepth() = 0;
    virtual bool allowsAnyFrameBufferPair() = 0;
    virtual bool needsAlphaOne() = 0;
    virtual bool supportsDepthTextures() = 0;
    virtual void setFrameBuffer(uint32_t frameBuffer) = 0;
    virtual uint32_t getFrameBufferColorTexture(uint32_t frameBuffer) = 0;
    virtual uint32_t getFrameBufferDepthTexture(uint32_t frameBuffer) = 0;
    virtual uint32_t getDefaultFrameBuffer() = 0;
    virtual void destroyTexture(uint32_t id) = 0;
    virtual void destroyFrameBuffer(uint32_t id) = 0;
    virtual void setSizeMultiplier(int multiplier) = 0;
    virtual void clearFrameBuffer(uint32_t frameBuffer, bool color, bool depth, bool white) = 0;
    virtual void resizeToCanvas(uint32_t frameBuffer) = 0;
    virtual bool textureMatchesTarget(uint32_t texture, uint32_t frameBuffer) = 0;
    virtual void saveFrameBufferPng(const std::string& rgbPath, const std::string& alphaPath) = 0;
    virtual void beginDebugGroup(std::vector<uint32_t> textures, int id, bool flag, std::string name,
                                 std::string label, int value) = 0;

    // Set by failing creations and lookups; the graph reads and clears it
    // around each node and stops the frame when it finds it set.
    bool errorFlag = false;
};

} // namespace FilterGraph
} // namespace Tarv
