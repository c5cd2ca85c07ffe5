#include "MapObject/Object3DGroup.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/AABB3.h"
#include "Foundation/Camera.h"
#include "LayerBase/HeightSampling.h"
#include "MapObject/ObjectLayer.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/Request.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace MapObject {

namespace {

// Wider than the ids themselves: past the largest int there is none left,
// and an object is refused rather than given an id that wraps round onto
// one in use (in another group, which the skip below cannot see).
std::atomic<int64_t> gNextObjectId{0};

// The square the level files of object groups are placed in: the whole
// spherical-mercator plane.
const double kObjectMeshSquare[4] = {-20037508.342789244, -20037508.342789244, 20037508.342789244,
                                     20037508.342789244};

double member(const Json::Value& v, const char* key, double fallback)
{
    const Json::Value* m = Tarv::findMember(v, key);
    return m && m->isNumeric() ? m->asDouble() : fallback;
}

void cancel(const std::shared_ptr<ObjectMeshLoader>& loader)
{
    if (!loader)
        return;
    loader->setApplied(false);
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->cancel(handlerOf(loader));
}

bool idle(const std::shared_ptr<ObjectMeshLoader>& loader)
{
    return !loader || loader->handler().getState() == Resource::Handler::Idle;
}

bool active(const std::shared_ptr<ObjectMeshLoader>& loader)
{
    return loader && loader->handler().getState() == Resource::Handler::Active;
}

} // namespace

// ----------------------------------------------------------- object group ---

ObjectGroup::ObjectGroup(int32_t composite, int32_t id, ObjectLayer* layer)
    : groupId(id), compositeId(composite), layer_(layer)
{
}

bool ObjectGroup::sampleGround(Object3DRecord& record)
{
    if (!heightSampling_ || !heightSampling_->hasServices() || !layer_)
        return false;
    double global[3] = {record.longitude, record.latitude, record.height + record.groundHeight}, at[3];
    layer_->globalToProjected(global, at);
    double position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
    Services::HeightSampleResult r;
    r.position = position;
    r.normal = normal;
    if (!heightSampling_->sampleHeight(at, r, Services::IHeightSamplingService::Terrain, true) ||
        !(record.sampleLod < r.level))
        return false;
    double surface[3];
    layer_->projectedToGlobal(position, surface);
    record.sampledGroundHeight = surface[2];
    if (record.height != 0) {
        Foundation::Vector3<double> up{0, 0, 1};
        const Foundation::Vector3<double> p{position[0], position[1], position[2]};
        if (layer_->isGeocentric() && p.length() > 0)
            up = p.normalized();
        for (int a = 0; a < 3; ++a)
            position[a] += (a == 0 ? up.x : a == 1 ? up.y : up.z) * record.height;
    }
    std::copy(position, position + 3, record.item.position);
    record.sampleLod = r.level;
    return true;
}

// ----------------------------------------------------------- construction ---

Object3DGroup::Object3DGroup(int32_t composite, int32_t id, ObjectLayer* layer, int32_t cull)
    : ObjectGroup(composite, id, layer), cullMode(cull)
{
    recomputeTransforms = false;
    // Instanced draws do not pick: the pick meshes of the drawn objects do.
    renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::SELECTION);
}

Object3DGroup::~Object3DGroup()
{
    for (auto& loader : lodLoaders)
        if (loader && !idle(loader))
            cancel(loader);
    dropPickMeshes();
}

void Object3DGroup::dropPickMeshes()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (device)
        for (auto& entry : pickMeshes_)
            if (entry.second.idBuffer)
                device->destroyBuffer(entry.second.idBuffer);
    pickMeshes_.clear();
}

void Object3DGroup::releaseGPUResources()
{
    for (auto& loader : lodLoaders)
        if (loader && !idle(loader))
            cancel(loader);
    for (auto& list : items)
        list.clear();
    dropPickMeshes();
}

// ---------------------------------------------------------- configuration ---

