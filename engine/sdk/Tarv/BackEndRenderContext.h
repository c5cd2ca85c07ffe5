#pragma once

// A render back end as the entry sees it: a render context of the render
// core (OpenGL or Direct3D 11) with its filter-graph manager. Both back ends
// answer the entry through the same context interface, so one class serves
// them; they differ only in the context they are made with.
//   Renderer type 0: Render::OGL20::Context.
//   Renderer type 1: Render::DirectX11::Context; the host values of the
//   context parameters are its device, immediate context, render-target view
//   and depth-stencil view (borrowed, never released).

#include <memory>

#include "Tarv/ManagerGraphRunner.h"
#include "Tarv/RenderContextLink.h"

namespace Render {
class IContext;
} // namespace Render

namespace Tarv {

class BackEndRenderContext : public RenderContextLink {
public:
    explicit BackEndRenderContext(std::unique_ptr<Render::IContext> context);
    ~BackEndRenderContext() override;

    bool initialize(const kTerra::ContextParameters& params) override;
    void activate() override;
    void beginFrame() override;
    void endFrame() override;
    int getWidth() const override;
    int getHeight() const override;
    void setSize(int width, int height) override;
    void prepareFrame(int x, int y, int width, int height, const Render::RenderOptions& options) override;
    void finishPass(int, int, int, int) override {}
    void bindDefaultFrameBuffer() override;
    void releaseDeviceResources() override;
    int lastRenderedComposite() const override { return lastComposite_; }
    void setLastRenderedComposite(int compositeId) override { lastComposite_ = compositeId; }
    FilterGraphRunner* filterGraphs() override { return graphs_.get(); }
    uint32_t deviceFlags() const override;
    void setDeviceFlags(uint32_t flags) override;
    void deviceEndFrame() override;
    std::string deviceDescription() const override;
    Render::IContext* renderContext() override;

private:
    std::unique_ptr<Render::IContext> context_;
    std::unique_ptr<ManagerGraphRunner> graphs_;
    bool released_ = false;
    int lastComposite_ = -1;
};

// The renderer factories the engine registers at start-up (types 0 and 1).
std::unique_ptr<RenderContextLink> createOpenGLRenderContext(const ContextTextOptions& textOptions);
std::unique_ptr<RenderContextLink> createDirect3D11RenderContext(const ContextTextOptions& textOptions);

} // namespace Tarv
