#pragma once

#include "context/IContext.h"

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {
class Device;
class Renderer;
} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv

namespace Render {
namespace DirectX11 {

// The render context of the Direct3D 11 back end: draws into the device,
// context and targets the host hands in (parameters: host[0] device,
// host[1] immediate context, host[2] render-target view, host[3]
// depth-stencil view; all borrowed). Projections reach the shaders rewritten
// for Direct3D's clip depth of 0 to 1.
class Context : public IContext {
public:
    explicit Context(const ContextTextOptions& options);
    ~Context() override;

    bool updateHostTarget(const ContextParameters& parameters) override;
    void createShaders() override;
    void releaseHook() override {}
    void createFullscreenFilters() override;
    void preReleaseHook() override {}
    bool initializeDevice(const ContextParameters& parameters) override;
    // The base destroys the device and renderer right after this.
    void releaseBackEnd() override
    {
        d3dDevice_ = nullptr;
        d3dRenderer_ = nullptr;
    }
    void applyRenderState(const RenderState& state, bool flag) override;
    void saveHostState() override {}
    void restoreHostState() override;
    void beginComposite(const Foundation::Camera& camera, const RenderOptions& options) override;
    void endComposite(const Foundation::Camera& camera) override;
    void renderShaderPass(const Foundation::Camera& camera, const RenderList& list, uint32_t reason) override;
    bool isBoxCulled(const Mat44<double>& matrix, const float boxMin[3], const float boxMax[3], bool sizeTest) override;

    Tarv::RenderCore::DirectX11::Device* d3dDevice() const { return d3dDevice_; }
    Tarv::RenderCore::DirectX11::Renderer* d3dRenderer() const { return d3dRenderer_; }

private:
    Tarv::RenderCore::DirectX11::Device* d3dDevice_ = nullptr;
    Tarv::RenderCore::DirectX11::Renderer* d3dRenderer_ = nullptr;
};

} // namespace DirectX11
} // namespace Render
