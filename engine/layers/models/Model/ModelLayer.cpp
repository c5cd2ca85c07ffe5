#include "Model/ModelLayer.h"

#include "Compositing/Composite.h"
#include "Model/ModelUtils.h"
#include "Foundation/AABB3.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "RenderCore/IDevice.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Model/TarvData.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Model {

namespace {

const char* const kOwner = "ModelLayer";

struct FormatEntry {
    std::string ending;
    ModelLayer::Factory factory;
};

std::vector<FormatEntry>& formats()
{
    static std::vector<FormatEntry> table;
    return table;
}


// The render context's material names a batch can be drawn with.
struct MaterialName {
    const char* name;
    const char* const* interned;
};
const MaterialName kMaterialNames[] = {
    {"model", &Render::ShaderTypeName::model},
    {"occluder", &Render::ShaderTypeName::occluder},
    {"light+texture", &Render::ShaderTypeName::lightTexture},
    {"light+cubemap", &Render::ShaderTypeName::lightCubemap},
    {"water", &Render::ShaderTypeName::water},
    {"map2d", &Render::ShaderTypeName::map2d},
    {"point", &Render::ShaderTypeName::point},
    {"feature", &Render::ShaderTypeName::feature},
    {"feature_line", &Render::ShaderTypeName::featureLine},
    {"billboard", &Render::ShaderTypeName::billboard},
    {"text_slug", &Render::ShaderTypeName::textSlug},
    {"text_atlas", &Render::ShaderTypeName::textAtlas},
    {"highdynamicrange", &Render::ShaderTypeName::highDynamicRange},
    {"parametric_mesh", &Render::ShaderTypeName::parametricMesh},
    {"parametric_mesh_compressed", &Render::ShaderTypeName::parametricMeshCompressed},
    {"parametric_mesh_selected", &Render::ShaderTypeName::parametricMeshSelected},
    {"tile_overlay", &Render::ShaderTypeName::tileOverlay},
};

GltfBatchInfo* batchInfo(Render::MeshBatch& batch)
{
    // Only model batches carry a batch record behind the style pointer.
    if (batch.material.shaderType != Render::ShaderTypeName::model && batch.material.style == nullptr)
        return nullptr;
    return static_cast<GltfBatchInfo*>(const_cast<void*>(batch.material.style));
}

bool hasAll(const Json::Value& params, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (!Tarv::findMember(params, k))
            return false;
    return true;
}

void readVector3(Json::Value& result, const Json::Value& params, const char* command, const char* key, double out[3])
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || !v->isArray())
        return;
    for (Json::ArrayIndex i = 0; i < 3 && i < v->size(); ++i)
        if ((*v)[i].isNumeric())
            out[i] = (*v)[i].asDouble();
}

void setTextureInfo(Json::Value& out, const TextureInfo& t)
{
    out["index"] = t.index;
    out["texCoord"] = t.texCoord;
}

} // namespace

// ------------------------------------------------------ material JSON ---

Json::Value materialToJson(const Material& m)
{
    Json::Value o(Json::objectValue);
    o["name"] = m.name;
    Json::Value pbr(Json::objectValue);
    Json::Value base(Json::arrayValue);
    for (float f : m.baseColorFactor)
        base.append(f);
    pbr["baseColorFactor"] = base;
    setTextureInfo(pbr["baseColorTexture"], m.baseColorTexture);
    setTextureInfo(pbr["metallicRoughnessTexture"], m.metallicRoughnessTexture);
    pbr["metallicFactor"] = m.metallicFactor;
    pbr["roughnessFactor"] = m.roughnessFactor;
    o["pbrMetallicRoughness"] = pbr;
    setTextureInfo(o["normalTexture"], m.normalTexture);
    o["normalTexture"]["scale"] = m.normalScale;
    setTextureInfo(o["occlusionTexture"], m.occlusionTexture);
    o["occlusionTexture"]["strength"] = m.occlusionStrength;
    setTextureInfo(o["emissiveTexture"], m.emissiveTexture);
    Json::Value emissive(Json::arrayValue);
    for (float f : m.emissiveFactor)
        emissive.append(f);
    o["emissiveFactor"] = emissive;
    o["alphaMode"] = m.alphaMode == 0 ? "MASK" : m.alphaMode == 1 ? "BLEND" : "OPAQUE";
    o["alphaCutoff"] = m.alphaCutoff;
    o["doubleSided"] = m.doubleSided;
    o["unlit"] = m.unlit;
    return o;
}

bool materialFromJson(const Json::Value& v, Material& m)
{
    if (!v.isObject())
        return false;
    auto number = [](const Json::Value& o, const char* key, float& out) {
        if (!o.isMember(key))
            return true;
        if (!o[key].isNumeric())
            return false;
        out = o[key].asFloat();
        return true;
    };
    auto integer = [](const Json::Value& o, const char* key, int32_t& out) {
        if (!o.isMember(key))
            return true;
        if (!o[key].isInt())
            return false;
        out = o[key].asInt();
        return true;
    };
    auto texture = [&](const Json::Value& o, const char* key, TextureInfo& t) {
        if (!o.isMember(key))
            return true;
        if (!o[key].isObject())
            return false;
        return integer(o[key], "index", t.index) && integer(o[key], "texCoord", t.texCoord);
    };
    auto factors = [](const Json::Value& o, const char* key, float* out, Json::ArrayIndex n) {
        if (!o.isMember(key))
            return true;
        if (!o[key].isArray())
            return false;
        for (Json::ArrayIndex i = 0; i < o[key].size() && i < n; ++i) {
            if (!o[key][i].isNumeric())
                return false;
            out[i] = o[key][i].asFloat();
        }
        return true;
    };
    if (v.isMember("name")) {
        if (!v["name"].isString())
            return false;
        m.name = v["name"].asString();
    }
    if (v.isMember("pbrMetallicRoughness")) {
        const Json::Value& p = v["pbrMetallicRoughness"];
        if (!p.isObject() || !factors(p, "baseColorFactor", m.baseColorFactor, 4) ||
            !texture(p, "baseColorTexture", m.baseColorTexture) ||
            !texture(p, "metallicRoughnessTexture", m.metallicRoughnessTexture) ||
            !number(p, "metallicFactor", m.metallicFactor) || !number(p, "roughnessFactor", m.roughnessFactor))
            return false;
    }
    if (!texture(v, "normalTexture", m.normalTexture) ||
        (v.isMember("normalTexture") && !number(v["normalTexture"], "scale", m.normalScale)))
        return false;
    if (!texture(v, "occlusionTexture", m.occlusionTexture) ||
        (v.isMember("occlusionTexture") && !number(v["occlusionTexture"], "strength", m.occlusionStrength)))
        return false;
    if (!texture(v, "emissiveTexture", m.emissiveTexture) || !factors(v, "emissiveFactor", m.emissiveFactor, 3))
        return false;
    if (v.isMember("alphaMode")) {
        const std::string mode = v["alphaMode"].isString() ? v["alphaMode"].asString() : std::string();
        if (mode == "MASK")
            m.alphaMode = 0;
        else if (mode == "BLEND")
            m.alphaMode = 1;
        else if (mode == "OPAQUE")
            m.alphaMode = 2;
        else
            return false;
    }
    if (!number(v, "alphaCutoff", m.alphaCutoff))
        return false;
    for (auto flag : {std::make_pair("doubleSided", &m.doubleSided), std::make_pair("unlit", &m.unlit)}) {
        if (!v.isMember(flag.first))
            continue;
        if (!v[flag.first].isBool())
            return false;
        *flag.second = v[flag.first].asBool();
    }
    return true;
}

