// The render thread's side of a glTF model: device buffers and one mesh
// renderable per node instance with its batches' streams and materials,
// images made textures as they arrive, and the release of it all.
#include "Model/GltfData.h"
#include "Model/GltfDataInternal.h"
#include "Model/ModelUtils.h"

#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "context/IContext.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace Model {

namespace {

Tarv::RenderCore::IDevice* currentDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}
// Pixels as RGBA8 rows for the device, whatever the decoder produced.
bool toRgba(const Tarv::Bitmap& bitmap, std::vector<uint8_t>& out)
{
    const size_t n = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
    if (n == 0)
        return false;
    const int channels = bitmap.bitsPerPixel / 8;
    if (channels < 1 || channels > 4 || bitmap.pixels.size() < n * static_cast<size_t>(channels))
        return false;
    out.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &bitmap.pixels[i * static_cast<size_t>(channels)];
        uint8_t* q = &out[i * 4];
        switch (channels) {
        case 1: q[0] = q[1] = q[2] = p[0]; q[3] = 255; break;
        case 2: q[0] = q[1] = q[2] = p[0]; q[3] = p[1]; break;
        case 3: q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q[3] = 255; break;
        default: std::memcpy(q, p, 4); break;
        }
    }
    return true;
}
// The box of a primitive's positions: the accessor's bounds, or its
// vertices read from the bytes.
Box gltfPositionBox(const GltfData::AttributeView& pos, const uint8_t* positions)
{
    Box box = emptyBox();
    if (pos.hasBounds) {
        growBox(box, pos.min);
        growBox(box, pos.max);
    } else if (positions) {
        for (uint32_t v = 0; v < pos.count; ++v) {
            float f[3];
            std::memcpy(f, positions + static_cast<size_t>(v) * pos.stride, 12);
            const double p[3] = {f[0], f[1], f[2]};
            growBox(box, p);
        }
    }
    return box;
}

} // namespace

// ------------------------------------------------------- render thread ---

bool GltfData::activate()
{
    if (!skipMeshBuild)
        buildMeshes();
    return true;
}

// The device buffers of one buildMeshes pass: the buffer views' own and
// those of values read on the CPU.
struct GltfData::MeshUploads {
    MeshUploads(Tarv::RenderCore::IDevice* device, const std::vector<uint32_t>& viewDeviceBuffers,
                std::vector<uint32_t>& deviceBuffers)
        : device(device), viewDeviceBuffers(viewDeviceBuffers), deviceBuffers(deviceBuffers)
    {
    }

    uint32_t viewBuffer(const AttributeView& view) const
    {
        return view.bufferView < viewDeviceBuffers.size() ? viewDeviceBuffers[view.bufferView] : 0;
    }

    uint32_t upload(const void* data, size_t bytes, bool index)
    {
        if (!device || bytes == 0)
            return 0;
        const uint32_t id = index ? device->createIndexBuffer(static_cast<uint32_t>(bytes), data, false)
                                  : device->createVertexBuffer(static_cast<uint32_t>(bytes), data, false);
        if (id)
            deviceBuffers.push_back(id);
        return id;
    }

    uint32_t uploadValues(const AttributeView& view)
    {
        auto known = view.onCpu ? accessorBuffers.find(view.accessor) : accessorBuffers.end();
        if (known != accessorBuffers.end() && *known->second.first == view.cpuData)
            return known->second.second;
        const uint32_t id = upload(view.cpuData.data(), view.cpuData.size() * 4, false);
        if (view.onCpu && known == accessorBuffers.end())
            accessorBuffers.emplace(view.accessor, std::make_pair(&view.cpuData, id));
        return id;
    }

    // A vertex stream from the view's buffer view, or from the values read
    // on the CPU in a buffer of their own.
    void bindStream(Render::MeshBatch& batch, int stream, const AttributeView& view)
    {
        if (!view.cpuData.empty()) {
            batch.vertexBuffers[stream] = uploadValues(view);
            batch.streamOffsets[stream] = 0;
        } else {
            batch.vertexBuffers[stream] = viewBuffer(view);
            batch.streamOffsets[stream] = static_cast<int32_t>(view.accessorOffset);
        }
        batch.streamStrides[stream] = static_cast<int32_t>(view.stride);
    }

