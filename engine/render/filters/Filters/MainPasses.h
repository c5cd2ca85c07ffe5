#pragma once

// The OpenGL passes every frame goes through: clearing, the scene draw, the
// end copy into the main frame buffer, and the prep filter that owns the
// full-screen triangle and the scene depth prepass.

#include "Render/IFullscreenFilter.h"
#include "FilterGraph/PrepFilterBase.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Foundation/Camera.h"

#include <memory>

namespace Tarv {
namespace RenderCore {
class IDevice;
class IRenderer;
}
} // namespace Tarv

namespace Render {

class IContext;

namespace OGL20 {

// The state the depth and normal prepasses draw with. Those passes apply no
// material state, so whatever an earlier draw left on would reach their
// targets: blending would mix the packed depth or the normals' bit fields
// with the cleared target, culling or the stencil test would drop geometry.
// Depth test and write on (less-or-equal), all colour channels open; blending,
// culling and the stencil test off.
void setGeometryPrepassState(Tarv::RenderCore::IRenderer& renderer);

// What every OpenGL filter keeps from its creation: the current context, its
// device and (for most) the prep filter.
class FilterBase : public IFullscreenFilter {
protected:
    explicit FilterBase(IPrepFilter* prep);
    // The composite's rectangle for the main frame buffer (or the default
    // one), the whole target otherwise.
    void targetRectangle(uint32_t target, int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;

    IContext* context = nullptr;
    Tarv::RenderCore::IDevice* device = nullptr;
    IPrepFilter* prep = nullptr;
    int32_t compositeX = 0, compositeY = 0;
};

// Clears the target with the composite's clear request.
class ClearFilter : public FilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit ClearFilter(IPrepFilter* prep) : FilterBase(prep) {}
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Scene; }
    std::string getName() override { return "ClearFilter"; }
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;

    // Off while transparent layers are drawn with 0 <= alpha < 1.
    static bool runsFor(const RenderOptions& options);

    bool enabled = true;
    Foundation::Camera camera;
    RenderOptions options;
    ClearInfo clear;
};

// Draws the scene (render reason NORMAL) into the target; twice, once per
// eye, in stereo.
class MainDrawFilter : public ClearFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    using ClearFilter::ClearFilter;
    std::string getName() override { return "MainDrawFilter"; }
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    // The clear pass's update, and the list to draw (the clear pass itself
    // draws none, and keeps no copy of it).
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;

    RenderList list;

private:
    void clearForEye();
};

// Copies the chain's final image into the main frame buffer when an earlier
// pass left it in an intermediate target.
class EndFilter : public FilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit EndFilter(IPrepFilter* prep) : FilterBase(prep) {}
    ~EndFilter() override;
    bool isEnabled() override { return true; }
    int32_t getInputKind(int32_t earlier) override;
    std::string getName() override { return copied ? "EndFilter_CopyColors" : "EndFilter_Inactive"; }
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;

    bool copied = false;
    bool compiled = false;
    int32_t program = 0;
    int32_t viewport[4] = {0, 0, 0, 0};
    int32_t compositeId = -1;
};

// The prep filter of the OpenGL back end: the shared full-screen triangle,
// the half-size blur, and the scene depth prepass into its own target. While
// shadow mapping is on (the deferred lighting reads them) the prepass also
// draws the scene normals into its colour texture, in the shared normal-buffer
// encoding, and publishes it as the context's sceneNormalTexture.
class PrepFilter : public PrepFilterBase {
public:
    static std::shared_ptr<IPrepFilter> create();
    explicit PrepFilter(Tarv::RenderCore::IDevice* device);
    ~PrepFilter() override;
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void onRenderOptionsSet() override;
    void renderDepth(const Foundation::Camera& camera, const RenderList& list) override;
    void bindTarget(uint32_t frameBuffer) override;
    void setFullscreenPassState() override;
    DepthInfo getDepthInfo() override;
    uint32_t getDepthFrameBuffer() override { return depthFrameBuffer; }

    Mat44<double> projection;
    uint32_t depthFrameBuffer = 0, depthColor = 0, depthDepth = 0;
    bool depthDone = false;

private:
    IContext* context_ = nullptr;
};

} // namespace OGL20
} // namespace Render
