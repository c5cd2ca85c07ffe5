#pragma once

#include "Render/IShader.h"

#include <memory>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

// A render command in a render list (kind 14): clears depth, stencil or both
// inside the camera's viewport at its place in the list.
class RenderCommand : public Tarv::IRender::Renderable {
public:
    enum : int32_t { ClearDepth = 1, ClearStencil = 2, InShadowPasses = 4 };
    static constexpr int32_t kKind = 14;
    RenderCommand() { renderableType = kKind; }
    // Not in depth and depth-normal passes; in shadow passes only with
    // InShadowPasses.
    void render(uint32_t reason, const Mat44<double>& matrix, const Foundation::Camera& camera,
                uint32_t callerReason) override;

    int32_t commandFlags = ClearDepth | ClearStencil;
};

// Render-state entries of the 2D map and the terrain (kind 23). They draw no
// geometry: drawing one sets fixed-function state on the current renderer at
// its place in the list.
class Map2DRenderState : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 23;
    explicit Map2DRenderState(bool on = false) : flag(on)
    {
        renderableType = kKind;
        stateFlags |= kReady;
    }
    bool isReady() const override { return true; }

    uint8_t flag = 0;
};

// Back-face culling on; the stencil test on when the flag is set, else off.
class Map2DPushState : public Map2DRenderState {
public:
    using Map2DRenderState::Map2DRenderState;
    void render(uint32_t reason, const Mat44<double>& matrix, const Foundation::Camera& camera,
                uint32_t callerReason) override;
};

// Culling and the stencil test off with every stencil bit writable, all
// colour channels writable. With the flag set (anaglyph stereo), the colour
// pass keeps writing only the current eye's channels: red for the left eye,
// green and blue for the right.
class Map2DPopState : public Map2DRenderState {
public:
    using Map2DRenderState::Map2DRenderState;
    void render(uint32_t reason, const Mat44<double>& matrix, const Foundation::Camera& camera,
                uint32_t callerReason) override;
};

namespace OGL20 {

// Executes render commands: no programs, only clears.
class CommandShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    CommandShader();

    bool initialize() override { return true; }
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t clearRect[4] = {0, 0, 0, 0};  // x, y, width, height in device pixels

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

} // namespace OGL20
} // namespace Render