void Object3DGroup::configureFromBlob(const std::string& baseUrl, const std::string& postfix,
                                      const std::string& groupName, const double box[6], double clip, bool show)
{
    for (int i = 0; i < 4; ++i) {
        lodUrls[i] = baseUrl + "lod" + std::to_string(i) + "/" + groupName;
        if (!postfix.empty())
            lodUrls[i] += "?" + postfix;
        lodLoaders[i] = makeObjectMeshLoader(kObjectMeshSquare);
    }
    modelScale[0] = modelScale[1] = modelScale[2] = 1;
    clipDistance = clip;
    recomputeTransforms = true;
    std::copy(box, box + 6, modelBox);
    lodConfigured = true;
    visible = show;
    name = groupName;
}

bool Object3DGroup::configure(const Json::Value& params, Json::Value& result)
{
    const char* owner = "Object3DGroup";
    std::string url;
    if (!json_String(result, params, owner, "configure", "url", url))
        return false;
    bool ok = false;
    if (!url.empty()) {
        const std::shared_ptr<ObjectMeshLoader> loader = makeObjectMeshLoader(kObjectMeshSquare);
        for (int i = 0; i < 4; ++i) {
            lodUrls[i] = url;
            lodLoaders[i] = loader;
        }
        loadData();
        modelBoxPending = true;
        ok = true;
    }
    lodConfigured = false;
    json_Bool_Opt(result, params, owner, "configure", "visible", visible);
    json_String_Opt(result, params, owner, "configure", "name", name);
    double scale = 1;
    json_Real_Opt(result, params, owner, "configure", "scale", scale);
    modelScale[0] = modelScale[1] = modelScale[2] = scale;
    clipDistance = 1000;
    json_Real_Opt(result, params, owner, "configure", "clip-distance", clipDistance);
    recomputeTransforms = true;
    return ok;
}

// Requests a level's mesh; the manager shares no pending job of the same
// address. Should it serve the address with another handler than the level's
// loader all the same, that one becomes the level's loader and the loader
// handed in is cancelled.
void Object3DGroup::requestLevel(std::shared_ptr<ObjectMeshLoader>& loader, const std::string& url)
{
    Resource::ManagerLink* link = Resource::managerLink();
    if (!loader || !link)
        return;
    loader->setApplied(false);
    Resource::Request request;
    request.url = url;
    request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
    const std::shared_ptr<Resource::Job> job = link->load(handlerOf(loader), compositeId, request);
    const std::shared_ptr<Resource::Handler> served = job ? job->handler : nullptr;
    if (!served || served.get() == &loader->handler())
        return;
    Tarv::printMessage(Tarv::LogError, "MapObject::Object3DGroup::loadData()",
                       "Object3DGroup trying to load an already loaded file.");
    cancel(loader);
    if (std::shared_ptr<ObjectMeshLoader> other = std::dynamic_pointer_cast<ObjectMeshLoader>(served))
        loader = std::move(other);
}

void Object3DGroup::loadLod(int32_t level)
{
    std::shared_ptr<ObjectMeshLoader>& loader = lodLoaders[static_cast<size_t>(level & 3)];
    if (!loader)
        loader = makeObjectMeshLoader(kObjectMeshSquare);
    if (!loader)
        return;
    requestLevel(loader, lodUrls[static_cast<size_t>(level & 3)]);
    for (int i = 0; i < 4; ++i)
        if (i != level && lodLoaders[i] != loader && !idle(lodLoaders[i]) && !active(lodLoaders[i]))
            cancel(lodLoaders[i]);
    loadStarted = true;
}

void Object3DGroup::loadData()
{
    if (!lodLoaders[0])
        return;
    requestLevel(lodLoaders[0], lodUrls[0]);
    loadStarted = true;
}

void Object3DGroup::releaseLod(int32_t level)
{
    if (level >= 0) {
        std::shared_ptr<ObjectMeshLoader>& loader = lodLoaders[static_cast<size_t>(level & 3)];
        if (!idle(loader))
            cancel(loader);
        dropPickMeshes();
        return;
    }
    if (!loadStarted)
        return;
    for (auto& loader : lodLoaders)
        if (!idle(loader))
            cancel(loader);
    dropPickMeshes();
    loadStarted = false;
}

