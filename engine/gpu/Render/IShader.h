#pragma once

#include "Render/RenderMath.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Render {
struct RenderOptions;
class RenderList;
}

namespace Tarv {
namespace RenderCore {
class IDevice;
}
namespace IRender {

// Something a scene pass draws. The base draws through the shader the
// current render context chose for it; kinds with their own way of drawing
// override render.
class Renderable {
public:
    // All passes but OVERLAY, GLOW, SCREENSPACEOVERLAY, TRANSPARENCY,
    // TRANSPARENCYDEPTHNORMALPASS, LIGHTACCUMULATION and LIGHTFOG.
    static constexpr uint32_t kDefaultReasons = 0xFFFF28EFu;
    // State bit: the data is on the GPU.
    static constexpr uint32_t kReady = 4u;

    virtual ~Renderable() = default;
    // Frees what the renderable holds on the device; render thread only.
    virtual void releaseGPUResources() {}
    virtual bool isReady() const { return (stateFlags & kReady) != 0; }
    // reason: the reason used for this pass; callerReason: as the caller of
    // the scene pass gave it. The matrix is the pass's view-projection.
    virtual void render(uint32_t reason, const ::Render::Mat44<double>& matrix, const Foundation::Camera& camera,
                        uint32_t callerReason);
    // The transform the shaders place the renderable with.
    virtual ::Render::Mat44<double> getWorldMatrix() const { return ::Render::Mat44<double>(); }
    virtual Renderable* getGroupMesh(int) { return nullptr; }
    // Asks the processor for the memory a draw of this renderable reads;
    // a scene pass calls it a few entries before the draw, once the
    // renderable's first cache line is on its way.
    virtual void prefetchDrawData() const {}
    // The next stage, a couple of entries before the draw, once the draw
    // data has arrived: the device records of the buffers it binds.
    virtual void prefetchDeviceData(const Tarv::RenderCore::IDevice& device) const {}

    uint32_t stateFlags = 0;
    uint32_t renderReasonMask = kDefaultReasons;  // Render::RenderReason bits the renderable takes part in
    double bounds[6] = {0, 0, 0, 0, 0, 0};        // minimum x, y, z, maximum x, y, z
    int32_t renderableType = 0;                   // the kind shaders choose by
    int32_t shaderIndex = -1;                     // in the current context's shader list; -1 until chosen
    // Set once the context was asked: a renderable no shader accepts keeps
    // -1 and is not offered again until its choice is reset.
    bool shaderChosen = false;
    // Kind-31 entries with this set are depth-sorted after the frame's other
    // entries of kinds 29 to 33 (RenderList::sortDeferred).
    uint8_t deferredSort = 0;
    void resetShaderChoice()
    {
        shaderIndex = -1;
        shaderChosen = false;
    }
};

// A stretch of a scene pass's render list that the shader holding the
// device's run state may draw in one go: the entries from `first` on.
struct StateRun {
    const ::Render::RenderList* list = nullptr;
    size_t first = 0;
    uint32_t reason = 0;       // the reason used for the pass
    int32_t shaderIndex = -1;  // the shader's index in the context's list
    const ::Render::Mat44<double>* viewProjection = nullptr;  // the pass's own
};

// One family of GPU programs that draws one kind of renderable; one object of
// every class sits in each render context's shader list.
class IShader {
public:
    IShader() = default;
    virtual ~IShader() = default;
    virtual bool initialize() = 0;
    virtual void draw(uint32_t reason, Renderable& renderable, const ::Render::Mat44<double>& world,
                      const ::Render::Mat44<double>& viewProjection) {}
    virtual void beginFrame(uint32_t reason, const Foundation::Camera& camera, const ::Render::RenderOptions& options) = 0;
    virtual bool canRender(const Renderable& renderable) { return false; }
    virtual bool supports(uint32_t mask) const { return (mask & supportedReasons) != 0; }
    virtual void notificationA() {}
    // Called on every shader each time the context takes render options.
    virtual void onRenderOptionsSet() {}
    virtual void notificationC() {}
    // Draws the entries of the run, in order, as long as each is one the
    // pass would have this shader draw with the state it holds on the
    // device (a plain mesh of its shader index, not a screen overlay) and
    // nothing else: returns the index of the first entry left to the pass
    // (run.first when it drew none). Skips what the pass skips (no
    // renderable, or one not taking part in the reason).
    virtual size_t drawStateRun(const StateRun& run) { return run.first; }

    // Every reason but SELECTION, SELECTIONPASS2 and POINTCLOUDFILTER.
    uint32_t supportedReasons = 0xFFFFDF9Fu;
};

} // namespace IRender
} // namespace Tarv