// ------------------------------------------------------------- layer ---

ModelLayer::ModelLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    selectedShading_.selected = true;
}

ModelLayer::~ModelLayer()
{
    externalTextures_.clear();
    pendingSelections_.clear();
    selected_.clear();
    models_.clear();
}

Tarv::IBaseLayer* ModelLayer::create(int32_t id)
{
    return new ModelLayer(id);
}

void ModelLayer::registerFormat(const std::string& ending, Factory factory)
{
    for (FormatEntry& e : formats())
        if (e.ending == ending) {
            e.factory = std::move(factory);
            return;
        }
    formats().push_back({ending, std::move(factory)});
}

bool ModelLayer::activated(const ModelData& model)
{
    return const_cast<ModelData&>(model).getState() == Resource::Handler::Active;
}

void ModelLayer::markDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

bool ModelLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<ModelLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void ModelLayer::registerCommands()
{
    commands_ = {
        {"loadData", &ModelLayer::loadData},
        {"configure", &ModelLayer::configure},
        {"add", &ModelLayer::loadData},
        {"remove", &ModelLayer::remove},
        {"move", &ModelLayer::move},
        {"scale", &ModelLayer::scale},
        {"rotate", &ModelLayer::rotate},
        {"rotateTowardsEarth", &ModelLayer::rotateTowardsEarth},
        {"placeEnvironment", &ModelLayer::placeEnvironment},
        {"setMatrix", &ModelLayer::setMatrix},
        {"getPosition", &ModelLayer::getPosition},
        {"setPosition", &ModelLayer::setPosition},
        {"getBoundingBox", &ModelLayer::getBoundingBox},
        {"setShaderOptions", &ModelLayer::setShaderOptions},
        {"setTime", &ModelLayer::setTime},
        {"getAssetInformation", &ModelLayer::getAssetInformation},
        {"playAnimation", &ModelLayer::playAnimation},
        {"setMaterial", &ModelLayer::setMaterial},
        {"getElementAtScreenPosition", &ModelLayer::getElementAtScreenPosition},
        {"rayIntersect", &ModelLayer::rayIntersect},
        {"selectObject", &ModelLayer::selectObject},
        {"clearSelection", &ModelLayer::clearSelection},
        {"setRenderOptions", &ModelLayer::setRenderOptions},
        {"setModelVisible", &ModelLayer::setModelVisible},
        {"setClipPlanes", &ModelLayer::setClipPlanes},
        {"registerExternalTexture", &ModelLayer::registerExternalTexture},
        {"overrideTexture", &ModelLayer::overrideTexture},
        {"getMaterials", &ModelLayer::getMaterials},
        {"updateMaterial", &ModelLayer::updateMaterial},
    };
    continuousRendering_ = false;
    normalShading_.selectionIndex = std::max(0, mSelectionIndex);
    for (ShadingRecord* r : {&normalShading_, &selectedShading_}) {
        // The pick pass writes the layer's selection index as the id's top byte.
        r->mPickAlpha = std::max(0, mSelectionIndex);
        std::fill(std::begin(r->mEnvironmentOrientation), std::end(r->mEnvironmentOrientation), 0.0f);
        for (int i = 0; i < 4; ++i)
            r->mEnvironmentOrientation[i * 5] = 1.0f;
    }
    selectedShading_.selected = true;
    selectedShading_.mOverrideMaterial = true;
    // Models without an environment map of their own are lit by the
    // composite's built-in one.
    if (mComposite)
        mComposite->needsEnvironmentTextures = true;
}

// -------------------------------------------------------- frame update ---

void ModelLayer::render(const Tarv::LayerRenderArgs& args)
{
    applyPendingSelections();
    applyMaterialAssignments();
    applyPendingTransforms();
    updateShadingRecords();
    updateAnimations();
    const bool continuous = continuousRendering_;
    for (const auto& model : models_) {
        if (!model->visible)
            continue;
        if (model->takeLoadedNotification() && mComposite) {
            Json::Value callback(Json::objectValue);
            callback["action"] = "model-loaded";
            callback["layer-id"] = mId;
            callback["model-id"] = static_cast<Json::Int64>(model->modelId);
            mComposite->sendCallback(callback);
        }
        if (!activated(*model))
            continue;
        model->update();
        for (size_t m = 0; m < model->meshes.size(); ++m) {
            const auto& mesh = model->meshes[m];
            if (!mesh || !mesh->isReady())
                continue;
            // The pick passes write the model id (first pass) and the mesh
            // index (second pass): the element's pick id.
            for (Render::MeshBatch& b : mesh->batches)
                if (GltfBatchInfo* info = batchInfo(b))
                    for (int k = 0; k < 3; ++k) {
                        info->selectionColor[k] = static_cast<uint8_t>(static_cast<uint64_t>(model->modelId) >> (8 * k));
                        info->secondPassColor[k] = static_cast<uint8_t>(m >> (8 * k));
                    }
            const Foundation::AABB3<double> box(Foundation::Vector3<double>(mesh->bounds[0], mesh->bounds[1], mesh->bounds[2]),
                                                Foundation::Vector3<double>(mesh->bounds[3], mesh->bounds[4], mesh->bounds[5]));
            if (!args.camera.frustum.intersectsBox(box))
                continue;
            args.renderList.add(mesh.get(), mId, 1.0f, 0);
        }
    }
    if (continuous)
        markDirty();
}

bool ModelLayer::describePickedElement(uint64_t hitId, Json::Value& entry) const
{
    if (mType != "Model") {
        entry["id"] = static_cast<Json::UInt64>(hitId);
        return true;
    }
    entry["id"] = static_cast<Json::UInt64>(hitId & 0xFFFFFFu);
    entry["model-hit"]["node-id"] = static_cast<Json::UInt64>((hitId >> 24) & 0xFFFFFFu);
    return true;
}

void ModelLayer::release()
{
    if (Resource::ManagerLink* link = Resource::managerLink())
        for (const auto& model : models_)
            link->cancel(model);
}

bool ModelLayer::queueMatrix(int64_t id, const Mat4d& matrix, bool prepend, bool absolute)
{
    PendingTransform t;
    t.matrix = matrix;
    t.prepend = prepend;
    t.absolute = absolute;
    t.kind = 0;
    pendingTransforms_[id].push_back(t);
    return applyPendingTransforms();
}