void Object3DGroup::trimMeshes()
{
    if (!drawnThisFrame && lodConfigured)
        releaseLod(-1);
}

bool Object3DGroup::isReady() const
{
    if (!loadStarted)
        return false;
    for (const auto& loader : lodLoaders)
        if (active(loader) && loader->mesh().isReady())
            return true;
    return false;
}

Render::RenderableMesh* Object3DGroup::getMesh(int level)
{
    if (active(lodLoaders[static_cast<size_t>(level & 3)]))
        return &lodLoaders[static_cast<size_t>(level & 3)]->mesh();
    for (const auto& loader : lodLoaders)
        if (active(loader))
            return &loader->mesh();
    return nullptr;
}

void Object3DGroup::apply(ObjectMeshLoader& loader)
{
    loader.meshBox(modelBox);
    modelBoxPending = false;
    loader.setApplied(true);
    for (Render::MeshBatch& b : loader.mesh().batches)
        b.material.cullMode = cullMode;
    recomputeTransforms = true;
    dropPickMeshes();
}

// ---------------------------------------------------------------- objects ---

void Object3DGroup::place(Object3DRecord& r)
{
    double global[3] = {r.longitude, r.latitude, r.height + r.groundHeight}, world[3];
    layer_->globalToProjected(global, world);
    std::copy(world, world + 3, r.item.position);
}

void setLastObjectIdForTest(int64_t id)
{
    gNextObjectId = id;
}

bool Object3DGroup::addObject(double longitude, double latitude, double height, int32_t id, float rotation,
                              double scale, float alpha, double groundHeight)
{
    if (id == -1) {
        // The counter is shared by all groups and hosts choose ids too: skip
        // any in use here, and -1, the "automatic" value itself.
        constexpr int64_t kLastObjectId = std::numeric_limits<int32_t>::max();
        int64_t next;
        do
            next = ++gNextObjectId;
        while (next <= kLastObjectId && (next == -1 || objects.count(static_cast<int32_t>(next))));
        if (next > kLastObjectId) {
            Tarv::printMessage(Tarv::LogError, "MapObject::Object3DGroup::addObject()",
                               "No object id is left above the largest one used (%d) for an object of the group "
                               "%s. Ignoring the object.",
                               static_cast<int32_t>(kLastObjectId), name.c_str());
            return false;
        }
        id = static_cast<int32_t>(next);
    }
    if (objects.count(id))
        removeObject(id);
    Object3DRecord r;
    r.item.id = id;
    r.item.alpha = alpha;
    r.item.rotation = rotation;
    r.longitude = longitude;
    r.latitude = latitude;
    r.height = height;
    r.groundHeight = groundHeight;
    r.sampledGroundHeight = groundHeight;
    r.scale = scale;
    r.clampToGround = std::fabs(groundHeight) < 2.220446049250313e-16;
    place(r);
    Object3DRecord& stored = objects.emplace(id, r).first->second;
    objectIds.insert(id);
    recomputeTransforms = true;
    index.insert(stored.item.position, &stored);
    return true;
}

bool Object3DGroup::addObject(const Json::Value& o)
{
    const Json::Value* lon = Tarv::findMember(o, "longitude");
    const Json::Value* lat = Tarv::findMember(o, "latitude");
    if (!lon || !lat || !lon->isNumeric() || !lat->isNumeric())
        return false;
    const Json::Value* id = Tarv::findMember(o, "id");
    const int32_t objectId = id && id->isConvertibleTo(Json::intValue) && id->isNumeric() ? id->asInt() : -1;
    return addObject(lon->asDouble(), lat->asDouble(), member(o, "height", 0), objectId,
                     static_cast<float>(member(o, "rotation", 0)), member(o, "scale", 1),
                     static_cast<float>(member(o, "alpha", 1)), member(o, "ground-height", 0));
}

bool Object3DGroup::addObjects(const Json::Value& objects_)
{
    if (objects_.isArray()) {
        bool all = true;
        for (const Json::Value& o : objects_)
            all = addObject(o) && all;
        return all;
    }
    if (objects_.isObject())
        return addObject(objects_);
    return true;
}