    Tarv::RenderCore::IDevice* device;
    const std::vector<uint32_t>& viewDeviceBuffers;
    std::vector<uint32_t>& deviceBuffers;
    // Values read on the CPU go to the device once per accessor while the
    // instances of a mesh hold the same values (a reprojection moves each
    // instance's positions on its own).
    std::map<int32_t, std::pair<const std::vector<float>*, uint32_t>> accessorBuffers;
};

void GltfData::buildMeshes()
{
    if (!document)
        return;
    if (!validated_) {
        validateRecords();
        prepareVertexData();
        if (!validated_)
            return;
    }
    Tarv::RenderCore::IDevice* device = currentDevice();
    const size_t n = nodeInstances.size();
    meshes.assign(n, nullptr);
    meshBounds.assign(n, emptyBox());
    MeshUploads uploads(device, viewDeviceBuffers_, deviceBuffers);
    createViewDeviceBuffers(uploads);
    for (size_t i = 0; i < n; ++i)
        meshes[i] = buildNodeMesh(i, uploads);
    updateBounds();
    meshFlags.assign(meshes.size(), false);
    update();
    if (perBatchTextures) {
        basePath.clear();
        releaseSourceData();
        nodeInstances.clear();
    }
}

void GltfData::createViewDeviceBuffers(MeshUploads& uploads)
{
    Tarv::RenderCore::IDevice* device = uploads.device;
    const Loader& d = *document;
    // One device buffer per buffer view, of the kind its target names.
    viewDeviceBuffers_.assign(d.bufferViews.size(), 0);
    for (size_t v = 0; v < d.bufferViews.size() && device; ++v) {
        const Loader::BufferView& bv = d.bufferViews[v];
        if (bv.target != 34962 && bv.target != 34963)
            continue;
        const uint64_t end = static_cast<uint64_t>(std::max(bv.byteOffset, 0)) +
                             static_cast<uint64_t>(std::max(bv.byteLength, 0));
        if (bv.buffer < 0 || bv.byteLength <= 0 || end > bufferSize(static_cast<uint32_t>(bv.buffer)))
            continue;
        const uint8_t* bytes = buffers[static_cast<size_t>(bv.buffer)]->bytes.data() + bv.byteOffset;
        const uint32_t id = bv.target == 34962
                                ? device->createVertexBuffer(static_cast<uint32_t>(bv.byteLength), bytes, false)
                                : device->createIndexBuffer(static_cast<uint32_t>(bv.byteLength), bytes, false);
        viewDeviceBuffers_[v] = id;
        if (id)
            deviceBuffers.push_back(id);
    }
}

std::shared_ptr<GltfRenderableMesh> GltfData::buildNodeMesh(size_t i, MeshUploads& uploads)
{
    auto mesh = std::make_shared<GltfRenderableMesh>();
    mesh->renderableType = 0;
    for (int k = 0; k < 16; ++k)
        mesh->editModelMatrix().m[k] = nodeInstances[i].worldMatrix[static_cast<size_t>(k)];
    mesh->setParentMatrix(Render::Mat44<double>());
    for (PrimitiveRecord& r : nodeInstances[i].primitives)
        addPrimitiveBatch(i, r, uploads, *mesh);
    const Box& b = meshBounds[i];
    for (int k = 0; k < 6; ++k)
        mesh->bounds[k] = b[static_cast<size_t>(k)];
    if (!mesh->batches.empty())
        mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
    return mesh;
}

void GltfData::addPrimitiveBatch(size_t i, PrimitiveRecord& r, MeshUploads& uploads, GltfRenderableMesh& mesh)
{
    Render::MeshBatch batch;
    std::unique_ptr<GltfBatchInfo> info = makeBatchInfo(i, r);
    GltfRenderableMesh::BatchGeometry geometry;
    const AttributeView& pos = r.attributes[0];
    const uint8_t* positions = viewBytes(pos);
    bindBatchIndices(r, batch, geometry, uploads);
    batch.vertexEnd = pos.count;
    // Positions and their box.
    uploads.bindStream(batch, 0, pos);
    const Box box = gltfPositionBox(pos, positions);
    const std::vector<float> normalsForTangents = bindNormalsAndTexCoords(r, batch, uploads);
    bindTangents(r, batch, normalsForTangents, positions, uploads);
    bindMorphTargetsAndBatchIds(r, batch, uploads);
    if (clipPlanesEnabled) {
        info->clipPlanesOn = true;
        r.flags |= 0x2000;
    }
    info->variantKey = r.flags;
    setBatchMaterial(r, batch, *info);
    batch.material.style = info.get();
    if (!isEmptyBox(box)) {
        for (int k = 0; k < 3; ++k) {
            batch.boundsMin[k] = static_cast<float>(box[static_cast<size_t>(k)]);
            batch.boundsMax[k] = static_cast<float>(box[static_cast<size_t>(k) + 3]);
        }
        double lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
        growBox(meshBounds[i], lo);
        growBox(meshBounds[i], hi);
    }
    geometry.box = box;
    geometry.count = batch.count;
    geometry.positions = positions;
    geometry.positionStride = pos.stride;
    geometry.vertexCount = pos.count;
    geometry.cullMode = r.cullMode;
    if (r.flags & 0x8) {
        geometry.texCoords = viewBytes(r.attributes[2]);
        geometry.texCoordStride = r.attributes[2].stride;
    }
    mesh.batchGeometry.push_back(geometry);
    mesh.batches.push_back(batch);
    batchInfos_.push_back(std::move(info));
}

