// Named arrays of the dynamic mesh: requests, the loader that checks the
// bytes, and how arrived arrays become (or overwrite) device buffers, one per
// frame, in name order.

#include <json/value.h>

#include <cstring>

#include "Compositing/Composite.h"
#include "DynamicMesh/DynamicMeshLayer.h"
#include "RenderCore/IDevice.h"
#include "Resource/DataRequest.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace DynamicMesh {

namespace {

Tarv::RenderCore::IDevice* arrayDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

bool singleComponent(uint32_t type)
{
    return type >= 5 && type <= 10;
}

} // namespace

// ---------------------------------------------------------------------------
// Loader

bool ArrayLoader::parse(const uint8_t* bytes, size_t size, Tarv::Array& out)
{
    if (!bytes || size < 16 || std::memcmp(bytes, "tvAr", 4) != 0)
        return false;
    Tarv::Array parsed;
    if (!Tarv::Array::read(parsed, bytes, size) || parsed.elements.empty())
        return false;
    out = std::move(parsed);
    return true;
}

int32_t ArrayLoader::process(Resource::Job& job)
{
    const std::vector<uint8_t> bytes = job.data.bytes();
    Tarv::Array parsed;
    if (!parse(bytes.data(), bytes.size(), parsed))
        return NextSource;  // malformed: the load fails unless another source has it
    array = std::move(parsed);
    return Done;
}

ArrayData::~ArrayData()
{
    if (loader)
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(loader);
}

bool ArrayData::done() const
{
    if (!loader)
        return false;
    // Loaded only means the bytes arrived: the array is parsed after that, on
    // a worker, and is ready once the handler is active.
    return loader->getState() == Resource::Handler::Active;
}

bool ArrayData::failed() const
{
    return !loader || loader->getState() == Resource::Handler::Failed;
}

// ---------------------------------------------------------------------------
// Requests

std::string DynamicMeshLayer::arrayAddress(const std::string& name) const
{
    return "array://" + name + "?&layerType=" + mType + "&layerName=" + mName + "&layerId=" + std::to_string(mId);
}

void DynamicMeshLayer::requestArrayLoad(const std::string& name, const std::string& url, bool isUpdate)
{
    Resource::Request request;
    if (!url.empty()) {
        request.url = url;
    } else {
        request.url = arrayAddress(name);
        auto data = std::make_shared<Tarv::DataRequest>(name);
        data->type = 4;
        data->sourceId = sourceId;
        data->ownerId = mComposite ? mComposite->getContextId() : -1;
        data->layerId = mId;
        request.userData = data;
    }
    request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
    auto loader = std::make_shared<ArrayLoader>();
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    loader->ownerId.store(owner);
    loader->priority = name == "triangletextureids" ? 10000001.0f : 10000000.0f;
    auto holder = std::make_shared<ArrayData>(loader);
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->load(loader, owner, request);
    if (name == "triangletextureids") {
        triangleTextureIds = holder;
        loading = true;
    } else if (isUpdate) {
        pendingUpdates[name] = holder;
    } else {
        pendingLoads[name] = holder;
        loading = true;
    }
}

// ---------------------------------------------------------------------------
// Applying

