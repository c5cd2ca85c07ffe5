#include "Render/RenderableMesh.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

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

Matrix16f identity16f()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Mat44<double> RenderableMesh::getWorldMatrix() const
{
    // Most meshes have no outer transform: the product would be the model
    // matrix itself.
    return parentIsIdentity() ? modelMatrix : multiply(parentMatrix, modelMatrix);
}

void RenderableMesh::drawWithParent(Tarv::IRender::IShader& shader, uint32_t reason,
                                    const Mat44<double>& viewProjection)
{
    shader.draw(reason, *this, multiply(parentMatrix, modelMatrix), viewProjection);
}

void RenderableMesh::prefetchDrawData() const
{
    // The matrices (the caller asked for the first two lines), and of each
    // batch (mostly one) the leading members a draw reads: up to the end of
    // the material, and the texture matrix for every kind but the
    // vertex-coloured one, whose programs have none.
    const char* self = reinterpret_cast<const char*>(this);
    for (size_t at = 128; at < sizeof(RenderableMesh); at += 64)
        __builtin_prefetch(self + at);
    // The lines are named one by one: the first four hold all but the
    // texture matrix, which the fifth and the last byte's take in.
    constexpr size_t kUpToMatrix = offsetof(MeshBatch, textureMatrix);
    constexpr size_t kWithMatrix = kUpToMatrix + sizeof(Matrix16f);
    static_assert(kUpToMatrix > 192 && kUpToMatrix <= 256 && kWithMatrix <= 320, "prefetch the batch's lines anew");
    const bool matrix = renderableType != 2;
    const size_t end = matrix ? kWithMatrix : kUpToMatrix;
    for (const MeshBatch& b : batches) {
        const char* p = reinterpret_cast<const char*>(&b);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 128);
        __builtin_prefetch(p + 192);
        if (matrix)
            __builtin_prefetch(p + 256);
        __builtin_prefetch(p + end - 1);
    }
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
