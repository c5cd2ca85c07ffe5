#include "Render/RenderableMesh.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <set>
#include <typeinfo>

namespace Render {

namespace ShaderTypeName {
const char* const model = "model";
const char* const occluder = "occluder";
const char* const lightTexture = "light+texture";
const char* const lightCubemap = "light+cubemap";
const char* const water = "water";
const char* const map2d = "map2d";
const char* const point = "point";
const char* const feature = "feature";
const char* const featureLine = "feature_line";
const char* const billboard = "billboard";
const char* const textSlug = "text_slug";
const char* const textAtlas = "text_atlas";
const char* const highDynamicRange = "highdynamicrange";
const char* const parametricMesh = "parametric_mesh";
const char* const parametricMeshCompressed = "parametric_mesh_compressed";
const char* const parametricMeshSelected = "parametric_mesh_selected";
const char* const tileOverlay = "tile_overlay";

const char* intern(const char* name)
{
    if (!name)
        return nullptr;
    for (const char* known : {model, occluder, lightTexture, lightCubemap, water, map2d, point, feature, featureLine,
                              billboard, textSlug, textAtlas, highDynamicRange, parametricMesh,
                              parametricMeshCompressed, parametricMeshSelected, tileOverlay})
        if (std::strcmp(known, name) == 0)
            return known;
    return nullptr;
}
} // namespace ShaderTypeName

uint64_t nextMeshRevision()
{
    // Atomic: meshes are made on loader threads as well.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

Matrix16f identity16f()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Mat44<double> RenderableMesh::getWorldMatrix() const
{
    // Most meshes have no outer transform: the product would be the model
    // matrix itself.
    return parentIsIdentity() ? modelMatrix_ : multiply(parentMatrix_, modelMatrix_);
}

void RenderableMesh::drawWithParent(Tarv::IRender::IShader& shader, uint32_t reason,
                                    const Mat44<double>& viewProjection)
{
    shader.draw(reason, *this, multiply(parentMatrix_, modelMatrix_), viewProjection);
}

void RenderableMesh::prefetchDrawData() const
{
    prefetchOwnDrawData();
}

void RenderableMesh::prefetchDeviceData(const Tarv::RenderCore::IDevice& device) const
{
    for (const MeshBatch& b : batches) {
        device.prefetchBuffer(b.vertexBuffers[0]);
        if (b.indexBuffer)
            device.prefetchBuffer(b.indexBuffer);
    }
}

void RenderableMesh::releaseBuffers(bool withTextures)
{
    std::set<uint32_t> buffers, textures;
    for (MeshBatch& b : batches) {
        if (b.indexBuffer)
            buffers.insert(b.indexBuffer);
        for (uint32_t id : b.vertexBuffers)
            if (id)
                buffers.insert(id);
        if (b.normalBuffer)
            buffers.insert(b.normalBuffer);
        if (withTextures) {
            if (b.diffuseTexture)
                textures.insert(b.diffuseTexture);
            for (uint32_t i = 0; i < b.layerCount && i < static_cast<uint32_t>(MeshBatch::kLayers); ++i)
                if (b.layerTextures[i]) {
                    textures.insert(b.layerTextures[i]);
                    b.layerTextures[i] = 0;
                }
        }
    }
    batches.clear();
    IContext* context = IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    for (uint32_t id : buffers)
        device->destroyBuffer(id);
    for (uint32_t id : textures)
        device->destroyTexture(id);
}

} // namespace Render

namespace Tarv {
namespace IRender {

void Renderable::render(uint32_t reason, const ::Render::Mat44<double>& viewProjection, const Foundation::Camera& camera,
                        uint32_t)
{
    ::Render::IContext* context = ::Render::IContext::current();
    if (!context)
        return;
    if (shaderIndex < 0 && !shaderChosen) {
        shaderIndex = context->selectShader(*this, static_cast<int32_t>(reason), camera);
        shaderChosen = true;
    }
    auto& shaders = context->shaderList();
    if (shaderIndex < 0 || static_cast<size_t>(shaderIndex) >= shaders.size() || !shaders[shaderIndex])
        return;
    // The reason of the pass (a pass started with 0 runs as NORMAL): asking
    // with 0 would refuse every draw.
    IShader& shader = *shaders[shaderIndex];
    if (!shader.supports(reason))
        return;
    if (typeid(*this) == typeid(::Render::RenderableMesh))
        static_cast<::Render::RenderableMesh*>(this)->drawWith(shader, reason, viewProjection);
    else
        shader.draw(reason, *this, getWorldMatrix(), viewProjection);
}

} // namespace IRender
} // namespace Tarv