void Object3DGroup::removeObject(int32_t id)
{
    objectIds.erase(id);
    for (auto& list : items) {
        const auto it = std::find_if(list.begin(), list.end(), [id](const ObjectItem& i) { return i.id == id; });
        if (it != list.end())
            list.erase(it);
    }
    const auto it = objects.find(id);
    if (it != objects.end()) {
        index.remove(it->second.item.position, &it->second);
        objects.erase(it);
    }
}

void Object3DGroup::clearObjects()
{
    objects.clear();
    objectIds.clear();
    index.clear();
    for (auto& list : items)
        list.clear();
}

const Object3DRecord* Object3DGroup::record(int32_t id) const
{
    const auto it = objects.find(id);
    return it == objects.end() ? nullptr : &it->second;
}

bool Object3DGroup::setObjectParameters(int32_t id, const Json::Value& params)
{
    const auto it = objects.find(id);
    if (it == objects.end())
        return false;
    Object3DRecord& r = it->second;
    const Json::Value* visibleValue = Tarv::findMember(params, "visible");
    r.visible = visibleValue && visibleValue->isBool() ? visibleValue->asBool() : true;
    const char* placement[] = {"height", "longitude", "latitude"};
    bool move = false;
    for (const char* key : placement) {
        const Json::Value* v = Tarv::findMember(params, key);
        move = move || (v && !v->isNull());
    }
    if (move) {
        r.height = member(params, "height", r.height);
        r.longitude = member(params, "longitude", r.longitude);
        r.latitude = member(params, "latitude", r.latitude);
        index.remove(r.item.position, &r);
        place(r);
        r.sampleLod = -1;
        index.insert(r.item.position, &r);
        recomputeTransforms = true;
    }
    if (const Json::Value* v = Tarv::findMember(params, "alpha"))
        if (v->isNumeric())
            r.item.alpha = v->asFloat();
    if (const Json::Value* v = Tarv::findMember(params, "rotation"))
        if (v->isNumeric())
            r.item.rotation = v->asFloat();
    if (const Json::Value* v = Tarv::findMember(params, "scale"))
        if (v->isNumeric())
            r.scale = v->asDouble();
    r.transformDirty = true;
    return true;
}

bool Object3DGroup::getObjectParameters(int32_t id, Json::Value& out) const
{
    const Object3DRecord* r = record(id);
    if (!r)
        return false;
    out["type"] = "object3d";
    out["id"] = id;
    out["group"] = name;
    out["longitude"] = r->longitude;
    out["latitude"] = r->latitude;
    out["height"] = r->height;
    out["ground-height"] = r->groundHeight;
    out["visible"] = r->visible;
    out["rotation"] = r->item.rotation;
    out["scale"] = r->scale;
    out["alpha"] = r->item.alpha;
    out["object-height"] = (modelBox[5] - modelBox[2]) * r->scale;
    return true;
}

void Object3DGroup::invalidateGroundHeights(bool invalidate)
{
    if (invalidate)
        for (auto& entry : objects)
            entry.second.sampleLod = -1;
}

void Object3DGroup::reproject()
{
    index.clear();
    releaseLod(-1);
    for (auto& entry : objects) {
        Object3DRecord& r = entry.second;
        if (entry.first == 0)
            continue;
        double global[3] = {r.longitude, r.latitude, r.height}, world[3];
        layer_->globalToProjected(global, world);
        std::copy(world, world + 3, r.item.position);
        r.item.matrix = Render::Mat44<double>();
        r.sampleLod = -1;
        r.transformDirty = true;
        r.clampToGround = true;
        computeTransform(r);
        index.insert(r.item.position, &r);
    }
    for (auto& loader : lodLoaders)
        if (loader)
            loader->setApplied(false);
    recomputeTransforms = true;
    modelBoxPending = true;
    clipDistance = std::numeric_limits<double>::max();
}