std::unique_ptr<GltfBatchInfo> GltfData::makeBatchInfo(size_t i, const PrimitiveRecord& r) const
{
    auto info = std::make_unique<GltfBatchInfo>();
    info->variantKey = r.flags;
    info->morphWeights = nodeInstances[i].morphWeights;
    info->modelId = static_cast<int32_t>(modelId);
    info->meshIndex = static_cast<int32_t>(i);
    info->materialIndex = r.materialIndex;
    info->metallic = r.metallic;
    info->roughness = r.roughness;
    std::copy(r.emissive, r.emissive + 3, info->emissive);
    info->settings = shadingRecord;
    return info;
}

void GltfData::bindBatchIndices(const PrimitiveRecord& r, Render::MeshBatch& batch,
                                GltfRenderableMesh::BatchGeometry& geometry, MeshUploads& uploads) const
{
    if (r.indices.byteLength == 0) {
        batch.count = r.indices.count;
        return;
    }
    batch.count = r.indices.count;
    geometry.indexType = static_cast<int32_t>(r.indices.componentType);
    geometry.indices = viewBytes(r.indices);
    if (r.indices.componentType == 5121) {
        std::vector<uint16_t> wide(r.indices.count);
        const uint8_t* src = viewBytes(r.indices);
        for (uint32_t k = 0; k < r.indices.count; ++k)
            wide[k] = src[static_cast<size_t>(k) * r.indices.stride];
        batch.indexBuffer = uploads.upload(wide.data(), wide.size() * 2, true);
        batch.firstIndex = 0;
        batch.indexType = 1;
    } else if (r.indices.stride == r.indices.elementSize) {
        batch.indexBuffer = uploads.viewBuffer(r.indices);
        batch.firstIndex = r.indices.accessorOffset / r.indices.elementSize;
        batch.indexType = r.indices.componentType == 5125 ? 2 : 1;
    } else {
        // A strided index view: packed into a buffer of its own.
        std::vector<uint32_t> packed(r.indices.count);
        const uint8_t* src = viewBytes(r.indices);
        for (uint32_t k = 0; k < r.indices.count; ++k)
            packed[k] = readIndexAt(src + static_cast<size_t>(k) * r.indices.stride, r.indices.componentType);
        batch.indexBuffer = uploads.upload(packed.data(), packed.size() * 4, true);
        batch.firstIndex = 0;
        batch.indexType = 2;
    }
    if (geometry.indices && r.indices.stride != r.indices.elementSize)
        geometry.indices = nullptr;
}

std::vector<float> GltfData::bindNormalsAndTexCoords(PrimitiveRecord& r, Render::MeshBatch& batch,
                                                     MeshUploads& uploads) const
{
    const AttributeView& pos = r.attributes[0];
    // Normals.
    AttributeView& normal = r.attributes[1];
    if (r.flags & 0x2)
        uploads.bindStream(batch, 1, normal);
    std::vector<float> normalsForTangents = normal.cpuData;
    if (normalsForTangents.empty() && (r.flags & 0x2) && viewBytes(normal)) {
        normalsForTangents.resize(static_cast<size_t>(pos.count) * 3);
        for (uint32_t v = 0; v < pos.count; ++v)
            std::memcpy(&normalsForTangents[v * 3], viewBytes(normal) + static_cast<size_t>(v) * normal.stride, 12);
    }
    normal.cpuData.clear();
    // Texture coordinates.
    for (int set = 0; set < 2; ++set) {
        const uint32_t flag = set == 0 ? 0x8 : 0x8000000;
        if (!(r.flags & flag))
            continue;
        uploads.bindStream(batch, 2 + set, r.attributes[2 + set]);
    }
    return normalsForTangents;
}

