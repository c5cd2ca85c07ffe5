#pragma once

// The Direct3D 11 back end as the entry sees it: the render context of
// Render::DirectX11 with its filter-graph manager. Renderer type 1; the host
// values of the context parameters are its device, immediate context,
// render-target view and depth-stencil view (borrowed, never released).

#include <memory>

#include "Tarv/ManagerGraphRunner.h"
#include "Tarv/RenderContextLink.h"

namespace Render {
namespace DirectX11 {
class Context;
}
} // namespace Render

namespace Tarv {

class Direct3D11RenderContext : public RenderContextLink {
public:
    explicit Direct3D11RenderContext(const ContextTextOptions& textOptions);
    ~Direct3D11RenderContext() override;

    static std::unique_ptr<RenderContextLink> create(const ContextTextOptions& textOptions);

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
    std::unique_ptr<Render::DirectX11::Context> context_;
    std::unique_ptr<ManagerGraphRunner> graphs_;
    bool released_ = false;
    int lastComposite_ = -1;
};

} // namespace Tarv
