#pragma once

#include "RenderCore/IRenderer.h"

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {

class Device;

// The render-state front end of the Direct3D 11 device: every call edits
// one of the device's three state keys and applies it.
class Renderer final : public IRenderer {
public:
    explicit Renderer(Device* device);

    void onDeviceInitialized() override;
    void setCullMode(CullMode mode) override;
    void setColorMask(bool red, bool green, bool blue, bool alpha) override;
    void setBlendFunc(BlendFactor source, BlendFactor destination) override;
    void setBlendMode(BlendModes mode) override;
    void setDepthFunc(CompareFunc func) override;
    void setDepthFuncAndWrite(CompareFunc func, bool write) override;
    void setStencil(CompareFunc func, StencilOp fail, StencilOp depthFail, StencilOp pass, uint32_t readMask,
                    uint32_t writeMask, int32_t reference) override;
    void setStencilWriteMask(uint32_t mask) override;
    void setLineWidth(float width) override;
    void setState(RenderSwitch state, bool on) override;
    // Rewrites an OpenGL projection (clip depth -1 to 1) for Direct3D's 0 to 1.
    bool adjustProjection(double* projection, bool orthographic) override;

    void setBlendFuncSeparate(BlendFactor sourceColor, BlendFactor destinationColor, int unused,
                              BlendFactor sourceAlpha, BlendFactor destinationAlpha);
    CullMode rememberedCullMode() const { return cullMode_; }

private:
    Device* d3dDevice_;
    CullMode cullMode_ = CullMode::None;
};

} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv
