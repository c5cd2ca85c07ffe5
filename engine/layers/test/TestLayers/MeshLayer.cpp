#include "TestLayers/MeshLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Compositing/Composite.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "Shaders/ShaderRecords.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace TestLayers {

namespace {

const char* const kOwner = "TestMesh";
// The vertex-coloured vertex format of the mesh shaders: RGBA8, then x, y, z.
constexpr int32_t kColoredFormat = 2;
constexpr uint32_t kStride = 16;
// Triangles a mesh may hold; keeps a host's mistake from asking for gigabytes.
constexpr size_t kMaxTriangles = 1u << 20;

uint8_t toByte(double v)
{
    if (!(v > 0))
        return 0;
    return v >= 1 ? 255 : static_cast<uint8_t>(std::lround(v * 255.0));
}

} // namespace

MeshLayer::MeshLayer(int32_t id)
    : IBaseLayer(id),
      pointStyle_(std::make_unique<Render::PointParameters>()),
      billboardStyle_(std::make_unique<Render::BillboardParameters>())
{
}

MeshLayer::~MeshLayer() = default;

Tarv::IBaseLayer* MeshLayer::create(int32_t id)
{
    return new MeshLayer(id);
}

bool MeshLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<MeshLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void MeshLayer::registerCommands()
{
    commands_["configure"] = &MeshLayer::configure;
}

bool MeshLayer::configure(const Json::Value& params, Json::Value& result)
{
    const Json::Value* vertices = Tarv::findMember(params, "vertices");
    if (!vertices || !vertices->isArray() || vertices->size() % 9 != 0 || vertices->size() / 9 > kMaxTriangles) {
        Tarv::reportError(result, Tarv::LogError,
                          "The %s command configure needs 'vertices': an array of x, y, z numbers, nine per triangle.",
                          kOwner);
        return false;
    }
    const char* shaderType = nullptr;
    if (const Json::Value* shader = Tarv::findMember(params, "shader"); shader && !shader->isNull()) {
        shaderType = shader->isString() ? Render::ShaderTypeName::intern(shader->asCString()) : nullptr;
        if (!shaderType) {
            if (shader->isString())
                Tarv::reportError(result, Tarv::LogError, "The %s command configure: unknown shader type '%s'.",
                                  kOwner, shader->asCString());
            else
                Tarv::reportError(result, Tarv::LogError,
                                  "The %s command configure needs 'shader' as the name of a shader type.", kOwner);
            return false;
        }
    }
    float pointSize = pointStyle_->pointSize;
    float billboardSize = billboardStyle_->size;
    json_Float_Opt(result, params, kOwner, "configure", "point-size", pointSize);
    json_Float_Opt(result, params, kOwner, "configure", "billboard-size", billboardSize);
    std::vector<float> positions;
    positions.reserve(vertices->size());
    for (const Json::Value& v : *vertices) {
        if (!v.isNumeric()) {
            Tarv::reportError(result, Tarv::LogError, "The %s command configure needs numbers in 'vertices'.", kOwner);
            return false;
        }
        positions.push_back(v.asFloat());
    }
    const size_t triangles = positions.size() / 9;
    std::vector<uint32_t> colors(triangles, 0xFFFFFFFFu);
    if (const Json::Value* given = Tarv::findMember(params, "colors"))
        if (given->isArray())
            for (size_t t = 0; t < triangles && (t + 1) * 4 <= given->size(); ++t) {
                uint8_t rgba[4];
                for (int c = 0; c < 4; ++c) {
                    const Json::Value& v = (*given)[static_cast<Json::ArrayIndex>(t * 4 + c)];
                    rgba[c] = v.isNumeric() ? toByte(v.asDouble()) : 255;
                }
                std::memcpy(&colors[t], rgba, 4);
            }
    std::vector<uint32_t> ids(triangles);
    for (size_t t = 0; t < triangles; ++t)
        ids[t] = static_cast<uint32_t>(t);
    if (const Json::Value* given = Tarv::findMember(params, "ids"))
        if (given->isArray())
            for (size_t t = 0; t < triangles && t < given->size(); ++t) {
                const Json::Value& v = (*given)[static_cast<Json::ArrayIndex>(t)];
                // Pick ids keep 24 bits of the element id.
                if (v.isUInt())
                    ids[t] = v.asUInt() & 0xFFFFFFu;
            }
    shaderType_ = shaderType;
    pointStyle_->pointSize = pointSize;
    billboardStyle_->size = billboardSize;
    billboardStyle_->instanceSize = billboardSize;
    positions_.swap(positions);
    colors_.swap(colors);
    elementIds_.swap(ids);
    pending_ = true;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

void MeshLayer::upload()
{
    pending_ = false;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (mesh_)
        mesh_->releaseBuffers(false);
    if (!device || colors_.empty()) {
        mesh_.reset();
        return;
    }
    const size_t vertices = colors_.size() * 3;
    std::vector<uint8_t> stream0(vertices * kStride);
    std::vector<uint8_t> stream1(vertices * 4);
    const uint8_t layer = static_cast<uint8_t>(std::max(0, mSelectionIndex));
    for (size_t v = 0; v < vertices; ++v) {
        const size_t t = v / 3;
        std::memcpy(&stream0[v * kStride], &colors_[t], 4);
        // A hidden triangle shrinks to its first corner and covers no pixel.
        const bool hidden = std::binary_search(hidden_.begin(), hidden_.end(), elementIds_[t]);
        std::memcpy(&stream0[v * kStride + 4], &positions_[(hidden ? t * 3 : v) * 3], 12);
        const uint32_t id = elementIds_[t];
        const uint8_t pick[4] = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>((id >> 8) & 0xFF),
                                 static_cast<uint8_t>((id >> 16) & 0xFF), layer};
        std::memcpy(&stream1[v * 4], pick, 4);
    }
    if (!mesh_)
        mesh_ = std::make_unique<Render::RenderableMesh>();
    mesh_->renderableType = kColoredFormat;
    mesh_->batches.clear();
    // The shader type may have changed: the context chooses again.
    mesh_->resetShaderChoice();
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<uint32_t>(stream0.size()), stream0.data(), false);
    batch.vertexBuffers[1] = device->createVertexBuffer(static_cast<uint32_t>(stream1.size()), stream1.data(), false);
    batch.streamStrides[0] = kStride;
    batch.streamStrides[1] = 4;
    batch.count = static_cast<uint32_t>(vertices);
    if (shaderType_) {
        // The other mesh shaders draw indexed batches only.
        std::vector<uint32_t> indices(vertices);
        for (size_t i = 0; i < vertices; ++i)
            indices[i] = static_cast<uint32_t>(i);
        batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 4), indices.data(), false);
        batch.indexType = 2;
    }
    batch.vertexEnd = static_cast<uint32_t>(vertices);
    batch.material.cullMode = 2;
    batch.material.shaderType = shaderType_;
    if (shaderType_ == Render::ShaderTypeName::point)
        batch.material.style = pointStyle_.get();
    else if (shaderType_ == Render::ShaderTypeName::billboard)
        batch.material.style = billboardStyle_.get();
    float lo[3] = {positions_[0], positions_[1], positions_[2]};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (size_t i = 0; i < positions_.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], positions_[i]);
        hi[i % 3] = std::max(hi[i % 3], positions_[i]);
    }
    std::copy(lo, lo + 3, batch.boundsMin);
    std::copy(hi, hi + 3, batch.boundsMax);
    for (int i = 0; i < 3; ++i) {
        mesh_->bounds[i] = lo[i];
        mesh_->bounds[i + 3] = hi[i];
    }
    mesh_->batches.push_back(batch);
    // Triangles that are not opaque also take part in the transparency passes.
    const bool translucent = std::any_of(colors_.begin(), colors_.end(), [](uint32_t c) {
        uint8_t rgba[4];
        std::memcpy(rgba, &c, 4);
        return rgba[3] < 255;
    });
    if (translucent)
        mesh_->renderReasonMask |= Render::RenderReason::TRANSPARENCY;
    else
        mesh_->renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::TRANSPARENCY);
    mesh_->stateFlags |= Tarv::IRender::Renderable::kReady;
}

void MeshLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (pending_)
        upload();
    if (mesh_ && mesh_->isReady())
        args.renderList.add(mesh_.get(), mId, 1.0f, 0);
}

bool MeshLayer::hideSelectionElements(const std::vector<uint64_t>& elementIds)
{
    bool any = false;
    for (uint64_t id : elementIds) {
        const uint32_t element = static_cast<uint32_t>(id & 0xFFFFFFu);
        if (std::find(elementIds_.begin(), elementIds_.end(), element) == elementIds_.end())
            continue;
        const auto at = std::lower_bound(hidden_.begin(), hidden_.end(), element);
        if (at != hidden_.end() && *at == element)
            continue;
        hidden_.insert(at, element);
        any = true;
    }
    // Drawn again at once: the pick that asked draws in this frame.
    if (any)
        upload();
    return any;
}

void MeshLayer::restoreSelectionElements()
{
    if (hidden_.empty())
        return;
    hidden_.clear();
    upload();
}

void MeshLayer::release()
{
    if (mesh_) {
        mesh_->releaseBuffers(false);
        mesh_.reset();
    }
}

} // namespace TestLayers