void DynamicMeshLayer::connectBuffers()
{
    if (edges.vertexBuffer && edges.indexBuffer)
        edges.stateFlags |= Tarv::IRender::Renderable::kReady;
    if (points.vertexBuffer)
        points.stateFlags |= Tarv::IRender::Renderable::kReady;
    if (coloredTrianglesMode && coloredVertexBuffer) {
        if (!mesh.batches.empty()) {
            mesh.batches[0].vertexBuffers[0] = coloredVertexBuffer;
            mesh.batches[0].vertexBuffers[1] = elementIdBuffer;
            mesh.batches[0].vertexEnd = vertexCount;
            mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        }
    } else if (texturedMode && texturedVertexBuffer && !mesh.batches.empty()) {
        for (Render::MeshBatch& b : mesh.batches) {
            b.vertexBuffers[0] = texturedVertexBuffer;
            b.vertexBuffers[1] = elementIdBuffer;
            b.vertexEnd = vertexCount;
        }
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
}

bool DynamicMeshLayer::applyArray(const std::string& name, const ArrayData& data)
{
    if (resetBuffersPending) {
        releaseBuffers();
        resetBuffersPending = false;
    }
    if (data.failed() || !data.loader)
        return false;
    const Tarv::Array& a = data.loader->array;
    Tarv::RenderCore::IDevice* device = arrayDevice();
    const uint32_t bytes = static_cast<uint32_t>(a.elements.size());
    bool accepted = false;
    if (name == "alpha" && singleComponent(a.elementType)) {
        if (vertexCount != 0 && a.elementCount != vertexCount) {
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "Size of attributes array does not match the size of vertices array.");
        } else {
            if (device) {
                if (alphaBuffer)
                    device->destroyBuffer(alphaBuffer);
                alphaBuffer = device->createVertexBuffer(bytes, a.elements.data(), true);
            }
            for (Render::RenderableLineCloud* cloud : {&edges, &points}) {
                cloud->alphaBuffer = alphaBuffer;
                cloud->alphaArrayType = static_cast<int32_t>(a.elementType);
            }
            accepted = true;
        }
    } else if (name == "coloredvertices" && a.elementType == 0) {
        vertexCount = a.elementCount;
        if (device)
            coloredVertexBuffer = device->createVertexBuffer(bytes, a.elements.data(), true);
        edges.vertexBuffer = coloredVertexBuffer;
        edges.vertexCount = vertexCount;
        if (points.indexBuffer) {
            points.vertexBuffer = coloredVertexBuffer;
            points.vertexCount = vertexCount;
        }
        accepted = true;
    } else if (name == "edgeindices" && a.elementType == 5) {
        if (device)
            edges.indexBuffer = device->createIndexBuffer(bytes, a.elements.data(), false);
        edges.indexCount = a.elementCount;
        edges.vertexCount = vertexCount;
        edges.vertexBuffer = coloredVertexBuffer;
        edges.blend = blend;
        edges.depthWrite = writeDepth;
        accepted = true;
    } else if (name == "pointindices" && a.elementType == 5) {
        points.vertexBuffer = coloredVertexBuffer;
        points.vertexArrayType = edges.vertexArrayType;
        points.vertexCount = vertexCount;
        if (a.elementCount > 0 && device) {
            points.indexBuffer = device->createIndexBuffer(bytes, a.elements.data(), false);
            points.indexCount = a.elementCount;
        }
        points.blend = blend;
        points.depthWrite = writeDepth;
        accepted = true;
    } else if (name == "pointvertices" && a.elementType != 5 && a.elementType != 6) {
        vertexCount = a.elementCount;
        if (device)
            coloredVertexBuffer = device->createVertexBuffer(bytes, a.elements.data(), true);
        points.vertexBuffer = coloredVertexBuffer;
        points.vertexCount = vertexCount;
        edges.vertexArrayType = points.vertexArrayType = static_cast<int32_t>(a.elementType);
        points.blend = blend;
        points.depthWrite = writeDepth;
        accepted = true;
    } else if (name == "texturedvertices" && a.elementType == 1) {
        vertexCount = a.elementCount;
        if (device)
            texturedVertexBuffer = device->createVertexBuffer(bytes, a.elements.data(), false);
        accepted = true;
    } else if (name == "triangleindices" && a.elementType == 5 && (coloredTrianglesMode || texturedMode)) {
        std::vector<uint32_t> indices(a.elementCount);
        std::memcpy(indices.data(), a.elements.data(), indices.size() * 4);
        // Indices past the vertices would read outside the vertex buffer.
        bool inRange = vertexCount > 0;
        for (uint32_t i : indices)
            inRange = inRange && i < vertexCount;
        if (inRange) {
            for (Render::MeshBatch& b : mesh.batches)
                if (b.indexBuffer && device)
                    device->destroyBuffer(b.indexBuffer);
            mesh.batches.clear();
            if (coloredTrianglesMode) {
                buildColoredBatch(indices);
            } else {
                std::vector<uint32_t> ids;
                const bool haveIds = triangleTextureIds && triangleTextureIds->done() &&
                                     (triangleTextureIds->loader->array.elementType == 5 ||
                                      triangleTextureIds->loader->array.elementType == 9);
                if (haveIds) {
                    const Tarv::Array& t = triangleTextureIds->loader->array;
                    ids.resize(t.elementCount);
                    std::memcpy(ids.data(), t.elements.data(), ids.size() * 4);
                    // Triangles without an id of their own go to no batch.
                    ids.resize(indices.size() / 3, 0xFFFFFFFFu);
                }
                buildTexturedBatches(indices, haveIds ? &ids : nullptr);
                triangleTextureIds.reset();
            }
            accepted = true;
        }
    }
    if (!accepted) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Wrong layout for %s array, or name is not supported",
                           name.c_str());
        return false;
    }
    connectBuffers();
    syncLineClouds();
    return true;
}