bool ModelLayer::queueRotationToDirection(int64_t id, const double direction[3], bool prepend, bool absolute)
{
    PendingTransform t;
    t.x = direction[0];
    t.y = direction[1];
    t.z = direction[2];
    t.prepend = prepend;
    t.absolute = absolute;
    t.kind = 1;
    pendingTransforms_[id].push_back(t);
    return applyPendingTransforms();
}

bool ModelLayer::queueTranslation(int64_t id, const double position[3])
{
    PendingTransform t;
    t.x = position[0];
    t.y = position[1];
    t.z = position[2];
    t.kind = 2;
    pendingTransforms_[id].push_back(t);
    return applyPendingTransforms();
}

bool ModelLayer::applyPendingTransforms()
{
    if (pendingTransforms_.empty())
        return false;
    bool seen = false, updated = false;
    for (const auto& model : models_) {
        auto it = pendingTransforms_.find(model->modelId);
        if (it == pendingTransforms_.end())
            continue;
        seen = true;
        if (!activated(*model))
            continue;
        for (PendingTransform& t : it->second) {
            if (t.kind == 1) {
                const double to[3] = {t.x, t.y, t.z};
                t.matrix = toDouble(rotationBetween(model->up, to));
                std::copy(to, to + 3, model->up);
            }
            for (const auto& mesh : model->meshes) {
                if (!mesh)
                    continue;
                Mat4d p = ModelData::placementOf(*mesh);
                if (t.kind == 2) {
                    p[12] = t.x;
                    p[13] = t.y;
                    p[14] = t.z;
                } else if (t.absolute) {
                    p = t.matrix;
                } else if (t.prepend) {
                    p = multiply(p, t.matrix);
                } else {
                    p = multiply(t.matrix, p);
                }
                ModelData::setPlacement(*mesh, p);
            }
        }
        model->updateBounds();
        pendingTransforms_.erase(it);
        updated = true;
    }
    if (updated)
        markDirty();
    return seen;
}

void ModelLayer::applyMaterialAssignments()
{
    if (materialAssignments_.empty())
        return;
    const auto all = materialAssignments_.find(-1);
    bool complete = true;
    for (const auto& model : models_) {
        const char* name = nullptr;
        if (all != materialAssignments_.end()) {
            name = all->second;
        } else {
            const auto it = materialAssignments_.find(model->modelId);
            if (it == materialAssignments_.end())
                continue;
            name = it->second;
        }
        if (auto own = materialAssignments_.find(model->modelId); own != materialAssignments_.end())
            name = own->second;
        for (const auto& mesh : model->meshes) {
            if (!mesh || !mesh->isReady()) {
                complete = false;
                continue;
            }
            for (Render::MeshBatch& b : mesh->batches) {
                if (b.material.shaderType != name) {
                    b.material.shaderType = name;
                    mesh->resetShaderChoice();
                }
            }
        }
    }
    if (all != materialAssignments_.end() && complete) {
        markDirty();
        materialAssignments_.clear();
    }
}

void ModelLayer::applyPendingSelections()
{
    if (pendingSelections_.empty())
        return;
    for (const auto& model : models_) {
        auto it = pendingSelections_.find(model->modelId);
        if (it == pendingSelections_.end() || !activated(*model))
            continue;
        for (int32_t index : it->second) {
            for (size_t m = 0; m < model->meshes.size(); ++m) {
                if (index != -1 && static_cast<size_t>(index) != m)
                    continue;
                if (model->meshes[m])
                    for (Render::MeshBatch& b : model->meshes[m]->batches)
                        if (GltfBatchInfo* info = batchInfo(b))
                            info->settings = &selectedShading_;
                selected_.push_back({model->modelId, static_cast<int32_t>(m)});
            }
            if (index == -1)
                break;
        }
        pendingSelections_.erase(it);
        markDirty();
    }
}

void ModelLayer::updateShadingRecords()
{
    if (diffuseEnvironment_) {
        auto idOf = [](const std::shared_ptr<Render::TextureCubeMapResource>& map) -> uint32_t {
            return map && map->data ? map->data->textureId : 0u;
        };
        for (ShadingRecord* r : {&normalShading_, &selectedShading_}) {
            r->mDiffuseEnvironmentMap = idOf(diffuseEnvironment_);
            r->mSpecularEnvironmentMap = idOf(specularEnvironment_);
        }
    }
    for (ShadingRecord* r : {&normalShading_, &selectedShading_})
        r->mExposure = static_cast<float>(exposure_);
}

bool ModelLayer::applyPendingAnimationOps()
{
    bool any = false;
    for (const auto& model : models_) {
        auto it = pendingAnimations_.find(model->modelId);
        if (it == pendingAnimations_.end() || !activated(*model))
            continue;
        for (const PendingAnimationOp& op : it->second) {
            if (op.kind == 0) {
                model->playAnimation(op.index, op.enable, op.repeat);
                if (op.enable)
                    animationsRunning_ = true;
            } else {
                model->setAnimationTime(op.index, op.time);
                model->applyAnimation(op.time);
            }
        }
        pendingAnimations_.erase(it);
        any = true;
    }
    if (any)
        markDirty();
    return any;
}

void ModelLayer::updateAnimations()
{
    applyPendingAnimationOps();
    if (!animationsRunning_)
        return;
    animationsRunning_ = false;
    const int64_t now = Foundation::Clock::nowMilliseconds();
    for (const auto& model : models_)
        if (activated(*model) && model->animating && model->advanceAnimation(now))
            animationsRunning_ = true;
    markDirty();
}

bool ModelLayer::intersectRay(const double origin[3], const double direction[3], LayerHit& hit, bool intersectHidden)
{
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (const auto& model : models_) {
        if (!activated(*model) || model->kind != ModelData::Gltf || (!model->visible && !intersectHidden))
            continue;
        for (size_t m = 0; m < model->meshes.size(); ++m) {
            auto* mesh = dynamic_cast<GltfRenderableMesh*>(model->meshes[m].get());
            if (!mesh || mesh->batches.empty())
                continue;
            // Distance from the origin to the mesh's box (0 inside).
            double d2 = 0, tmin = -std::numeric_limits<double>::infinity(),
                   tmax = std::numeric_limits<double>::infinity();
            for (int k = 0; k < 3; ++k) {
                const double c = std::min(std::max(origin[k], mesh->bounds[k]), mesh->bounds[k + 3]);
                d2 += (c - origin[k]) * (c - origin[k]);
                const double inv = 1.0 / direction[k];
                double t0 = (mesh->bounds[k] - origin[k]) * inv, t1 = (mesh->bounds[k + 3] - origin[k]) * inv;
                if (t0 > t1)
                    std::swap(t0, t1);
                if (!std::isnan(t0))
                    tmin = std::max(tmin, t0);
                if (!std::isnan(t1))
                    tmax = std::min(tmax, t1);
            }
            if (!(std::sqrt(d2) < best) || tmin > tmax)
                continue;
            double p[3], n[3], uv[2];
            int32_t batch = -1;
            if (!mesh->intersectRay(origin, direction, p, n, uv, batch))
                continue;
            const double dist = std::sqrt((p[0] - origin[0]) * (p[0] - origin[0]) +
                                          (p[1] - origin[1]) * (p[1] - origin[1]) +
                                          (p[2] - origin[2]) * (p[2] - origin[2]));
            if (!(dist < best))
                continue;
            best = dist;
            found = true;
            std::copy(p, p + 3, hit.point);
            std::copy(n, n + 3, hit.normal);
            std::copy(uv, uv + 2, hit.uv);
            hit.modelId = model->modelId;
            hit.meshIndex = static_cast<int32_t>(m);
            hit.batchIndex = batch;
        }
    }
    return found;
}

void ModelLayer::setElementFlag(int64_t modelId, int32_t meshIndex, uint8_t value)
{
    for (const auto& model : models_) {
        if (model->modelId != modelId)
            continue;
        if (meshIndex >= 0 && static_cast<size_t>(meshIndex) < model->meshes.size() && model->meshes[meshIndex])
            for (Render::MeshBatch& b : model->meshes[static_cast<size_t>(meshIndex)]->batches)
                b.pickMarker = value;
        return;
    }
}

bool ModelLayer::needsSecondSelectionPass() const
{
    for (const auto& model : models_)
        if (model->visible && activated(*model))
            return true;
    return false;
}

bool ModelLayer::hideSelectionElements(const std::vector<uint64_t>& elementIds)
{
    for (uint64_t id : elementIds) {
        const SelectedElement e{static_cast<int64_t>(id & 0xFFFFFF), static_cast<int32_t>((id >> 24) & 0xFFFFFF)};
        setElementFlag(e.modelId, e.meshIndex, 0);
        hiddenForPick_.push_back(e);
    }
    return !elementIds.empty();
}

void ModelLayer::restoreSelectionElements()
{
    for (const SelectedElement& e : hiddenForPick_)
        setElementFlag(e.modelId, e.meshIndex, 1);
    hiddenForPick_.clear();
}

// ------------------------------------------------ loading, configuration ---

bool ModelLayer::loadData(const Json::Value& params, Json::Value& result)
{
    std::string url;
    int32_t id = -1;
    if (!json_String(result, params, kOwner, "loadData", "url", url) ||
        !json_Int(result, params, kOwner, "loadData", "id", id))
        return false;
    int32_t priority = 100;
    bool zUp = false;
    json_Int_Opt(result, params, kOwner, "loadData", "priority", priority);
    json_Bool_Opt(result, params, kOwner, "loadData", "z-up", zUp);
    Json::Value& valid = Tarv::resultMember(result, "valid");
    valid = false;
    auto fail = [&](const char* message) {
        Tarv::resultMember(result, "error-message") = message;
        return false;
    };
    if (id == -1)
        return fail("No id supplied");
    for (const auto& model : models_)
        if (model->modelId == id)
            return fail("Id already exists.");
    const FormatEntry* format = nullptr;
    for (const FormatEntry& e : formats())
        if (Utils::endsWithNoCase(url, e.ending.c_str())) {
            format = &e;
            break;
        }
    if (!format) {
        Tarv::printMessage(Tarv::LogError, kOwner, "The model loader does not support the file type");
        // The reply keeps its fixed text; the log says which file it was.
        std::string endings;
        for (const FormatEntry& e : formats())
            endings += (endings.empty() ? "" : ", ") + e.ending;
        Tarv::printMessage(Tarv::LogError, kOwner, "loadData: model %d, '%s', ends in none of the endings read: %s.",
                           id, url.c_str(), endings.c_str());
        return fail("The model loader does not support the file type");
    }
    std::shared_ptr<ModelData> model = format->factory(url);
    if (!model)
        return fail("Error loading the file.");
    Resource::Request request;
    request.url = url;
    request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
    if (zUp || zUp_)
        model->setZUp(true);
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    model->modelId = id;
    model->ownerId.store(owner);
    model->shadingRecord = &normalShading_;
    model->priority = static_cast<float>(priority);
    models_.push_back(model);
    // A model in the engine's tile format follows its tile loader: the
    // loader is what loads.
    std::shared_ptr<Resource::Handler> handler = model;
    if (auto* tarv = dynamic_cast<TarvData*>(model.get()))
        handler = tarv->getTileLoader();
    if (Resource::ManagerLink* link = Resource::managerLink())
        if (handler)
            link->load(handler, owner, request);
    Tarv::resultMember(result, "valid") = true;
    return true;
}

bool ModelLayer::remove(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    if (!json_Int(result, params, kOwner, "remove", "id", id))
        return false;
    for (auto it = models_.begin(); it != models_.end(); ++it) {
        if ((*it)->modelId != id)
            continue;
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(*it);
        models_.erase(it);
        markDirty();
        return true;
    }
    return false;
}

bool ModelLayer::configure(const Json::Value& params, Json::Value& result)
{
    std::string environment;
    json_String_Opt(result, params, kOwner, "configure", "environment-map-url", environment);
    json_Bool_Opt(result, params, kOwner, "configure", "continuous-rendering", continuousRendering_);
    json_Bool_Opt(result, params, kOwner, "configure", "z-up", zUp_);
    json_Real_Opt(result, params, kOwner, "configure", "exposure", exposure_);
    if (Tarv::findMember(params, "environment-map-url"))
        Tarv::printMessage(Tarv::LogInfo, kOwner,
                           "The ModelLayer configure command 'environment-map-url' is deprecated. Please use the "
                           "SkyboxLayer::configure::pbr-envmap-url instead.");
    if (!environment.empty()) {
        const int32_t owner = mComposite ? mComposite->getId() : -1;
        diffuseEnvironment_.reset();
        specularEnvironment_.reset();
        diffuseEnvironment_ = Render::TextureCubeMapResource::create(owner, environment + "/diffuse/diffuse_");
        specularEnvironment_ = Render::TextureCubeMapResource::create(owner, environment + "/specular/specular_", 10);
    }
    if (zUp_) {
        const double from[3] = {0, 1, 0}, to[3] = {0, 0, 1};
        Mat4d r = toDouble(rotationBetween(from, to)), inv;
        if (invert(r, inv))
            for (int i = 0; i < 16; ++i)
                normalShading_.mEnvironmentOrientation[i] = static_cast<float>(inv[static_cast<size_t>(i)]);
    }
    markDirty();
    return true;
}

