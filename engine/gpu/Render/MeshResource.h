#pragma once

// A mesh built on the API thread, handed to the resource manager, marked
// ready on the render thread and released there again.

#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"

#include <cstdint>
#include <memory>

namespace Render {

// The handler part activates nothing it has to load: the batches already
// name their device buffers. Until activation the mesh is not ready, so
// layers skip it.
class MeshResourceData : public Resource::Handler, public RenderableMesh {
public:
    // Copies the batches, both matrices, the kind and the bounds; the source
    // is not changed.
    MeshResourceData(const RenderableMesh& mesh, bool releaseTextures);
    // A subclass that builds its own batches starts empty.
    explicit MeshResourceData(bool releaseTextures = true);

    bool activate() override;
    bool deactivate() override;
    // Activation and release run on the render thread, through the pump.
    bool releaseOnRenderThread() override { return true; }
    int64_t memoryBytes() override { return static_cast<int64_t>(sizeof(*this)); }

    bool releaseTextures;
};

// The owner's handle: destroying it cancels the job; the data goes with its
// last owner.
class MeshResource {
public:
    static std::shared_ptr<MeshResource> create(int32_t ownerId, const RenderableMesh& mesh, bool releaseTextures);
    static std::shared_ptr<MeshResource> create(int32_t ownerId, const std::shared_ptr<MeshResourceData>& data);
    ~MeshResource();

    std::shared_ptr<MeshResourceData> data;
};

} // namespace Render