bool DynamicMeshLayer::updateArray(const std::string& name, const ArrayData& data)
{
    Tarv::RenderCore::IDevice* device = arrayDevice();
    const Tarv::Array* a = data.done() && data.loader ? &data.loader->array : nullptr;
    const uint32_t type = a ? a->elementType : Tarv::Array::kNoElements;
    const uint32_t size = Tarv::Array::getElementSize(type);
    const uint64_t first = a ? static_cast<uint64_t>(static_cast<uint32_t>(a->userValue)) : 0;
    const uint64_t end = a ? first + a->elementCount : 0;
    uint32_t target = 0;
    if (a && end <= vertexCount) {
        if ((name == "coloredvertices" || name == "pointvertices") && coloredVertexBuffer &&
            static_cast<int32_t>(type) == edges.vertexArrayType)
            target = coloredVertexBuffer;
        else if (name == "texturedvertices" && texturedVertexBuffer && type == 1)
            target = texturedVertexBuffer;
        else if (name == "alpha" && alphaBuffer && static_cast<int32_t>(type) == edges.alphaArrayType)
            target = alphaBuffer;
    }
    if (target == 0 || !device) {
        Tarv::printMessage(Tarv::LogWarning, "DynamicMesh::DynamicMeshLayer::updateArray()",
                           "Updating %s is not supported or out of bounds", name.c_str());
        return false;
    }
    device->updateBuffer(target, static_cast<uint32_t>(first * size), static_cast<uint32_t>(a->elements.size()),
                         a->elements.data());
    return true;
}

bool DynamicMeshLayer::applyPendingArrays(std::string& appliedName)
{
    bool applied = false;
    if (loading) {
        if (triangleTextureIds && !triangleTextureIds->finished())
            return false;
        loading = false;
        auto chosen = pendingLoads.end();
        for (auto it = pendingLoads.begin(); it != pendingLoads.end(); ++it) {
            if (!it->second->finished()) {
                loading = true;
                break;
            }
            chosen = it;
            break;
        }
        if (chosen != pendingLoads.end()) {
            const std::string name = chosen->first;
            const std::shared_ptr<ArrayData> data = chosen->second;
            pendingLoads.erase(chosen);
            if (applyArray(name, *data)) {
                appliedName = name;
                applied = true;
            }
            loading = !pendingLoads.empty();
            if (mComposite)
                mComposite->markDirty();
        }
        return applied;
    }
    for (auto it = pendingUpdates.begin(); it != pendingUpdates.end(); ++it) {
        if (!it->second->finished())
            continue;
        const std::string name = it->first;
        const std::shared_ptr<ArrayData> data = it->second;
        pendingUpdates.erase(it);
        if (updateArray(name, *data)) {
            appliedName = name;
            applied = true;
        }
        if (mComposite)
            mComposite->markDirty();
        break;
    }
    return applied;
}

} // namespace DynamicMesh