bool ModelLayer::placeEnvironment(const Json::Value& params, Json::Value& result)
{
    double p[3] = {0, 0, 0};
    if (hasAll(params, {"longitude", "latitude"})) {
        double lonlat[3] = {0, 0, 0};
        json_Real_Opt(result, params, kOwner, "placeEnvironment", "longitude", lonlat[0]);
        json_Real_Opt(result, params, kOwner, "placeEnvironment", "latitude", lonlat[1]);
        if (mComposite)
            mComposite->globalToProjected(lonlat, p);
        else
            std::copy(lonlat, lonlat + 3, p);
    } else if (hasAll(params, {"x", "y", "z"})) {
        json_Real_Opt(result, params, kOwner, "placeEnvironment", "x", p[0]);
        json_Real_Opt(result, params, kOwner, "placeEnvironment", "y", p[1]);
        json_Real_Opt(result, params, kOwner, "placeEnvironment", "z", p[2]);
    } else {
        return false;
    }
    const double len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    if (len2 != 0)
        for (double& c : p)
            c /= std::sqrt(len2);
    const double from[3] = {0, 1, 0};
    Mat4d r = toDouble(rotationBetween(from, p)), inv;
    if (invert(r, inv))
        for (int i = 0; i < 16; ++i)
            normalShading_.mEnvironmentOrientation[i] = static_cast<float>(inv[static_cast<size_t>(i)]);
    normalShading_.mUseOwnEnvironmentOrientation = true;
    markDirty();
    return true;
}

bool ModelLayer::registerExternalTexture(const Json::Value& params, Json::Value& result)
{
    uint32_t native = 0;
    json_UInt_Opt(result, params, kOwner, "registerExternalTexture", "native-texture-id", native);
    if (native == 0)
        return false;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device) {
        Tarv::reportError(result, Tarv::LogError,
                          "The command must be called from the same thread that called Tarv::kTerra::initialize "
                          "initially and has a current OpenGL rendering context.");
        return false;
    }
    const uint32_t handle = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 0, 0,
                                                  Tarv::RenderCore::TextureFormat::RGBA8, 2, 4);
    device->setTextureNativeHandle(handle, native);
    externalTextures_[native] = handle;
    Tarv::resultMember(result, "texture-id") = handle;
    return true;
}

bool ModelLayer::overrideTexture(const Json::Value& params, Json::Value& result)
{
    int32_t texture = 0, modelId = 0, node = 0, meshId = 0;
    if (!json_Int(result, params, kOwner, "overrideTexture", "texture-id", texture) ||
        !json_Int(result, params, kOwner, "overrideTexture", "model-id", modelId) ||
        !json_Int(result, params, kOwner, "overrideTexture", "node-id", node))
        return false;
    json_Int_Opt(result, params, kOwner, "overrideTexture", "mesh-id", meshId);
    if (texture == 0)
        return true;
    for (const auto& model : models_) {
        if (model->modelId != modelId || !activated(*model))
            continue;
        if (node >= 0 && static_cast<size_t>(node) < model->meshes.size() && model->meshes[static_cast<size_t>(node)]) {
            auto& batches = model->meshes[static_cast<size_t>(node)]->batches;
            for (size_t b = 0; b < batches.size(); ++b) {
                if (meshId >= 0 && static_cast<size_t>(meshId) != b)
                    continue;
                if (GltfBatchInfo* info = batchInfo(batches[b])) {
                    info->textures[0] = static_cast<uint32_t>(texture);
                    if (!(info->variantKey & 0x10) && (info->variantKey & 0x8)) {
                        info->variantKey |= 0x10;
                        info->programSetIndex = -1;
                        info->declarationIndex = -1;
                    }
                }
            }
        }
        markDirty();
        break;
    }
    return true;
}

// ----------------------------------------------------------- placement ---

bool ModelLayer::move(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kOwner, "move", "id", id))
        return false;
    bool autoRotate = false, prepend = true, absolute = false;
    json_Bool_Opt(result, params, kOwner, "move", "autoRotate", autoRotate);
    double p[3] = {0, 0, 0};
    if (hasAll(params, {"longitude", "latitude", "height"})) {
        double g[3] = {0, 0, 0};
        json_Real_Opt(result, params, kOwner, "move", "longitude", g[0]);
        json_Real_Opt(result, params, kOwner, "move", "latitude", g[1]);
        json_Real_Opt(result, params, kOwner, "move", "height", g[2]);
        if (mComposite)
            mComposite->globalToProjected(g, p);
        else
            std::copy(g, g + 3, p);
    } else {
        json_Real_Opt(result, params, kOwner, "move", "x", p[0]);
        json_Real_Opt(result, params, kOwner, "move", "y", p[1]);
        json_Real_Opt(result, params, kOwner, "move", "z", p[2]);
    }
    if (autoRotate) {
        double d[3] = {p[0], p[1], p[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len != 0)
            for (double& c : d)
                c /= len;
        queueRotationToDirection(id, d, true, false);
    }
    json_Bool_Opt(result, params, kOwner, "move", "prepend", prepend);
    json_Bool_Opt(result, params, kOwner, "move", "absolute", absolute);
    return queueMatrix(id, translation(p[0], p[1], p[2]), prepend, absolute);
}

bool ModelLayer::scale(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kOwner, "scale", "id", id))
        return false;
    double s[3] = {1, 1, 1};
    bool prepend = true, absolute = false;
    json_Real_Opt(result, params, kOwner, "scale", "x", s[0]);
    json_Real_Opt(result, params, kOwner, "scale", "y", s[1]);
    json_Real_Opt(result, params, kOwner, "scale", "z", s[2]);
    json_Bool_Opt(result, params, kOwner, "scale", "prepend", prepend);
    json_Bool_Opt(result, params, kOwner, "scale", "absolute", absolute);
    return queueMatrix(id, scaling(s[0], s[1], s[2]), prepend, absolute);
}

bool ModelLayer::rotate(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kOwner, "rotate", "id", id))
        return false;
    double x = 0, y = 0, z = 0;
    json_Real_Opt(result, params, kOwner, "rotate", "x", x);
    json_Real_Opt(result, params, kOwner, "rotate", "y", y);
    json_Real_Opt(result, params, kOwner, "rotate", "z", z);
    if (!(x + y + z >= 1e-8)) {
        json_Real_Opt(result, params, kOwner, "rotate", "yaw", z);
        json_Real_Opt(result, params, kOwner, "rotate", "pitch", y);
        json_Real_Opt(result, params, kOwner, "rotate", "roll", x);
    }
    bool prepend = true, absolute = false;
    json_Bool_Opt(result, params, kOwner, "rotate", "prepend", prepend);
    json_Bool_Opt(result, params, kOwner, "rotate", "absolute", absolute);
    const double k = 0.017453292519943295;
    // x turns about Z, y about Y, z about X; the X rotation acts first.
    auto axis = [](double angle, int a) {
        double q[4] = {0, 0, 0, std::cos(angle / 2)};
        q[a] = std::sin(angle / 2);
        return fromQuaternion(q[0], q[1], q[2], q[3]);
    };
    const Mat4d r = multiply(axis(x * k, 2), multiply(axis(y * k, 1), axis(z * k, 0)));
    return queueMatrix(id, r, prepend, absolute);
}

