#include "Render/MeshResource.h"

#include "Resource/Manager.h"

namespace Render {

MeshResourceData::MeshResourceData(const RenderableMesh& mesh, bool release)
    : Resource::Handler(100), releaseTextures(release)
{
    batches = mesh.batches;
    setModelMatrix(mesh.modelMatrix());
    setParentMatrix(mesh.parentMatrix());
    renderableType = mesh.renderableType;
    renderReasonMask = mesh.renderReasonMask;
    std::copy(mesh.bounds, mesh.bounds + 6, bounds);
}

MeshResourceData::MeshResourceData(bool release) : Resource::Handler(100), releaseTextures(release) {}

bool MeshResourceData::activate()
{
    stateFlags |= kReady;
    return true;
}

bool MeshResourceData::deactivate()
{
    stateFlags &= ~kReady;
    releaseBuffers(releaseTextures);
    return true;
}

std::shared_ptr<MeshResource> MeshResource::create(int32_t ownerId, const RenderableMesh& mesh, bool releaseTextures)
{
    return create(ownerId, std::make_shared<MeshResourceData>(mesh, releaseTextures));
}

std::shared_ptr<MeshResource> MeshResource::create(int32_t ownerId, const std::shared_ptr<MeshResourceData>& data)
{
    auto resource = std::make_shared<MeshResource>();
    resource->data = data;
    if (!data)
        return resource;
    data->ownerId.store(ownerId);
    if (auto& manager = Resource::Manager::instance())
        manager->activate(data);
    return resource;
}

MeshResource::~MeshResource()
{
    if (!data)
        return;
    if (auto& manager = Resource::Manager::instance())
        manager->cancel(data);
    data.reset();
}

} // namespace Render