void Object3DGroup::computeTransform(Object3DRecord& r)
{
    const double* p = r.item.position;
    double east[3] = {1, 0, 0}, north[3] = {0, 1, 0}, up[3] = {0, 0, 1};
    if (layer_->isGeocentric()) {
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (len > 0)
            for (int a = 0; a < 3; ++a)
                up[a] = p[a] / len;
        // east = z x up, north = up x east
        east[0] = -up[1];
        east[1] = up[0];
        east[2] = 0;
        const double el = std::sqrt(east[0] * east[0] + east[1] * east[1]);
        if (el > 0) {
            east[0] /= el;
            east[1] /= el;
        } else {
            east[0] = 1;
            east[1] = 0;
        }
        north[0] = up[1] * east[2] - up[2] * east[1];
        north[1] = up[2] * east[0] - up[0] * east[2];
        north[2] = up[0] * east[1] - up[1] * east[0];
    }
    const double angle = -static_cast<double>(r.item.rotation * 0.017453292f);
    const double c = std::cos(angle), s = std::sin(angle);
    const double sx = r.scale * modelScale[0], sy = r.scale * modelScale[1], sz = r.scale * modelScale[2];
    // Columns: frame x rotation about the local up x scale.
    double col0[3], col1[3];
    for (int a = 0; a < 3; ++a) {
        col0[a] = (east[a] * c + north[a] * s) * sx;
        col1[a] = (-east[a] * s + north[a] * c) * sy;
    }
    Render::Mat44<double>& m = r.item.matrix;
    m = Render::Mat44<double>();
    for (int a = 0; a < 3; ++a) {
        m.m[a] = col0[a];
        m.m[4 + a] = col1[a];
        m.m[8 + a] = up[a] * sz;
        m.m[12 + a] = p[a];
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int corner = 0; corner < 8; ++corner) {
        const double local[3] = {modelBox[(corner & 1) ? 3 : 0], modelBox[(corner & 2) ? 4 : 1],
                                 modelBox[(corner & 4) ? 5 : 2]};
        for (int a = 0; a < 3; ++a) {
            const double w = m.m[a] * local[0] + m.m[4 + a] * local[1] + m.m[8 + a] * local[2] + m.m[12 + a];
            lo[a] = std::min(lo[a], w);
            hi[a] = std::max(hi[a], w);
        }
    }
    for (int a = 0; a < 3; ++a) {
        r.item.box[a] = lo[a];
        r.item.box[3 + a] = hi[a];
    }
}

// ------------------------------------------------------------------ frame ---

