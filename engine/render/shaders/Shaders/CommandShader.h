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