bool ModelLayer::rotateTowardsEarth(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kOwner, "rotateTowardsEarth", "id", id))
        return false;
    bool prepend = true, absolute = false;
    double d[3] = {0, 0, 0};
    json_Bool_Opt(result, params, kOwner, "rotateTowardsEarth", "prepend", prepend);
    json_Bool_Opt(result, params, kOwner, "rotateTowardsEarth", "absolute", absolute);
    json_Real_Opt(result, params, kOwner, "rotateTowardsEarth", "x", d[0]);
    json_Real_Opt(result, params, kOwner, "rotateTowardsEarth", "y", d[1]);
    json_Real_Opt(result, params, kOwner, "rotateTowardsEarth", "z", d[2]);
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (len2 != 0)
        for (double& c : d)
            c /= std::sqrt(len2);
    return queueRotationToDirection(id, d, prepend, absolute);
}

bool ModelLayer::setMatrix(const Json::Value& params, Json::Value& result)
{
    int64_t id = 0;
    json_Int64_Opt(result, params, kOwner, "setMatrix", "id", id);
    Mat4d m = identity4d();
    const Json::Value* v = Tarv::findMember(params, "matrix");
    bool complete = v && v->isArray() && v->size() >= 16;
    for (Json::ArrayIndex i = 0; complete && i < 16; ++i)
        complete = (*v)[i].isNumeric();
    if (!complete) {
        // A partial matrix would place the model with made-up entries.
        Tarv::reportError(result, Tarv::LogError,
                          "The %s command setMatrix needs 'matrix': an array of 16 numbers, column by column.", kOwner);
        return false;
    }
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m[i] = (*v)[i].asDouble();
    bool prepend = true, absolute = true;
    json_Bool_Opt(result, params, kOwner, "setMatrix", "prepend", prepend);
    json_Bool_Opt(result, params, kOwner, "setMatrix", "absolute", absolute);
    return queueMatrix(id, m, prepend, absolute);
}

bool ModelLayer::setPosition(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kOwner, "setPosition", "id", id))
        return false;
    bool autoRotate = false;
    json_Bool_Opt(result, params, kOwner, "setPosition", "autoRotate", autoRotate);
    double p[3] = {0, 0, 0};
    if (hasAll(params, {"longitude", "latitude", "height"})) {
        double g[3] = {0, 0, 0};
        json_Real_Opt(result, params, kOwner, "setPosition", "longitude", g[0]);
        json_Real_Opt(result, params, kOwner, "setPosition", "latitude", g[1]);
        json_Real_Opt(result, params, kOwner, "setPosition", "height", g[2]);
        if (mComposite)
            mComposite->globalToProjected(g, p);
        else
            std::copy(g, g + 3, p);
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double n[3] = {len != 0 ? p[0] / len : p[0], len != 0 ? p[1] / len : p[1], len != 0 ? p[2] / len : p[2]};
        for (int k = 0; k < 3; ++k)
            p[k] += n[k] * g[2];
    } else if (hasAll(params, {"x", "y", "z"})) {
        json_Real_Opt(result, params, kOwner, "setPosition", "x", p[0]);
        json_Real_Opt(result, params, kOwner, "setPosition", "y", p[1]);
        json_Real_Opt(result, params, kOwner, "setPosition", "z", p[2]);
    }
    if (autoRotate) {
        double d[3] = {p[0], p[1], p[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len != 0)
            for (double& c : d)
                c /= len;
        queueRotationToDirection(id, d, true, false);
    }
    return queueTranslation(id, p);
}

// -------------------------------------------------------------- queries ---

bool ModelLayer::getPosition(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "getPosition", "id", id);
    if (id == -1)
        return false;
    Tarv::resultMember(result, "complete") = false;
    bool found = false;
    for (const auto& model : models_) {
        if (model->modelId != id || !activated(*model) || model->meshes.empty())
            continue;
        for (const auto& mesh : model->meshes) {
            if (!mesh)
                continue;
            Tarv::resultMember(result, "x") = mesh->parentMatrix().m[12];
            Tarv::resultMember(result, "y") = mesh->parentMatrix().m[13];
            Tarv::resultMember(result, "z") = mesh->parentMatrix().m[14];
            Tarv::resultMember(result, "complete") = true;
            found = true;
        }
    }
    return found;
}

bool ModelLayer::getBoundingBox(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "getBoundingBox", "id", id);
    const double big = std::numeric_limits<double>::max();
    double lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
    bool complete = id == -1;
    for (const auto& model : models_) {
        if (id != -1 && model->modelId != id)
            continue;
        if (!activated(*model)) {
            // A model whose load failed has ended: it no longer holds the
            // layer's answer back.
            if (id == -1 && model->getState() != Resource::Handler::Failed)
                complete = false;
            continue;
        }
        if (id != -1)
            complete = true;
        for (const auto& mesh : model->meshes) {
            if (!mesh || mesh->batches.empty())
                continue;
            // Only finite numbers can be written as JSON.
            if (!std::all_of(mesh->bounds, mesh->bounds + 6, [](double v) { return std::isfinite(v); }))
                continue;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], mesh->bounds[k]);
                hi[k] = std::max(hi[k], mesh->bounds[k + 3]);
            }
        }
    }
    Json::Value box(Json::objectValue);
    for (int k = 0; k < 3; ++k) {
        box["min"].append(lo[k]);
        box["max"].append(hi[k]);
    }
    Tarv::resultMember(result, "aabb") = box;
    Tarv::resultMember(result, "complete") = complete;
    return complete;
}

bool ModelLayer::getAssetInformation(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    if (!json_Int(result, params, kOwner, "getAssetInformation", "id", id))
        return false;
    Tarv::resultMember(result, "complete") = false;
    if (id == -1)
        return false;
    for (const auto& model : models_) {
        if (model->modelId != id || !activated(*model))
            continue;
        Json::Value description(Json::objectValue);
        model->describeAsset(description);
        for (const std::string& key : description.getMemberNames())
            Tarv::resultMember(result, key.c_str()) = description[key];
        Tarv::resultMember(result, "complete") = true;
        return true;
    }
    return false;
}