bool Object3DGroup::update(const Foundation::Camera& camera, int32_t, int32_t elevationLevel, double groundHeight)
{
    if (objects.empty() || !lodLoaders[0] || !visible)
        return false;
    for (auto& list : items)
        list.clear();
    drawn_.clear();
    drawnThisFrame = false;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    const double radius = clipDistance + groundHeight;
    std::vector<Object3DRecord*> near;
    double indexBox[6];
    std::copy(index.boundsMin(), index.boundsMin() + 3, indexBox);
    std::copy(index.boundsMax(), index.boundsMax() + 3, indexBox + 3);
    if (Foundation::distanceToBox(eye, indexBox) < radius) {
        index.build();
        index.findWithinRadius(eye, radius, near);
    }
    if (near.empty() && loadStarted)
        trimMeshes();
    const bool services = heightSampling_ && heightSampling_->hasServices();
    int highest = 0;
    float priority = 0;
    for (Object3DRecord* r : near) {
        const double dx = r->item.position[0] - eye[0], dy = r->item.position[1] - eye[1],
                     dz = r->item.position[2] - eye[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        double limit = clipDistance;
        const bool resample = r->clampToGround && r->sampleLod < elevationLevel && services;
        if (resample)
            limit = clipDistance + groundHeight;
        if (!r->visible || !(d < limit))
            continue;
        int level = 0;
        if (lodConfigured && !modelBoxPending) {
            const double diag = std::sqrt((modelBox[3] - modelBox[0]) * (modelBox[3] - modelBox[0]) +
                                          (modelBox[4] - modelBox[1]) * (modelBox[4] - modelBox[1]) +
                                          (modelBox[5] - modelBox[2]) * (modelBox[5] - modelBox[2]));
            const double scaled = camera.pixelSizeAt({r->item.position[0], r->item.position[1], r->item.position[2]});
            level = scaled > 0 ? static_cast<int>(std::min(3.0, std::floor(diag / (256 * scaled)))) : 3;
        }
        if (recomputeTransforms || r->transformDirty) {
            computeTransform(*r);
            r->transformDirty = false;
        }
        if (!camera.frustum.intersectsBox({{r->item.box[0], r->item.box[1], r->item.box[2]},
                                           {r->item.box[3], r->item.box[4], r->item.box[5]}}))
            continue;
        if (resample) {
            double old[3];
            std::copy(r->item.position, r->item.position + 3, old);
            if (sampleGround(*r)) {
                double moved[3];
                std::copy(r->item.position, r->item.position + 3, moved);
                std::copy(old, old + 3, r->item.position);
                index.remove(old, r);
                std::copy(moved, moved + 3, r->item.position);
                computeTransform(*r);
                index.insert(r->item.position, r);
            }
        }
        items[static_cast<size_t>(level)].push_back(r->item);
        drawn_.emplace_back(r->item.id, level);
        drawnThisFrame = true;
        highest = std::max(highest, level);
        priority = std::max(priority, static_cast<float>(1000.0 / std::max(d, 1.0)));
    }
    recomputeTransforms = false;
    refreshInstances();
    bool started = false;
    if (drawnThisFrame || modelBoxPending) {
        std::shared_ptr<ObjectMeshLoader>& loader = lodLoaders[static_cast<size_t>(highest)];
        if (loader) {
            if (!active(loader))
                layer_->clearAllLoaded();
            loader->handler().priority = priority;
            if (lodConfigured) {
                if (idle(loader)) {
                    loadLod(highest);
                    recomputeTransforms = false;
                    started = true;
                } else if (active(loader) && !loader->applied()) {
                    for (int i = 0; i < 4; ++i)
                        if (i != highest && lodLoaders[i] != loader)
                            releaseLod(i);
                    apply(*loader);
                }
            } else if (active(loader) && !loader->applied()) {
                apply(*loader);
            }
        }
    }
    return started;
}

void Object3DGroup::collectPickMeshes(std::vector<Render::RenderableMesh*>& out, int32_t selectionIndex)
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    for (const auto& drawn : drawn_) {
        Render::RenderableMesh* source = getMesh(drawn.second);
        if (!source || !source->isReady())
            continue;
        const Object3DRecord* r = record(drawn.first);
        if (!r)
            continue;
        PickMesh& pick = pickMeshes_[drawn.first];
        if (pick.source != source) {
            if (pick.idBuffer)
                device->destroyBuffer(pick.idBuffer);
            // vertexEnd is the highest index a batch draws: one id more.
            size_t vertices = 0;
            for (const Render::MeshBatch& b : source->batches)
                vertices = std::max<size_t>(vertices, size_t(b.vertexEnd) + 1);
            const uint32_t id = static_cast<uint32_t>(drawn.first);
            const uint8_t bytes[4] = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>((id >> 8) & 0xFF),
                                      static_cast<uint8_t>((id >> 16) & 0xFF),
                                      static_cast<uint8_t>(selectionIndex < 0 ? 0 : selectionIndex)};
            std::vector<uint8_t> stream(vertices * 4);
            for (size_t v = 0; v < vertices; ++v)
                std::memcpy(&stream[v * 4], bytes, 4);
            pick.idBuffer = device->createVertexBuffer(static_cast<uint32_t>(stream.size()), stream.data(), false);
            pick.source = source;
            pick.mesh.renderableType = source->renderableType;
            pick.mesh.renderReasonMask = Render::RenderReason::SELECTION;
            pick.mesh.batches = source->batches;
            for (Render::MeshBatch& b : pick.mesh.batches) {
                b.vertexBuffers[1] = pick.idBuffer;
                b.material.blendMode = 0;
            }
            pick.mesh.resetShaderChoice();
        }
        // Drawn as the instances are: the object's matrix over the mesh's own.
        pick.mesh.setModelMatrix(Render::multiply(r->item.matrix, source->modelMatrix()));
        std::copy(r->item.box, r->item.box + 6, pick.mesh.bounds);
        pick.mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        out.push_back(&pick.mesh);
    }
}

} // namespace MapObject