// Tangents: given, or computed for normal-mapped primitives.
void GltfData::bindTangents(PrimitiveRecord& r, Render::MeshBatch& batch, const std::vector<float>& normalsForTangents,
                            const uint8_t* positions, MeshUploads& uploads) const
{
    const AttributeView& pos = r.attributes[0];
    if (r.flags & 0x4) {
        uploads.bindStream(batch, 4, r.attributes[4]);
    } else if (r.indices.byteLength != 0 && (r.flags & 0x8) && (r.flags & 0x20) && !normalsForTangents.empty() &&
               positions) {
        const AttributeView& uv = r.attributes[2];
        std::vector<float> p(static_cast<size_t>(pos.count) * 3), t(static_cast<size_t>(pos.count) * 2);
        for (uint32_t v = 0; v < pos.count; ++v) {
            std::memcpy(&p[v * 3], positions + static_cast<size_t>(v) * pos.stride, 12);
            std::memcpy(&t[v * 2], viewBytes(uv) + static_cast<size_t>(v) * uv.stride, 8);
        }
        std::vector<uint32_t> idx(r.indices.count);
        for (uint32_t k = 0; k < r.indices.count; ++k)
            idx[k] = readIndexAt(viewBytes(r.indices) + static_cast<size_t>(k) * r.indices.stride,
                                 r.indices.componentType);
        std::vector<float> tangents;
        computeTangents(idx.data(), p.data(), normalsForTangents.data(), tangents, t.data(), r.indices.count / 3,
                        pos.count);
        batch.vertexBuffers[4] = uploads.upload(tangents.data(), tangents.size() * 4, false);
        batch.streamStrides[4] = 16;
        r.flags |= 0x4;
    }
}

void GltfData::bindMorphTargetsAndBatchIds(PrimitiveRecord& r, Render::MeshBatch& batch, MeshUploads& uploads) const
{
    // Morph targets.
    for (int slot = 6; slot < 16; ++slot) {
        const AttributeView& m = r.attributes[slot];
        if (m.count == 0)
            continue;
        uploads.bindStream(batch, slot, m);
    }
    r.flags &= ~(0x800000u << 2);  // no seventeenth stream
    // Batch ids.
    if (r.flags & 0x1000) {
        AttributeView& ids = r.attributes[5];
        if (ids.componentType == 5126) {
            if (!ids.cpuData.empty())
                batch.vertexBuffers[5] = uploads.upload(ids.cpuData.data(), ids.cpuData.size() * 4, false);
            else if (viewBytes(ids))
                batch.vertexBuffers[5] = uploads.upload(viewBytes(ids), ids.byteLength, false);
            batch.streamStrides[5] = static_cast<int32_t>(ids.stride);
            ids.cpuData.clear();
        } else {
            r.flags &= ~0x1000u;
        }
    }
}

void GltfData::setBatchMaterial(const PrimitiveRecord& r, Render::MeshBatch& batch, GltfBatchInfo& info) const
{
    batch.material.shaderType = Render::ShaderTypeName::model;
    batch.material.cullMode = r.cullMode;
    batch.material.blendMode = r.blended;
    batch.material.alphaTest = r.alphaTest;
    batch.material.alphaCutoff = r.alphaCutoff;
    batch.material.depthWrite = writeDepth;
    if (!writeColor)
        batch.material.flags |= Render::OGL20::ModelShader::kNoColorWrite;
    batch.material.depthTest = true;
    std::copy(r.baseColor, r.baseColor + 4, batch.material.color);
    for (int k = 0; k < 6; ++k)
        if (r.flags & kTextureFlag[k]) {
            info.textures[k] = 0;
            info.textureIndices[k] = r.textureIndex[k];
            if (r.flags & 0x8000000)
                info.texCoordSets[k] = r.texCoord[k];
        }
}