bool ModelLayer::getElementAtScreenPosition(const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kOwner, "getElementAtScreenPosition", "x", x) ||
        !json_Int(result, params, kOwner, "getElementAtScreenPosition", "y", y))
        return false;
    bool hidden = false;
    json_Bool_Opt(result, params, kOwner, "getElementAtScreenPosition", "intersect-hidden", hidden);
    LayerHit hit;
    bool found = false;
    if (mComposite) {
        Foundation::Camera& camera = mComposite->camera;
        camera.update();
        Foundation::Vector3<double> w(x, y, 0.9);
        camera.unproject(w);
        Tarv::vmath::Mat44<double> inverse;
        const Mat4d view = [&] {
            Mat4d m;
            for (int i = 0; i < 16; ++i)
                m[i] = camera.view.m[i];
            return m;
        }();
        Mat4d inv;
        double o[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (invert(view, inv)) {
            o[0] = inv[12];
            o[1] = inv[13];
            o[2] = inv[14];
        }
        if (camera.isOrthographic()) {
            Foundation::Vector3<double> nearPoint(x, y, 0.0);
            camera.unproject(nearPoint);
            o[0] = nearPoint.x;
            o[1] = nearPoint.y;
            o[2] = nearPoint.z;
        }
        double d[3] = {w.x - o[0], w.y - o[1], w.z - o[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len != 0)
            for (double& c : d)
                c /= len;
        found = intersectRay(o, d, hit, hidden);
    }
    Tarv::resultMember(result, "id") = found ? static_cast<int32_t>(hit.modelId) : -1;
    Tarv::resultMember(result, "subId") = found ? hit.meshIndex : -1;
    return found;
}

bool ModelLayer::rayIntersect(const Json::Value& params, Json::Value& result)
{
    double direction[3] = {0, 0, 0}, origin[3] = {0, 0, 0};
    for (const char* key : {"direction", "origin"}) {
        const Json::Value* v = Tarv::findMember(params, key);
        bool ok = v && v->isArray() && v->size() >= 3;
        for (Json::ArrayIndex i = 0; ok && i < 3; ++i)
            ok = (*v)[i].isNumeric();
        if (!ok) {
            Tarv::reportError(result, Tarv::LogError, "The %s command rayIntersect needs '%s': an array of 3 numbers.",
                              kOwner, key);
            return false;
        }
    }
    readVector3(result, params, "rayIntersect", "direction", direction);
    readVector3(result, params, "rayIntersect", "origin", origin);
    bool hidden = false;
    json_Bool_Opt(result, params, kOwner, "rayIntersect", "intersect-hidden", hidden);
    LayerHit hit;
    if (!intersectRay(origin, direction, hit, hidden))
        return false;
    Tarv::resultMember(result, "id") = static_cast<int32_t>(hit.modelId);
    Tarv::resultMember(result, "nodeId") = hit.meshIndex;
    Tarv::resultMember(result, "meshId") = hit.batchIndex;
    Json::Value uv(Json::arrayValue), point(Json::arrayValue), normal(Json::arrayValue);
    uv.append(hit.uv[0]);
    uv.append(hit.uv[1]);
    for (int k = 0; k < 3; ++k) {
        point.append(hit.point[k]);
        normal.append(hit.normal[k]);
    }
    Tarv::resultMember(result, "uv") = uv;
    Tarv::resultMember(result, "intersection") = point;
    Tarv::resultMember(result, "normal") = normal;
    return true;
}

bool ModelLayer::setModelVisible(const Json::Value& params, Json::Value& result)
{
    int64_t id = -1;
    bool visible = true;
    json_Int64_Opt(result, params, kOwner, "setModelVisible", "id", id);
    json_Bool_Opt(result, params, kOwner, "setModelVisible", "visible", visible);
    markDirty();
    if (id == -1) {
        for (const auto& model : models_)
            model->visible = visible;
        return true;
    }
    for (const auto& model : models_)
        if (model->modelId == id) {
            model->visible = visible;
            return true;
        }
    Tarv::printMessage(Tarv::LogError, kOwner, "Could not find ModelLayer object with id %d.", static_cast<int>(id));
    return false;
}

// ------------------------------------------ selection and appearance ---

bool ModelLayer::selectObject(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0, subId = -1;
    if (!json_Int(result, params, kOwner, "selectObject", "id", id))
        return false;
    json_Int_Opt(result, params, kOwner, "selectObject", "subId", subId);
    pendingSelections_[id].push_back(subId);
    applyPendingSelections();
    return true;
}

bool ModelLayer::clearSelection(const Json::Value&, Json::Value&)
{
    for (const SelectedElement& e : selected_) {
        for (const auto& model : models_) {
            if (model->modelId != e.modelId)
                continue;
            if (e.meshIndex >= 0 && static_cast<size_t>(e.meshIndex) < model->meshes.size() &&
                model->meshes[static_cast<size_t>(e.meshIndex)])
                for (Render::MeshBatch& b : model->meshes[static_cast<size_t>(e.meshIndex)]->batches)
                    if (GltfBatchInfo* info = batchInfo(b))
                        info->settings = &normalShading_;
            break;
        }
    }
    pendingSelections_.clear();
    selected_.clear();
    markDirty();
    return true;
}

bool ModelLayer::setRenderOptions(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1, subId = -1;
    json_Int_Opt(result, params, kOwner, "setRenderOptions", "id", id);
    json_Int_Opt(result, params, kOwner, "setRenderOptions", "subId", subId);
    const bool hasColor = Tarv::findMember(params, "write-color") != nullptr;
    const bool hasDepth = Tarv::findMember(params, "write-depth") != nullptr;
    const bool hasTest = Tarv::findMember(params, "depth-test") != nullptr;
    bool writeColor = true, writeDepth = true, depthTest = true;
    json_Bool_Opt(result, params, kOwner, "setRenderOptions", "write-color", writeColor);
    json_Bool_Opt(result, params, kOwner, "setRenderOptions", "write-depth", writeDepth);
    json_Bool_Opt(result, params, kOwner, "setRenderOptions", "depth-test", depthTest);
    for (const auto& model : models_) {
        if (id != -1 && model->modelId != id)
            continue;
        if (hasColor)
            model->writeColor = writeColor;
        if (hasDepth)
            model->writeDepth = writeDepth;
        if (activated(*model))
            for (size_t m = 0; m < model->meshes.size(); ++m) {
                if ((subId != -1 && static_cast<size_t>(subId) != m) || !model->meshes[m])
                    continue;
                for (Render::MeshBatch& b : model->meshes[m]->batches) {
                    if (hasDepth)
                        b.material.depthWrite = writeDepth;
                    if (hasTest)
                        b.material.depthTest = depthTest;
                    if (hasColor)
                        b.material.flags = writeColor ? (b.material.flags & ~Render::OGL20::ModelShader::kNoColorWrite)
                                                      : (b.material.flags | Render::OGL20::ModelShader::kNoColorWrite);
                }
            }
        if (id != -1)
            break;
    }
    markDirty();
    return true;
}

bool ModelLayer::setShaderOptions(const Json::Value& params, Json::Value& result)
{
    const char* c = "setShaderOptions";
    for (ShadingRecord* r : {&normalShading_, &selectedShading_}) {
        json_Float_Opt(result, params, kOwner, c, "lightStrength", r->lightStrength);
        json_Float_Opt(result, params, kOwner, c, "lightX", r->mLightDirection[0]);
        json_Float_Opt(result, params, kOwner, c, "lightY", r->mLightDirection[1]);
        json_Float_Opt(result, params, kOwner, c, "lightZ", r->mLightDirection[2]);
        json_Bool_Opt(result, params, kOwner, c, "useSun", r->mUseSceneLightDirection);
    }
    json_Bool_Opt(result, params, kOwner, c, "zoomScale", normalShading_.mZoomScale);
    json_Float_Opt(result, params, kOwner, c, "selectionR", selectedShading_.mOverrideColor[0]);
    json_Float_Opt(result, params, kOwner, c, "selectionG", selectedShading_.mOverrideColor[1]);
    json_Float_Opt(result, params, kOwner, c, "selectionB", selectedShading_.mOverrideColor[2]);
    json_Float_Opt(result, params, kOwner, c, "selectionA", selectedShading_.mOverrideColor[3]);
    if (Tarv::findMember(params, "lightStrength"))
        for (float& v : normalShading_.mLightColor)
            v = normalShading_.lightStrength;
    markDirty();
    return true;
}

bool ModelLayer::setClipPlanes(const Json::Value& params, Json::Value& result)
{
    int64_t id = -1;
    bool enable = false, inside = false;
    json_Int64_Opt(result, params, kOwner, "setClipPlanes", "id", id);
    json_Bool_Opt(result, params, kOwner, "setClipPlanes", "enable-clip-planes", enable);
    json_Bool_Opt(result, params, kOwner, "setClipPlanes", "clip-inside", inside);
    std::vector<Render::ModelClipPlane> planes(8);
    for (int k = 0; k < 8; ++k) {
        const std::string base = "clipplane" + std::to_string(k);
        readVector3(result, params, "setClipPlanes", (base + ".pos").c_str(), planes[static_cast<size_t>(k)].point);
        readVector3(result, params, "setClipPlanes", (base + ".dir").c_str(), planes[static_cast<size_t>(k)].normal);
    }
    bool success = false;
    for (const auto& model : models_) {
        if (id != -1 && model->modelId != id)
            continue;
        model->clipPlanesEnabled = enable;
        if (!activated(*model))
            continue;
        success = true;
        for (const auto& mesh : model->meshes) {
            if (!mesh)
                continue;
            for (Render::MeshBatch& b : mesh->batches) {
                if (b.material.shaderType != Render::ShaderTypeName::model)
                    continue;
                GltfBatchInfo* info = batchInfo(b);
                if (!info)
                    continue;
                info->clipPlanesOn = enable;
                info->clipKeepInside = inside;
                if (enable != ((info->variantKey & 0x2000) != 0)) {
                    info->programSetIndex = -1;
                    info->declarationIndex = -1;
                    info->variantKey = enable ? (info->variantKey | 0x2000) : (info->variantKey & ~0x2000u);
                }
                if (enable)
                    info->clipPlanes = planes;
                else
                    info->clipPlanes.clear();
            }
        }
    }
    markDirty();
    return success;
}

bool ModelLayer::setMaterial(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kOwner, "setMaterial", "id", id))
        return false;
    std::string name;
    json_String_Opt(result, params, kOwner, "setMaterial", "name", name);
    const char* interned = nullptr;
    if (!name.empty()) {
        for (const MaterialName& m : kMaterialNames)
            if (name == m.name)
                interned = *m.interned;
        if (!interned)
            Tarv::printMessage(Tarv::LogWarning, kOwner, "Trying to set a material that is not supported (%s)",
                               name.c_str());
        // The lit shaders draw only meshes of the lit vertex format, which
        // model meshes never have: such a model would vanish.
        if (interned == Render::ShaderTypeName::lightTexture || interned == Render::ShaderTypeName::lightCubemap) {
            Tarv::reportError(result, Tarv::LogError,
                              "The %s command setMaterial cannot give model %d the material '%s': it draws only "
                              "meshes of the lit vertex format, which models do not have.",
                              kOwner, static_cast<int>(id), name.c_str());
            return false;
        }
    }
    materialAssignments_[id] = interned;
    applyMaterialAssignments();
    markDirty();
    return true;
}

