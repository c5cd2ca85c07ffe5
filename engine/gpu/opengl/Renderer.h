#pragma once

#include "RenderCore/IRenderer.h"

#include <cstdint>

namespace Tarv {
namespace RenderCore {
namespace OGL20 {

class Device;

// The render-state front end of the OpenGL device.
class Renderer final : public IRenderer {
public:
    explicit Renderer(Device* device);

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

    // Counts the depth, stencil, cull and blend changes made through this
    // renderer, so that a block of that state applied at once can tell
    // whether it still stands.
    uint64_t stateChanges() const { return stateChanges_; }

private:
    uint64_t stateChanges_ = 0;
};

// OpenGL enumerants of the engine's compare functions and stencil operations.
unsigned glCompareFunc(CompareFunc func);
unsigned glStencilOpFor(StencilOp op);

} // namespace OGL20
} // namespace RenderCore
} // namespace Tarv