void GltfData::update()
{
    if (pendingImages.empty())
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    bool created = false, lost = false;
    for (size_t p = 0; p < pendingImages.size();) {
        const int32_t k = pendingImages[p];
        std::shared_ptr<ModelBitmap> bitmap =
            static_cast<size_t>(k) < images.size() ? images[static_cast<size_t>(k)] : nullptr;
        if (bitmap && bitmap->getState() == Resource::Handler::Failed) {
            // The file itself is named where its load failed.
            reportError("glTF: image " + std::to_string(k) + " of " + url_ +
                        " could not be loaded; its textures are left out and the materials keep their colour "
                        "factors");
            loseImage(k);
            lost = true;
            pendingImages.erase(pendingImages.begin() + static_cast<std::ptrdiff_t>(p));
            continue;
        }
        if (!bitmap || bitmap->getState() != Resource::Handler::Active) {
            ++p;
            continue;
        }
        std::vector<uint8_t> rgba;
        const bool usable = device && toRgba(*bitmap, rgba);
        if (device && !usable) {
            // Named where it was decoded.
            loseImage(k);
            lost = true;
        }
        for (TextureRef& ref : textureRefs) {
            if (ref.image != static_cast<uint16_t>(k) || !usable || ref.device != 0)
                continue;
            const uint32_t id = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, bitmap->width,
                                                      bitmap->height, Tarv::RenderCore::TextureFormat::RGBA8,
                                                      ref.options, ref.filters);
            if (id) {
                device->uploadTexture(id, 0, rgba.data());
                if (ref.options & 8)
                    device->generateMipmaps(id);
                ref.device = static_cast<uint16_t>(id);
                created = true;
            }
        }
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(bitmap);
        bitmap->clear(false);
        pendingImages.erase(pendingImages.begin() + static_cast<std::ptrdiff_t>(p));
    }
    if (pendingImages.empty())
        images.clear();
    if (created || lost)
        bindTextures();
}

void GltfData::loseImage(int32_t image)
{
    for (TextureRef& ref : textureRefs)
        if (ref.image == static_cast<uint16_t>(image) && ref.device == 0)
            ref.lost = true;
}

void GltfData::bindTextures()
{
    for (auto& info : batchInfos_) {
        for (int k = 0; k < 6; ++k) {
            if (!(info->variantKey & kTextureFlag[k]))
                continue;
            int32_t t = info->textureIndices[k];
            if (!perBatchTextures && document && info->materialIndex >= 0 &&
                static_cast<size_t>(info->materialIndex) < document->materials.size())
                t = textureOfKind(document->materials[static_cast<size_t>(info->materialIndex)], k).index;
            if (t < 0 || static_cast<size_t>(t) >= textureRefs.size())
                continue;
            if (textureRefs[static_cast<size_t>(t)].lost) {
                // Sampled without its image the texture would read black
                // whatever the factor; left out, the factor is the colour.
                info->variantKey &= ~kTextureFlag[k];
                info->textures[k] = 0;
                info->programSetIndex = -1;
                info->declarationIndex = -1;
                continue;
            }
            info->textures[k] = textureRefs[static_cast<size_t>(t)].device;
        }
    }
}

bool GltfData::deactivate()
{
    if (Resource::ManagerLink* link = Resource::managerLink()) {
        for (auto& b : buffers)
            if (b)
                link->cancel(b);
        for (auto& i : images)
            if (i)
                link->cancel(i);
    }
    buffers.clear();
    images.clear();
    document.reset();
    return true;
}

void GltfData::releaseSourceData()
{
    if (Resource::ManagerLink* link = Resource::managerLink())
        for (auto& b : buffers)
            if (b)
                link->cancel(b);
    buffers.clear();
    document.reset();
    for (auto& mesh : meshes)
        if (auto* g = dynamic_cast<GltfRenderableMesh*>(mesh.get()))
            g->batchGeometry.clear();
}

void GltfData::releaseResources()
{
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (device) {
        for (uint32_t id : deviceBuffers)
            device->destroyBuffer(id);
        for (TextureRef& ref : textureRefs)
            if (ref.device)
                device->destroyTexture(ref.device);
    }
    deviceBuffers.clear();
    textureRefs.clear();
    for (auto& mesh : meshes)
        if (mesh)
            mesh->batches.clear();
    meshes.clear();
    batchInfos_.clear();
    for (auto& b : buffers)
        if (b)
            b->setState(Resource::Handler::Idle);
    for (auto& i : images)
        if (i)
            i->setState(Resource::Handler::Idle);
    buffers.clear();
    images.clear();
}

} // namespace Model