bool ModelLayer::getMaterials(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    json_Int_Opt(result, params, kOwner, "getMaterials", "model-id", id);
    for (const auto& model : models_) {
        if (model->modelId != id || !activated(*model))
            continue;
        Json::Value list(Json::arrayValue);
        for (const Material& m : model->getMaterials())
            list.append(materialToJson(m));
        Tarv::resultMember(result, "materials") = list;
        Tarv::resultMember(result, "nTextures") = static_cast<int32_t>(model->getTextures().size());
        return true;
    }
    return false;
}

bool ModelLayer::updateMaterial(const Json::Value& params, Json::Value&)
{
    int32_t modelId = 0, materialId = -1;
    Material material;
    // Members are read in ascending key order and reading stops at the
    // first one that cannot be taken.
    if (params.isObject()) {
        for (const std::string& key : params.getMemberNames()) {
            const Json::Value& v = params[key];
            if (key == "material") {
                if (!materialFromJson(v, material))
                    break;
            } else if (key == "material-id") {
                if (!v.isInt())
                    break;
                materialId = v.asInt();
            } else if (key == "model-id") {
                if (!v.isInt())
                    break;
                modelId = v.asInt();
            }
        }
    }
    for (const auto& model : models_) {
        if (model->modelId != modelId || !activated(*model))
            continue;
        model->updateMaterial(materialId, material);
        markDirty();
        return true;
    }
    return false;
}

// ------------------------------------------------------------- animation ---

bool ModelLayer::playAnimation(const Json::Value& params, Json::Value& result)
{
    int64_t id = 0;
    int32_t index = 0;
    bool enable = false, repeat = false;
    if (!Tarv::findMember(params, "id") || !Tarv::findMember(params, "enable")) {
        Tarv::reportError(result, Tarv::LogError, "The %s command playAnimation needs 'id', 'animationId' and 'enable'.",
                          kOwner);
        return false;
    }
    json_Int64_Opt(result, params, kOwner, "playAnimation", "id", id);
    if (!json_Int(result, params, kOwner, "playAnimation", "animationId", index) ||
        !json_Bool(result, params, kOwner, "playAnimation", "enable", enable))
        return false;
    json_Bool_Opt(result, params, kOwner, "playAnimation", "repeat", repeat);
    PendingAnimationOp op;
    op.index = index;
    op.enable = enable;
    op.repeat = repeat;
    op.kind = 0;
    pendingAnimations_[id].push_back(op);
    return applyPendingAnimationOps();
}

bool ModelLayer::setTime(const Json::Value& params, Json::Value& result)
{
    int64_t id = 0;
    int32_t index = 0;
    double time = 0;
    if (!Tarv::findMember(params, "id")) {
        Tarv::reportError(result, Tarv::LogError, "The %s command setTime needs 'id' and 'animationId'.", kOwner);
        return false;
    }
    json_Int64_Opt(result, params, kOwner, "setTime", "id", id);
    if (!json_Int(result, params, kOwner, "setTime", "animationId", index))
        return false;
    json_Real_Opt(result, params, kOwner, "setTime", "time", time);
    PendingAnimationOp op;
    op.index = index;
    op.time = time;
    op.kind = 1;
    pendingAnimations_[id].push_back(op);
    return applyPendingAnimationOps();
}

} // namespace Model
