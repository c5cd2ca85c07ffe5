#pragma once

#include "Render/RenderMath.h"

#include <cstdint>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Render {
struct RenderOptions;
}

namespace Tarv {
namespace IRender {

// Something a scene pass draws; it picks its shader through the context.
class Renderable {
public:
    virtual ~Renderable() = default;
    // reason: the reason used for this pass; callerReason: as the caller of
    // the scene pass gave it.
    virtual void render(uint32_t reason, const Render::Mat44<double>& matrix, const Foundation::Camera& camera,
                        uint32_t callerReason) = 0;
    virtual Render::Mat44<double> getWorldMatrix() const { return Render::Mat44<double>(); }
    virtual Renderable* getGroupMesh(int) { return nullptr; }

    int32_t renderableType = 0;
    int32_t shaderIndex = -1;
    uint32_t renderReasonMask = 0;  // Render::RenderReason bits the renderable supports
};

// One family of GPU programs that draws one kind of renderable; one object of
// every class sits in each render context's shader list.
class IShader {
public:
    IShader() = default;
    virtual ~IShader() = default;
    virtual bool initialize() = 0;
    virtual void draw(uint32_t reason, Renderable& renderable, const Render::Mat44<double>& world,
                      const Render::Mat44<double>& viewProjection) {}
    virtual void beginFrame(uint32_t reason, const Foundation::Camera& camera, const Render::RenderOptions& options) = 0;
    virtual bool canRender(const Renderable& renderable) { return false; }
    virtual bool supports(uint32_t mask) const { return (mask & supportedReasons) != 0; }
    virtual void notificationA() {}
    // Called on every shader each time the context takes render options.
    virtual void onRenderOptionsSet() {}
    virtual void notificationC() {}

    // Every reason but SELECTION, SELECTIONPASS2 and POINTCLOUDFILTER.
    uint32_t supportedReasons = 0xFFFFDF9Fu;
};

} // namespace IRender
} // namespace Tarv

namespace Render {

// A composite's render list: drawn in sequence order.
struct RenderListEntry {
    Tarv::IRender::Renderable* renderable = nullptr;
};
using RenderList = std::vector<RenderListEntry>;

} // namespace Render
