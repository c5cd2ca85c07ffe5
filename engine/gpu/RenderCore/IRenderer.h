#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Tarv {
namespace RenderCore {

class IDevice;

enum class CullMode : int32_t { Back = 0, Front = 1, None = 2 };

enum class BlendFactor : int32_t {
    One = 0,
    Zero = 1,
    SrcColor = 2,
    SrcAlpha = 3,
    DstColor = 4,
    DstAlpha = 5,
    OneMinusSrcColor = 6,
    OneMinusSrcAlpha = 7,
    OneMinusDstColor = 8,
    OneMinusDstAlpha = 9,
};

enum class BlendModes : int32_t {
    Replace = 0,
    AlphaBlend = 1,
    Additive = 2,
    AdditiveAlpha = 3,
    Multiply = 4,
    Premultiplied = 5,
    AlphaAccumulate = 6,
};

enum class CompareFunc : int32_t {
    Disabled = 0,
    Never = 1,
    Equal = 2,
    NotEqual = 3,
    Less = 4,
    LessEqual = 5,
    Greater = 6,
    GreaterEqual = 7,
    Always = 8,
};

enum class StencilOp : int32_t { Keep = 0, Zero = 1, Replace = 2, Increment = 3, Decrement = 4, Invert = 5 };

enum class RenderSwitch : int32_t {
    Blend = 0,
    CullFace = 1,
    ScissorTest = 2,
    DepthTest = 3,
    DepthWrite = 4,
    StencilTest = 5,
    Wireframe = 6,
};

// The render-state front end of a device: fixed-function states, frame
// nesting, and the deletion queues through which other threads hand GPU
// objects over for destruction on the render thread.
class IRenderer {
public:
    explicit IRenderer(IDevice* device);
    virtual ~IRenderer();
    IRenderer(const IRenderer&) = delete;
    IRenderer& operator=(const IRenderer&) = delete;

    virtual void setWireframeOverride(bool enabled, bool value);
    virtual void onDeviceInitialized() {}
    virtual void bindDefaultFrameBuffer();
    virtual void setCullMode(CullMode mode) = 0;
    virtual void setColorWrite(bool on);
    virtual void setColorMask(bool red, bool green, bool blue, bool alpha) = 0;
    virtual void setBlendFunc(BlendFactor source, BlendFactor destination) = 0;
    virtual void setBlendMode(BlendModes mode) = 0;
    virtual void setDepthFunc(CompareFunc func) = 0;
    virtual void setDepthFuncAndWrite(CompareFunc func, bool write) = 0;
    virtual void setStencil(CompareFunc func, StencilOp fail, StencilOp depthFail, StencilOp pass, uint32_t readMask,
                            uint32_t writeMask, int32_t reference) = 0;
    virtual void setStencilWriteMask(uint32_t mask) = 0;
    virtual void setLineWidth(float width) = 0;
    virtual void setState(RenderSwitch state, bool on) = 0;
    virtual bool getDefaultState(RenderSwitch state) const;
    virtual bool adjustProjection(double* projection, bool orthographic) { return false; }

    void resetStates();
    void beginFrame();
    void endFrame();
    void queueBufferDeletion(uint32_t id);
    void queueTextureDeletion(uint32_t id);
    void queueShaderDeletion(int32_t id);
    void queueFrameBufferDeletion(uint32_t id);
    void flushDeletions();
    void invalidateDeviceState();

    IDevice* device() const { return device_; }
    // The colour-write switch ANDs into every colour mask the renderer sets.
    void setColorWriteSwitch(bool on) { colorWriteSwitch_ = on; }
    bool colorWriteSwitch() const { return colorWriteSwitch_; }
    int32_t frameNesting() const { return nesting_; }

protected:
    IDevice* device_;
    bool colorWriteSwitch_ = true;
    bool wireframeOverrideEnabled_ = false;
    bool wireframeOverrideValue_ = false;

private:
    std::mutex queueMutex_;
    std::vector<int32_t> shaderQueue_;
    std::vector<uint32_t> bufferQueue_;
    std::vector<uint32_t> textureQueue_;
    std::vector<uint32_t> frameBufferQueue_;
    int32_t nesting_ = 0;
};

} // namespace RenderCore
} // namespace Tarv
