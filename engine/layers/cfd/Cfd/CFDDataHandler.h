#pragma once

// Loads one CFD scene for a CFD layer: the scene file is parsed and its
// geometry built on the resource manager's thread; on activation the
// objects' batches become GPU buffers and draw items of two renderables (the
// scene, placed with the layer's matrix, and screen-space items).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Cfd/BramletData.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/CfdShader.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace CFD {

class CFDLayer;

class CFDDataHandler : public Resource::Handler {
public:
    explicit CFDDataHandler(CFDLayer* owner) : Resource::Handler(100), layer(owner) {}
    ~CFDDataHandler() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;

    // Parses bytes into a new scene (the resource thread's work).
    bool parse(const uint8_t* bytes, size_t size, SceneOwner* owner);
    // The draw items of the scene (render thread, a device current).
    void buildDrawItems(Tarv::RenderCore::IDevice* device);
    void copyLightsToRenderables();
    void updateBuffersAfterStep();
    void refreshPerFrame();
    // One animation step of the scene: steps every object and, when a clock
    // moved, applies it and refreshes the buffers.
    void stepAndApply();

    std::vector<std::unique_ptr<Render::RenderableCFD>> renderables;
    std::shared_ptr<BramletData> scene;
    CFDLayer* layer;
    std::mutex layerLock;  // guards `layer` against the layer's release

private:
    void releaseGpu();
    void updateVertexBuffer(Render::CFDDrawItem& item, const std::vector<float>& vertices);
    void updateInstances(Render::CFDDrawItem& item, const Render::CFDBatch& batch, bool colours);
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

} // namespace CFD
