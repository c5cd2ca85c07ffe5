#include "MapObject/VectorLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CurrentLODService.h"
#include "Foundation/AABB3.h"
#include "Foundation/Camera.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "MapObject/VectorGenerators.h"
#include "Render/ContextTypes.h"
#include "Render/MeshResource.h"
#include "Resource/Texture.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace MapObject {

namespace {

const char* const kVectorLayerOwner = "VectorLayer";
const char* const kNeedSelector = "id or name must be defined for this function";

// The render reasons an entity's mesh draws in. Picks go through the pick
// twin, never the blended mesh.
uint32_t drawPassesOf(const MapObject::VectorEntity& e)
{
    namespace RenderReason = Render::RenderReason;
    uint32_t mask = Tarv::IRender::Renderable::kDefaultReasons & ~static_cast<uint32_t>(RenderReason::SELECTION);
    if (e.overlay)
        mask = RenderReason::OVERLAY;
    if (e.glow)
        mask |= RenderReason::GLOW;
    return mask;
}

bool isEmptyReply(const Json::Value& v)
{
    return v.isNull() || ((v.isArray() || v.isObject()) && v.empty());
}

void error(const char* source, const char* text)
{
    Tarv::printMessage(Tarv::LogError, source, "%s", text);
}

// The commands that answer true (or false) whether or not an entity matched
// say so in the reply and the log when none did.
void warnNoVectorEntity(Json::Value& result, const char* command, bool hasId, int64_t id, bool hasName,
                        const std::string& name, const char* consequence)
{
    std::string selector;
    if (hasId)
        selector = "id " + std::to_string(id);
    if (hasName)
        selector += (selector.empty() ? "name '" : " and name '") + name + "'";
    Tarv::reportError(result, Tarv::LogWarning, "%s: no entity of the layer has %s; %s.", command, selector.c_str(),
                      consequence);
}

double haversine(const Vec3& a, const Vec3& b)
{
    constexpr double rad = 0.017453292519943295;
    const double p1 = a.y * rad, p2 = b.y * rad;
    const double dp = (b.y - a.y) * rad, dl = (b.x - a.x) * rad;
    const double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h)) * 6371000.0;
}

Foundation::AABB3<double> boxOf(const double b[6])
{
    return {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
}

} // namespace

// ------------------------------------------------------------------ group ---

VectorGroup::VectorGroup()
{
    resetBounds();
}

void VectorGroup::resetBounds()
{
    const double big = std::numeric_limits<double>::max();
    bounds[0] = bounds[1] = bounds[2] = big;
    bounds[3] = bounds[4] = bounds[5] = -big;
}

// ------------------------------------------------------------- height job ---

VectorHeightJob::VectorHeightJob(HeightWork work, const VectorLayer* layer) : work_(std::move(work)), layer_(layer) {}

int VectorHeightJob::run(void*)
{
    layer_->sampleHeights(work_, &stop_);
    finished_.store(true, std::memory_order_release);
    return 0;
}

// ------------------------------------------------------------------ layer ---

VectorLayer::VectorLayer(int32_t id) : IBaseLayer(id), mThreadPool(std::make_unique<Threading::ThreadPool>(1))
{
    mThreadPool->start();
}

VectorLayer::~VectorLayer()
{
    if (mThreadPool)
        mThreadPool->stop();
    mJobs.clear();
}

Tarv::IBaseLayer* VectorLayer::create(int32_t id)
{
    return new VectorLayer(id);
}

bool VectorLayer::initialize()
{
    mLodService = mComposite ? Compositing::findCurrentLODService(this, mComposite->layers) : nullptr;
    return true;
}

void VectorLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    if (layer && dynamic_cast<Services::ICurrentLODService*>(layer) == mLodService)
        mLodService = nullptr;
}

int32_t VectorLayer::compositeId() const
{
    return mComposite ? mComposite->getId() : -1;
}

void VectorLayer::globalToProjected(const double in[3], double out[3]) const
{
    if (mComposite)
        mComposite->globalToProjected(in, out);
    else
        std::copy(in, in + 3, out);
}

void VectorLayer::projectedToGlobal(const double in[3], double out[3]) const
{
    if (mComposite)
        mComposite->projectedToGlobal(in, out);
    else
        std::copy(in, in + 3, out);
}

Vec3 VectorLayer::upVector(const Vec3& at) const
{
    if (mComposite && mComposite->isGeocentric() && at.length() > 0)
        return at.normalized();
    return {0, 0, 1};
}

bool VectorLayer::hasHeightServices() const
{
    return mComposite && Compositing::HeightSamplingRegistry::of(*mComposite).hasServices();
}

bool VectorLayer::groundHeightAt(const Vec3& raw, double& height)
{
    if (!mComposite)
        return false;
    double in[3] = {raw.x, raw.y, raw.z}, at[3], position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
    globalToProjected(in, at);
    Services::HeightSampleResult r;
    r.position = position;
    r.normal = normal;
    if (!Compositing::HeightSamplingRegistry::of(*mComposite)
             .sampleHeight(at, r, Services::IHeightSamplingService::Terrain, true))
        return false;
    double global[3];
    projectedToGlobal(position, global);
    height = global[2];
    return true;
}

bool VectorLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    const auto it = mVectorCommands.find(name);
    if (it == mVectorCommands.end())
        return IBaseLayer::executeCommand(name, params, replies);
    Json::Value local;
    const bool ok = (this->*(it->second))(params, local);
    if (!isEmptyReply(local)) {
        if (!replies.isArray())
            replies = Json::Value(Json::arrayValue);
        replies.append(local);
    }
    return ok;
}

void VectorLayer::registerCommands()
{
    if (mComposite)
        attach(&Compositing::HeightSamplingRegistry::of(*mComposite));
    mVectorCommands["removeObject"] = &VectorLayer::removeObject;
    mVectorCommands["addObject"] = &VectorLayer::addObject;
    mVectorCommands["setObjectParameters"] = &VectorLayer::setObjectParameters;
    mVectorCommands["addPoints"] = &VectorLayer::addPoints;
    mVectorCommands["clearPoints"] = &VectorLayer::clearPoints;
    mVectorCommands["getObjectPoints"] = &VectorLayer::getObjectPoints;
    mVectorCommands["setGroupParameters"] = &VectorLayer::setGroupParameters;
    mVectorCommands["getMeasurement"] = &VectorLayer::getMeasurement;
    mVectorCommands["configure"] = &VectorLayer::configure;
}

VectorGroup& VectorLayer::findOrCreateGroup(const std::string& name, int32_t id)
{
    for (const std::unique_ptr<VectorGroup>& g : mGroups)
        if (g->name == name)
            return *g;
    mGroups.push_back(std::make_unique<VectorGroup>());
    VectorGroup& g = *mGroups.back();
    g.name = name;
    g.id = id;
    return g;
}

VectorLayer::Selector VectorLayer::readSelector(const Json::Value& params)
{
    Selector s;
    if (!params.isObject())
        return s;
    const Json::Value* id = Tarv::findMember(params, "id");
    if (id && id->isNumeric() && id->isConvertibleTo(Json::intValue)) {
        s.hasId = true;
        s.id = id->asInt64();
    } else if (id && id->isNumeric()) {
        s.hasId = true;
        s.id = static_cast<int64_t>(id->asDouble());
    }
    const Json::Value* name = Tarv::findMember(params, "name");
    if (name && name->isString()) {
        s.hasName = true;
        s.name = name->asString();
    }
    return s;
}

bool VectorLayer::readPoints(const Json::Value& points, std::vector<Vec3>& raw, std::vector<Vec3>& world) const
{
    for (const Json::Value& p : points) {
        Vec3 r;
        if (p.isObject()) {
            const Json::Value* x = Tarv::findMember(p, "x");
            const Json::Value* y = Tarv::findMember(p, "y");
            const Json::Value* z = Tarv::findMember(p, "z");
            r.x = x && x->isNumeric() ? x->asDouble() : 0;
            r.y = y && y->isNumeric() ? y->asDouble() : 0;
            r.z = z && z->isNumeric() ? z->asDouble() : 0;
        }
        raw.push_back(r);
        double in[3] = {r.x, r.y, r.z}, out[3];
        globalToProjected(in, out);
        world.push_back({out[0], out[1], out[2]});
    }
    return true;
}

bool VectorLayer::addObject(const Json::Value& params, Json::Value& result)
{
    const char* source = "MapObject::VectorLayer::addObject()";
    const Json::Value* idValue = Tarv::findMember(params, "id");
    if (!idValue || !idValue->isConvertibleTo(Json::intValue) || idValue->isBool() || idValue->isString() ||
        (idValue->isDouble() && std::floor(idValue->asDouble()) != idValue->asDouble())) {
        error(source, "\tid' must be an integer.");
        return false;
    }
    const int32_t id = idValue->asInt();
    std::string groupName = "default";
    if (const Json::Value* g = Tarv::findMember(params, "group"))
        if (g->isString())
            groupName = g->asString();
    VectorGroup& group = findOrCreateGroup(groupName, 0);

    if (const Json::Value* blob = Tarv::findMember(params, "blob"))
        if (blob->isString()) {
            auto description = std::make_shared<VectorEntity>(compositeId());
            description->name = groupName;
            description->innerColor = {{0, 0.8f, 0.2f, 0.8f}};
            description->outerColor = {{0, 0, 0, 1}};
            description->closed = false;
            description->innerSize = 8.0f;
            description->outerSize = 0.0f;
            description->fixedScale = description->depthTest = description->sampleHeight = true;
            description->dynamic = false;
            description->parse(params, result, nullptr);
            bool visible = true;
            if (const Json::Value* v = Tarv::findMember(params, "visible"))
                if (v->isBool())
                    visible = v->asBool();
            return requestBlob(blob->asString(), "", id, description, visible);
        }

    const Json::Value* typeValue = Tarv::findMember(params, "type");
    if (!typeValue || !typeValue->isString()) {
        error(source, "'type' not defined or not a string.");
        return false;
    }
    const int32_t type = VectorEntity::typeFromName(typeValue->asString());
    if (type == VectorEntity::None) {
        error(source, "'type' is invalid.");
        return false;
    }
    std::string name = "no-name";
    if (const Json::Value* n = Tarv::findMember(params, "name")) {
        if (!n->isString()) {
            error(source, "'name' must be a string.");
            return false;
        }
        name = n->asString();
    }

    std::shared_ptr<VectorEntity> entity;
    for (const std::shared_ptr<VectorEntity>& e : group.entities)
        if (e->id == id) {
            entity = e;
            break;
        }
    if (entity && entity->heightJobRunning) {
        // The worker owns its points until the job ends; the host may send the change again.
        Tarv::printMessage(Tarv::LogWarning, source, "Entity %d is being placed on the ground; try again.", id);
        return false;
    }
    if (!entity) {
        entity = std::make_shared<VectorEntity>(compositeId());
        entity->innerColor = {{0, 0, 0, 1}};
        entity->outerColor = {{0, 0, 0, 1}};
        entity->closed = false;
        entity->innerSize = entity->outerSize = 1.0f;
        entity->fixedScale = type == VectorEntity::Circles;
        entity->depthTest = true;
        entity->type = type;
        entity->id = id;
        entity->name = name;
        group.entities.push_back(entity);
    }
    entity->parse(params, result, entity.get());
    if (!hasHeightServices())
        entity->sampleHeight = false;
    entity->heightsPending = entity->sampleHeight ? 1 : 0;
    ++entity->pointsVersion;
    entity->footprintTexture.reset();
    entity->rawPoints.clear();
    entity->rawCopy.clear();
    entity->worldPoints.clear();
    entity->pointHeights.clear();
    entity->sampleLevels.clear();
    entity->triangleIndices.clear();
    entity->localPoints.clear();
    if (const Json::Value* points = Tarv::findMember(params, "points"))
        if (points->isArray()) {
            readPoints(*points, entity->rawPoints, entity->worldPoints);
            entity->rawCopy = entity->rawPoints;
        }
    if (const Json::Value* holes = Tarv::findMember(params, "holes"))
        if (holes->isArray()) {
            entity->holes.clear();
            for (const Json::Value& hole : *holes) {
                if (!hole.isArray())
                    continue;
                std::vector<Vec3> raw, world;
                readPoints(hole, raw, world);
                entity->holes.push_back(raw);
            }
        }
    if (!entity->worldPoints.empty()) {
        entity->updateOrigin();
        entity->updateLocalPoints();
        // Bounds that contain the points, so that the first render finds it in view.
        entity->updateBounds();
    }
    entity->lodDependent = type == VectorEntity::Circles ? 0 : 1;
    entity->needsRebuild = 1;
    entity->removed = 0;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool VectorLayer::addPoints(const Json::Value& params, Json::Value& result)
{
    const char* source = "MapObject::VectorLayer::addPoints()";
    const Selector sel = readSelector(params);
    if (!sel.given()) {
        error(source, kNeedSelector);
        return false;
    }
    const Json::Value* points = Tarv::findMember(params, "points");
    if (!points || !points->isArray()) {
        error(source, "'points' must be an array.");
        return false;
    }
    if (const VectorEntity* busy = busyMatch(sel)) {
        // The job's result would be dropped with the new points; the host may send them again.
        Tarv::printMessage(Tarv::LogWarning, source, "Entity %lld is being placed on the ground; try again.",
                           static_cast<long long>(busy->id));
        return false;
    }
    std::vector<Vec3> raw, world;
    readPoints(*points, raw, world);
    bool matched = false;
    for (const auto& g : mGroups)
        for (const auto& e : g->entities) {
            if (!sel.matches(e->id, e->name))
                continue;
            matched = true;
            ++e->pointsVersion;
            e->footprintTexture.reset();
            e->worldPoints.insert(e->worldPoints.end(), world.begin(), world.end());
            e->rawPoints.insert(e->rawPoints.end(), raw.begin(), raw.end());
            e->rawCopy.insert(e->rawCopy.end(), raw.begin(), raw.end());
            if (!e->worldPoints.empty())
                e->updateOrigin();
            e->updateLocalPoints();
            e->updateBounds();
            e->triangleIndices.clear();
            if (e->sampleHeight)
                e->heightsPending = 1;
            e->pointIndex.clear();
        }
    if (!matched)
        warnNoVectorEntity(result, "addPoints", sel.hasId, sel.id, sel.hasName, sel.name, "the points were not added");
    if (mComposite)
        mComposite->markDirty();
    return true;
}

const VectorEntity* VectorLayer::busyMatch(const Selector& sel) const
{
    for (const auto& g : mGroups)
        for (const auto& e : g->entities)
            if (sel.matches(e->id, e->name) && e->heightJobRunning)
                return e.get();
    return nullptr;
}

bool VectorLayer::clearPoints(const Json::Value& params, Json::Value& result)
{
    const char* source = "MapObject::VectorLayer::clearPoints()";
    const Selector sel = readSelector(params);
    if (!sel.given()) {
        error(source, kNeedSelector);
        return false;
    }
    if (const VectorEntity* busy = busyMatch(sel)) {
        Tarv::printMessage(Tarv::LogWarning, source, "Entity %lld is being placed on the ground; try again.",
                           static_cast<long long>(busy->id));
        return false;
    }
    bool matched = false;
    for (const auto& g : mGroups)
        for (const auto& e : g->entities) {
            if (!sel.matches(e->id, e->name))
                continue;
            matched = true;
            ++e->pointsVersion;
            e->footprintTexture.reset();
            e->localPoints.clear();
            e->worldPoints.clear();
            e->rawPoints.clear();
            e->rawCopy.clear();
            e->holes.clear();
            e->triangleIndices.clear();
            e->sampleLevels.clear();
            e->pointHeights.clear();
            e->resetBounds();
            e->needsRebuild = 1;
            e->pointIndex.clear();
        }
    if (!matched)
        warnNoVectorEntity(result, "clearPoints", sel.hasId, sel.id, sel.hasName, sel.name, "no points were cleared");
    return true;
}

bool VectorLayer::getObjectPoints(const Json::Value& params, Json::Value& result)
{
    const Selector sel = readSelector(params);
    if (!sel.given()) {
        error("MapObject::VectorLayer::getObjectPoints()", kNeedSelector);
        return false;
    }
    for (const auto& g : mGroups)
        for (const auto& e : g->entities)
            if (sel.matches(e->id, e->name)) {
                Json::Value points(Json::arrayValue);
                for (const Vec3& p : e->worldPoints) {
                    Json::Value v(Json::objectValue);
                    v["x"] = p.x;
                    v["y"] = p.y;
                    v["z"] = p.z;
                    points.append(v);
                }
                result = Json::Value(Json::arrayValue);
                result.append(points);
                return true;
            }
    return false;
}

bool VectorLayer::getMeasurement(const Json::Value& params, Json::Value& result)
{
    const Selector sel = readSelector(params);
    if (!sel.given()) {
        error("MapObject::VectorLayer::getMeasurement()", kNeedSelector);
        return false;
    }
    for (const auto& g : mGroups)
        for (const auto& e : g->entities)
            if (sel.matches(e->id, e->name)) {
                double length = 0;
                const std::vector<Vec3>& p = e->rawPoints;
                for (size_t i = 1; i < p.size(); ++i)
                    length += haversine(p[i - 1], p[i]);
                if (e->closed && p.size() >= 2)
                    length += haversine(p.back(), p.front());
                result = Json::Value(Json::objectValue);
                result["length"] = length;
                return true;
            }
    return false;
}

bool VectorLayer::removeObject(const Json::Value& params, Json::Value& result)
{
    if (params.isArray())
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The Vector layer command syntax 'removeObject: [ .. ]' is deprecated ( but still working ) "
                           "as of 2020.03. Please put the objects in the new member array called 'objects' instead.");
    std::vector<Selector> selectors;
    const Json::Value* list = params.isArray() ? &params : Tarv::findMember(params, "objects");
    if (list && list->isArray()) {
        for (const Json::Value& o : *list)
            selectors.push_back(readSelector(o));
    } else {
        selectors.push_back(readSelector(params));
    }
    selectors.erase(std::remove_if(selectors.begin(), selectors.end(), [](const Selector& s) { return !s.given(); }),
                    selectors.end());
    if (selectors.empty()) {
        error("MapObject::VectorLayer::removeObject()", kNeedSelector);
        return false;
    }
    std::vector<bool> matched(selectors.size(), false);
    for (const auto& g : mGroups)
        for (const auto& e : g->entities)
            for (size_t i = 0; i < selectors.size(); ++i)
                if (selectors[i].matches(e->id, e->name)) {
                    e->removed = 1;
                    matched[i] = true;
                }
    for (size_t i = 0; i < selectors.size(); ++i)
        if (!matched[i])
            warnNoVectorEntity(result, "removeObject", selectors[i].hasId, selectors[i].id, selectors[i].hasName,
                               selectors[i].name, "nothing was removed for it");
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool VectorLayer::setObjectParameters(const Json::Value& params, Json::Value& result)
{
    const char* source = "MapObject::VectorLayer::setObjectParameters()";
    if (params.isArray())
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The Vector layer command syntax 'setObjectParameters: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the parameters in the new member array called "
                           "'parameters' instead.");
    const Json::Value* list = params.isArray() ? &params : Tarv::findMember(params, "parameters");
    if (list && list->isArray()) {
        bool any = false;
        for (const Json::Value& element : *list)
            any = setObjectParameters(element, result) || any;
        return any;
    }
    const Selector sel = readSelector(params);
    if (!sel.given()) {
        error(source, kNeedSelector);
        return false;
    }
    const Json::Value* lat = Tarv::findMember(params, "latitude");
    const Json::Value* lon = Tarv::findMember(params, "longitude");
    const Json::Value* height = Tarv::findMember(params, "height");
    const bool move = (lat && lat->isNumeric()) || (lon && lon->isNumeric());
    int32_t time = 0;
    if (const Json::Value* t = Tarv::findMember(params, "time"))
        if (t->isConvertibleTo(Json::intValue) && t->isNumeric())
            time = std::max(0, t->asInt());  // a negative time moves at once
    bool any = false;
    const bool services = hasHeightServices();
    for (const auto& g : mGroups)
        for (const auto& e : g->entities) {
            if (!sel.matches(e->id, e->name))
                continue;
            e->parse(params, result, e.get());
            e->needsRebuild = 1;
            if (!services)
                e->sampleHeight = false;
            if (move) {
                if (height && height->isNumeric())
                    e->heightOffset = height->asDouble();
                const double h = height && height->isNumeric() ? height->asDouble() : 0;
                const Vec3 rawTarget{lon && lon->isNumeric() ? lon->asDouble() : 0,
                                     lat && lat->isNumeric() ? lat->asDouble() : 0, h + e->groundHeight};
                double in[3] = {rawTarget.x, rawTarget.y, rawTarget.z}, out[3];
                globalToProjected(in, out);
                const Vec3 worldTarget{out[0], out[1], out[2]};
                Animation::Manager& manager = Animation::Manager::instance();
                manager.cancelTarget(&e->rawOrigin);
                manager.cancelTarget(&e->origin);
                manager.add(time, Animation::SinInterpolator<Vec3>::create(e->ownerId, e->origin, worldTarget, e->origin),
                            e->positionGroup);
                manager.add(time,
                            Animation::SinInterpolator<Vec3>::create(e->ownerId, e->rawOrigin, rawTarget, e->rawOrigin),
                            e->positionGroup);
            }
            if (mComposite)
                mComposite->markDirty();
            any = true;
        }
    if (!any)
        warnNoVectorEntity(result, "setObjectParameters", sel.hasId, sel.id, sel.hasName, sel.name, "nothing changed");
    return any;
}

bool VectorLayer::setGroupParameter(const Json::Value& params, Json::Value& result)
{
    const Selector sel = readSelector(params);
    if (!sel.given()) {
        error("MapObject::VectorLayer::setGroupParameter()", kNeedSelector);
        return false;
    }
    bool any = false;
    for (const auto& g : mGroups) {
        if (!sel.matches(g->id, g->name))
            continue;
        json_Bool_Opt(result, params, kVectorLayerOwner, "setGroupParameter", "visible", g->visible);
        json_Bool_Opt(result, params, kVectorLayerOwner, "setGroupParameter", "is-water", g->isWater);
        if (mComposite)
            mComposite->markDirty();
        any = true;
    }
    return any;
}

bool VectorLayer::setGroupParameters(const Json::Value& params, Json::Value& result)
{
    if (params.isArray())
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The Vector layer command syntax 'setGroupParameters: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the new groups in the new member array called "
                           "'groups' instead.");
    const Json::Value* list = params.isArray() ? &params : Tarv::findMember(params, "groups");
    if (!list || !list->isArray()) {
        const bool ok = setGroupParameter(params, result);
        if (mComposite)
            mComposite->markDirty();
        return ok;
    }
    for (const Json::Value& element : *list) {
        Json::Value local;
        setGroupParameter(element, local);
        if (!isEmptyReply(local)) {
            if (!result.isArray())
                result = Json::Value(Json::arrayValue);
            result.append(local);
        }
    }
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool VectorLayer::configure(const Json::Value& params, Json::Value& result)
{
    std::string cubeTemplate;
    json_String_Opt(result, params, kVectorLayerOwner, "configure", "water-cubemap-template", cubeTemplate);
    if (!cubeTemplate.empty())
        mWaterCubeMap = Render::TextureCubeMapResource::create(compositeId(), cubeTemplate);
    uint64_t speed = static_cast<uint64_t>(mWaterAnimationSpeed);
    json_UInt64_Opt(result, params, kVectorLayerOwner, "configure", "water-animation-speed", speed);
    mWaterAnimationSpeed = static_cast<int64_t>(std::min<uint64_t>(speed, INT64_MAX));
    uint64_t delta = 1;
    json_UInt64_Opt(result, params, kVectorLayerOwner, "configure", "water-animation-delta", delta);
    if (delta > speed)
        delta = speed;
    const Json::Value* maps = Tarv::findMember(params, "water-normalmaps");
    if (!maps || !maps->isArray())
        return false;
    for (auto& map : mWaterNormalMaps)
        map.reset();
    mWaterNormalMapCount = 0;
    for (const Json::Value& element : *maps) {
        if (mWaterNormalMapCount >= 16)
            break;
        if (!element.isString())
            continue;
        mWaterNormalMaps[mWaterNormalMapCount++] =
            std::make_shared<Render::TextureResource>(compositeId(), element.asString(), 72);
    }
    mUpdateInterval = static_cast<int64_t>(std::min<uint64_t>(delta, INT64_MAX));
    mLastUpdate = mUpdateInterval;
    return true;
}

// ------------------------------------------------------------------ water ---

VectorLayer::WaterState VectorLayer::advanceWater()
{
    WaterState water;
    if (mWaterAnimationSpeed >= 1) {
        if (mComposite)
            mWaterAnimationTime += std::max<int64_t>(0, mComposite->frameDelta);
        water.fraction = static_cast<float>(mWaterAnimationTime % mWaterAnimationSpeed) /
                         static_cast<float>(mWaterAnimationSpeed);
        if (mWaterNormalMapCount > 0)
            mWaterFrame = static_cast<int32_t>((mWaterAnimationTime / mWaterAnimationSpeed) % mWaterNormalMapCount);
    }
    if (mWaterNormalMapCount <= 0 || !mWaterCubeMap || !mWaterCubeMap->data)
        return water;
    const auto& current = mWaterNormalMaps[mWaterFrame % mWaterNormalMapCount];
    const auto& next = mWaterNormalMaps[(mWaterFrame + 1) % mWaterNormalMapCount];
    if (!current || !current->data || !next || !next->data)
        return water;
    water.current = current->data->textureId;
    water.next = next->data->textureId;
    water.cube = mWaterCubeMap->data->textureId;
    water.ready = water.current != 0 && water.next != 0 && water.cube != 0;
    return water;
}

void VectorLayer::applyWaterMaterial(Render::MeshResourceData& mesh, const VectorEntity& entity, bool isWater,
                                     const WaterState& water) const
{
    const auto& footprint = entity.footprintTexture;
    if (!water.ready || !footprint || !footprint->data || footprint->data->textureId == 0)
        return;
    for (Render::MeshBatch& batch : mesh.batches) {
        if (isWater) {
            batch.material.shaderType = Render::ShaderTypeName::water;
            batch.diffuseTexture = water.current;
            batch.secondTexture = water.cube;
            batch.layerTextures[0] = water.next;
            batch.layerTextures[1] = footprint->data->textureId;
            batch.layerOpacity[0] = water.fraction;
            batch.layerCount = 1;
        } else {
            batch.material.shaderType = nullptr;
        }
    }
    mesh.resetShaderChoice();
}

// ---------------------------------------------------------------- heights ---

void VectorLayer::queueHeightJob(const std::shared_ptr<VectorEntity>& entity, const std::vector<uint32_t>& indices,
                                 int32_t mode)
{
    entity->heightJobRunning = 1;
    HeightWork work = copyForHeights(*entity, mode, indices);
    if (mComposite)
        work.registry = &Compositing::HeightSamplingRegistry::of(*mComposite);
    auto job = std::make_shared<VectorHeightJob>(std::move(work), this);
    mJobs.push_back({entity, job});
    mThreadPool->submit(job);
}

size_t VectorLayer::collectHeightJobs()
{
    size_t running = 0;
    for (auto it = mJobs.begin(); it != mJobs.end();) {
        if (!it->job->finished()) {
            ++running;
            ++it;
            continue;
        }
        VectorEntity& e = *it->entity;
        const HeightWork& work = it->job->work();
        e.heightJobRunning = 0;
        const bool applied = !e.removed && applyHeights(e, work);
        // A tile pass whose sampling failed looks at the tile again.
        if (work.mode == 1 && !(applied && work.ok))
            mProcessedTiles.erase(e.tileKey);
        if (applied && mComposite)
            mComposite->markDirty();
        // The entity's last reference may go here, on the API thread.
        it = mJobs.erase(it);
    }
    return running;
}

size_t VectorLayer::runningHeightJobs() const
{
    return static_cast<size_t>(
        std::count_if(mJobs.begin(), mJobs.end(), [](const RunningJob& r) { return !r.job->finished(); }));
}

HeightWork VectorLayer::copyForHeights(const VectorEntity& e, int32_t mode, std::vector<uint32_t> indices)
{
    HeightWork w;
    w.mode = mode;
    w.indices = std::move(indices);
    w.worldPoints = e.worldPoints;
    const size_t n = w.worldPoints.size();
    w.sampleLevels = e.sampleLevels;
    w.sampleLevels.resize(n, 0);
    w.pointHeights = e.pointHeights;
    w.pointHeights.resize(n, 0);
    const std::vector<Vec3>& source = e.rawCopy.empty() ? e.rawPoints : e.rawCopy;
    w.rawHeights.resize(n, 0);
    for (size_t i = 0; i < n && i < source.size(); ++i)
        w.rawHeights[i] = source[i].z;
    w.heightOffset = e.heightOffset;
    w.depthTest = e.depthTest;
    w.storeGroundHeights = e.triangleIndices.empty();
    w.pointsVersion = e.pointsVersion;
    return w;
}

void VectorLayer::sampleHeights(HeightWork& w, const std::atomic<bool>* stop) const
{
    w.ok = false;
    if (!mComposite)
        return;
    Compositing::HeightSamplingRegistry& registry =
        w.registry ? *w.registry : Compositing::HeightSamplingRegistry::of(*mComposite);
    bool ok = !w.worldPoints.empty();
    auto samplePoint = [&](size_t i) {
        Vec3& p = w.worldPoints[i];
        double at[3] = {p.x, p.y, p.z}, position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
        Services::HeightSampleResult r;
        r.position = position;
        r.normal = normal;
        if (!registry.sampleHeight(at, r, Services::IHeightSamplingService::Terrain, true) || r.level <= 6)
            return false;
        if (w.mode == 1) {
            p = {position[0], position[1], position[2]};
            if (w.storeGroundHeights) {
                double global[3];
                projectedToGlobal(position, global);
                w.pointHeights[i] = global[2];
            }
            p = p + upVector(p) * (w.heightOffset + (w.depthTest ? 1.5 : 0.0));
        } else {
            double global[3];
            projectedToGlobal(position, global);
            global[2] += w.heightOffset + w.rawHeights[i];
            w.pointHeights[i] = global[2];
            double back[3];
            globalToProjected(global, back);
            p = {back[0], back[1], back[2]};
            if (w.depthTest && p.length() > 0 && mComposite->isGeocentric())
                p = p + p.normalized() * 1.5;
        }
        w.sampleLevels[i] = static_cast<uint32_t>(r.level);
        return true;
    };
    if (w.mode == 1) {
        for (uint32_t i : w.indices) {
            if (!ok || (stop && stop->load()))
                break;
            if (i >= w.worldPoints.size() || w.sampleLevels[i] != 0)
                continue;
            ok = samplePoint(i);
        }
    } else {
        for (size_t i = 0; i < w.worldPoints.size() && ok; ++i) {
            if (stop && stop->load())
                break;
            if (w.sampleLevels[i] == 0)
                ok = samplePoint(i);
        }
    }
    w.ok = ok;
}

bool VectorLayer::applyHeights(VectorEntity& entity, const HeightWork& w)
{
    if (w.pointsVersion != entity.pointsVersion || w.worldPoints.size() != entity.worldPoints.size())
        return false;
    entity.worldPoints = w.worldPoints;
    entity.sampleLevels = w.sampleLevels;
    entity.pointHeights = w.pointHeights;
    if (w.ok) {
        double first[3] = {entity.worldPoints[0].x, entity.worldPoints[0].y, entity.worldPoints[0].z}, global[3];
        projectedToGlobal(first, global);
        global[2] = 0;
        double ground[3];
        globalToProjected(global, ground);
        entity.groundHeight =
            (entity.worldPoints[0] - Vec3{ground[0], ground[1], ground[2]}).length() - entity.heightOffset;
        if (w.mode == 0 && entity.worldPoints.size() == 1)
            entity.origin = entity.worldPoints[0];
        entity.updateLocalPoints();
    }
    if (w.mode == 1)
        entity.needsRebuild = w.ok ? 1 : 0;
    entity.heightsPending = w.ok ? 0 : 1;
    return true;
}

void VectorLayer::sampleAllHeights(VectorEntity& entity, const std::atomic<bool>* stop)
{
    if (!mComposite)
        return;
    HeightWork work = copyForHeights(entity, 0, {});
    sampleHeights(work, stop);
    applyHeights(entity, work);
}

void VectorLayer::sampleListedHeights(const std::vector<uint32_t>& indices, VectorEntity& entity,
                                      const std::atomic<bool>* stop)
{
    if (!mComposite)
        return;
    HeightWork work = copyForHeights(entity, 1, indices);
    sampleHeights(work, stop);
    applyHeights(entity, work);
}

// ------------------------------------------------------------------ blobs ---

bool VectorLayer::requestBlob(const std::string& address, const std::string& postfix, int32_t id,
                              const std::shared_ptr<VectorEntity>& description, bool visible)
{
    std::shared_ptr<ObjectBinaryBlob> blob = ObjectBinaryBlob::createAndRequest(
        address, compositeId(), address, postfix, id, 0, std::numeric_limits<double>::max(), false);
    blob->visible = visible;
    std::lock_guard<std::mutex> hold(mPendingLock);
    mPendingBlobs.emplace(blob, description);
    return true;
}

size_t VectorLayer::pendingBlobCount()
{
    std::lock_guard<std::mutex> hold(mPendingLock);
    return mPendingBlobs.size();
}

void VectorLayer::pollPendingBlobs()
{
    std::lock_guard<std::mutex> hold(mPendingLock);
    for (auto it = mPendingBlobs.begin(); it != mPendingBlobs.end();) {
        const int32_t state = it->first->getState();
        if (state != Resource::Handler::Active && state != Resource::Handler::Failed) {
            ++it;
            continue;
        }
        if (state == Resource::Handler::Active)
            importBlob(*it->first, *it->second);
        if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
            manager->cancel(it->first);
        it = mPendingBlobs.erase(it);
    }
}

void VectorLayer::importBlob(const ObjectBinaryBlob& blob, const VectorEntity& description)
{
    VectorGroup& group = findOrCreateGroup(description.name, blob.defaultGroupId);
    group.resetBounds();
    group.entities.reserve(group.entities.size() + blob.lines.size() + blob.polygons.size());
    group.id = blob.defaultGroupId;
    group.visible = blob.visible;
    const bool indexed = hasHeightServices();
    auto widen = [&group](const double b[6]) {
        for (int a = 0; a < 3; ++a) {
            group.bounds[a] = std::min(group.bounds[a], b[a]);
            group.bounds[3 + a] = std::max(group.bounds[3 + a], b[3 + a]);
        }
    };
    auto addPoint = [this](VectorEntity& e, const Vec3& raw, bool index, uint32_t i) {
        e.rawPoints.push_back(raw);
        double in[3] = {raw.x, raw.y, raw.z}, out[3];
        globalToProjected(in, out);
        e.worldPoints.push_back({out[0], out[1], out[2]});
        for (int a = 0; a < 3; ++a) {
            e.bounds[a] = std::min(e.bounds[a], out[a]);
            e.bounds[3 + a] = std::max(e.bounds[3 + a], out[a]);
        }
        if (index)
            e.pointIndex.insert(in, i);
    };
    auto finish = [&](const std::shared_ptr<VectorEntity>& e, bool index) {
        if (!e->worldPoints.empty()) {
            e->updateOrigin();
            e->updateLocalPoints();
            widen(e->bounds);
        }
        if (index && !e->pointIndex.isBuilt())
            e->pointIndex.build();
        e->lodDependent = 1;
        group.entities.push_back(e);
    };
    for (const ObjectBlobLine& line : blob.lines) {
        auto e = std::make_shared<VectorEntity>(compositeId());
        if (indexed) {
            e->pointIndex.clear();
            e->pointIndex.setDimensions(2);
        }
        e->copyStyle(description);
        e->type = VectorEntity::Lines;
        e->id = line.id;
        e->name = line.name;
        e->resetBounds();
        e->sampleLevels.assign(line.points.size(), 0);
        e->pointHeights.assign(line.points.size(), 0);
        uint32_t i = 0;
        for (const ObjectBlobPoint& p : line.points)
            addPoint(*e, {p.longitude, p.latitude, p.height}, indexed, i++);
        finish(e, indexed);
    }
    for (const ObjectBlobPolygon& poly : blob.polygons) {
        auto e = std::make_shared<VectorEntity>(compositeId());
        const bool index = indexed && !poly.indices.empty();
        if (index) {
            e->pointIndex.clear();
            e->pointIndex.setDimensions(2);
        }
        e->copyStyle(description);
        e->type = VectorEntity::Poly;
        e->fixedScale = true;
        e->id = poly.id;
        e->name = poly.name;
        e->resetBounds();
        e->sampleLevels.assign(poly.points.size(), 0);
        e->pointHeights.assign(poly.points.size(), 0);
        uint32_t i = 0;
        for (const auto& p : poly.points)
            addPoint(*e, {p.first, p.second, 0}, index, i++);
        e->triangleIndices = poly.indices;
        finish(e, index);
    }
    mProcessedTiles.clear();
}

// ----------------------------------------------------------------- frames ---

void VectorLayer::update(const Tarv::LayerUpdateArgs& args)
{
    collectHeightJobs();
    pollPendingBlobs();
    if (!args.camera.isOrthographic())
        resampleUnderTerrainTiles(args.camera);
}

void VectorLayer::resampleUnderTerrainTiles(const Foundation::Camera& camera)
{
    if (!mComposite)
        return;
    std::vector<Compositing::Composite::TerrainTile> tiles;
    mComposite->terrainTilesInView(tiles);
    std::set<uint64_t> seen;
    int32_t jobs = 0;
    constexpr double kHalf = 20037508.342789244, kWorld = 40075016.68557849;
    constexpr double kDegrees = 8.983152841195214e-6;
    for (const Compositing::Composite::TerrainTile& tile : tiles) {
        if (tile.level < 12 || tile.level > 63)
            continue;
        const uint64_t key = (uint64_t(uint32_t(tile.level)) << 56) | (uint64_t(uint32_t(tile.y) & 0xFFFFFFFu) << 28) |
                             (uint64_t(uint32_t(tile.x) & 0xFFFFFFFu));
        if (mProcessedTiles.count(key)) {
            seen.insert(key);
            continue;
        }
        if (jobs >= 4)
            continue;
        const double size = kWorld / std::ldexp(1.0, tile.level);
        auto degreesX = [&](double m) { return std::clamp(m, -kHalf, kHalf) * kDegrees; };
        auto degreesY = [&](double m) {
            return (2 * std::atan(std::exp(std::clamp(m, -kHalf, kHalf) * kDegrees * 0.017453292519943295)) -
                    1.5707963267948966) *
                   57.29577951308232;
        };
        const double west = degreesX(tile.x * size - kHalf), east = degreesX((tile.x + 1) * size - kHalf);
        const double south = degreesY(kHalf - (tile.y + 1) * size), north = degreesY(kHalf - tile.y * size);
        const double box[6] = {std::min(west, east), std::min(south, north), -10,
                               std::max(west, east), std::max(south, north), 10};
        bool complete = true;
        for (const std::unique_ptr<VectorGroup>& group : mGroups) {
            if (!complete)
                break;
            const double* g = group->bounds;
            if (!group->visible ||
                !camera.frustum.intersectsBox(Foundation::AABB3<double>({g[0], g[1], g[2]}, {g[3], g[4], g[5]})))
                continue;
            for (const std::shared_ptr<VectorEntity>& entity : group->entities) {
                const auto& index = entity->pointIndex;
                if (!index.isBuilt())
                    continue;
                const double* lo = index.boundsMin();
                const double* hi = index.boundsMax();
                if (!(box[3] > lo[0] && box[0] < hi[0] && box[4] > lo[1] && box[1] < hi[1] && box[5] > lo[2] &&
                      box[2] < hi[2]))
                    continue;
                std::vector<uint32_t> found;
                index.findInBox(box, found);
                if (found.empty())
                    continue;
                if (!entity->heightJobRunning) {
                    entity->invalidateHeights();
                    entity->tileX = tile.x;
                    entity->tileY = tile.y;
                    entity->tileLevel = tile.level;
                    entity->tileWest = box[0];
                    entity->tileSouth = box[1];
                    entity->tileEast = box[3];
                    entity->tileNorth = box[4];
                    entity->tileKey = key;
                    queueHeightJob(entity, found, 1);
                    ++jobs;
                } else if (entity->tileKey != key) {
                    complete = false;
                }
            }
        }
        if (complete)
            seen.insert(key);
    }
    // The tiles still in view stay handled (their points keep their heights);
    // a tile that leaves the view is examined again when it comes back.
    mProcessedTiles.swap(seen);
}

int32_t VectorLayer::lodForDistance(double distance)
{
    int32_t level = 0;
    double size = 156543.03392804062;
    while (size > distance + 2.220446049250313e-16 && level < 64) {
        size /= 2;
        ++level;
    }
    return level;
}

void VectorLayer::ensureGenerators()
{
    if (mGenerators[1])
        return;
    const int32_t id = compositeId();
    mGenerators[1] = std::make_unique<VectorEntityGeneratorLine>(id);
    mGenerators[2] = std::make_unique<VectorEntityGeneratorCircle>(id);
    mGenerators[3] = std::make_unique<VectorEntityGeneratorPoly>(id);
}

bool VectorLayer::buildEntityMesh(const Tarv::LayerRenderArgs& args, VectorEntity& entity, double distance)
{
    const Vec3 up = upVector(entity.origin);
    ensureGenerators();
    IVectorEntityGenerator* generator =
        entity.type >= 1 && entity.type <= 3 ? mGenerators[entity.type].get() : nullptr;
    if (generator && !entity.localPoints.empty()) {
        const bool ok = generator->build(compositeId(), args.camera, entity, up, this, distance);
        entity.needsRebuild = ok ? 0 : 1;
        return ok;
    }
    entity.mesh.reset();
    entity.needsRebuild = 1;
    return false;
}

void VectorLayer::render(const Tarv::LayerRenderArgs& args)
{
    // 1. Finished height jobs hand their points back.
    collectHeightJobs();
    // 2. Water animation and the level of detail.
    const WaterState water = advanceWater();
    FrameState frame;
    frame.distance = (args.camera.eye - args.camera.target).length();
    const int32_t level = mLodService ? mLodService->getCurrentLOD() : lodForDistance(frame.distance);
    frame.levelChanged = level != mCurrentLod;
    mCurrentLod = level;
    frame.services = hasHeightServices();
    // 3. Each entity of each visible group: animations, removal, ground and
    //    culling, building, drawing. Entities with a running height job wait
    //    for its result before they sample or build again.
    for (const std::unique_ptr<VectorGroup>& group : mGroups) {
        if (!group->visible)
            continue;
        auto& entities = group->entities;
        for (size_t i = 0; i < entities.size();) {
            const std::shared_ptr<VectorEntity> entity = entities[i];
            VectorEntity& e = *entity;
            stepAnimations(e);
            if (e.removed) {
                // A running job keeps its own reference (mJobs) until it is collected.
                entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
            if (e.heightJobRunning && !e.dynamic) {
                // Draw the last mesh where it was built and look again.
                frame.moreFrames = true;
                submitLastMesh(args, e);
                continue;
            }
            if (!placeOnGround(entity, args, frame))
                continue;
            buildWithinBudget(args, e, frame);
            submitMesh(args, *group, e, water, frame);
        }
    }
    if (frame.moreFrames && mComposite)
        mComposite->markDirty();
}

void VectorLayer::stepAnimations(VectorEntity& e)
{
    if (e.dynamic || e.positionGroup->added || e.positionGroup->state || e.styleGroup->added || e.styleGroup->state)
        e.checkAnimations();
}

bool VectorLayer::placeOnGround(const std::shared_ptr<VectorEntity>& entity, const Tarv::LayerRenderArgs& args,
                                FrameState& frame)
{
    VectorEntity& e = *entity;
    const Foundation::Camera& camera = args.camera;
    const bool jobRunning = e.heightJobRunning != 0;
    if (e.lodDependent && frame.levelChanged && !jobRunning && !e.pointIndex.isBuilt())
        e.invalidateHeights();
    if (e.dynamic) {
        if (!jobRunning) {
            if (e.heightsPending && frame.services) {
                sampleAllHeights(e, nullptr);
                if (!e.heightsPending)
                    buildEntityMesh(args, e, frame.distance);
            } else if (e.needsRebuild || e.animating) {
                buildEntityMesh(args, e, frame.distance);
            }
        }
        return camera.frustum.intersectsBox(boxOf(e.bounds));
    }
    if (e.needsRebuild && (e.tileLevel > 0 || !frame.services) && frame.levelChanged)
        e.updateBounds();
    const Vec3 centre{(e.bounds[0] + e.bounds[3]) / 2, (e.bounds[1] + e.bounds[4]) / 2,
                      (e.bounds[2] + e.bounds[5]) / 2};
    const Vec3 diagonal{e.bounds[3] - e.bounds[0], e.bounds[4] - e.bounds[1], e.bounds[5] - e.bounds[2]};
    const bool visible =
        (centre - e.origin).length() < 10 * diagonal.length() && camera.frustum.intersectsBox(boxOf(e.bounds));
    if (visible && e.heightsPending && !e.pointIndex.isBuilt() && !jobRunning && frame.services)
        queueHeightJob(entity, {}, 0);
    if (!frame.services)
        e.heightsPending = 0;
    return visible;
}

void VectorLayer::buildWithinBudget(const Tarv::LayerRenderArgs& args, VectorEntity& e, FrameState& frame)
{
    if (!e.needsRebuild || e.dynamic)
        return;
    if (frame.built >= 20 || e.heightsPending || e.heightJobRunning)
        frame.moreFrames = true;
    else if (buildEntityMesh(args, e, frame.distance))
        ++frame.built;
}

void VectorLayer::submitLastMesh(const Tarv::LayerRenderArgs& args, VectorEntity& e)
{
    if (!e.mesh || !e.mesh->data || !e.mesh->data->isReady())
        return;
    args.renderList.add(e.mesh->data.get(), mId, 1.0f, 0);
    if (auto* vectorMesh = dynamic_cast<VectorMesh*>(e.mesh->data.get()))
        args.renderList.add(&vectorMesh->pickMesh, mId, 1.0f, 0);
}

void VectorLayer::submitMesh(const Tarv::LayerRenderArgs& args, const VectorGroup& group, VectorEntity& e,
                             const WaterState& water, FrameState& frame)
{
    if (!e.mesh || !e.mesh->data)
        return;
    const Foundation::Camera& camera = args.camera;
    Render::MeshResourceData& mesh = *e.mesh->data;
    mesh.setModelMatrix(Render::Mat44<double>());
    mesh.editModelMatrix().m[12] = e.origin.x;
    mesh.editModelMatrix().m[13] = e.origin.y;
    mesh.editModelMatrix().m[14] = e.origin.z;
    if (e.type == VectorEntity::Circles && !e.fixedScale) {
        const Vec3 centre{(e.bounds[0] + e.bounds[3]) / 2, (e.bounds[1] + e.bounds[4]) / 2,
                          (e.bounds[2] + e.bounds[5]) / 2};
        const double s = (camera.eye - centre).length();
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r)
                mesh.editModelMatrix().m[k * 4 + r] *= s;
    }
    applyWaterMaterial(mesh, e, group.isWater, water);
    if (!mesh.isReady()) {
        frame.moreFrames = true;
        return;
    }
    mesh.renderReasonMask = drawPassesOf(e);
    args.renderList.add(&mesh, mId, 1.0f, 0);
    if (auto* vectorMesh = dynamic_cast<VectorMesh*>(&mesh)) {
        vectorMesh->groupName = group.name;
        vectorMesh->pickMesh.setModelMatrix(mesh.modelMatrix());
        vectorMesh->pickMesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        args.renderList.add(&vectorMesh->pickMesh, mId, 1.0f, 0);
    }
}

void VectorLayer::release()
{
    if (mThreadPool)
        mThreadPool->stop();
    // The worker has ended: the jobs' entities go on this thread.
    mJobs.clear();
    for (const std::unique_ptr<VectorGroup>& g : mGroups)
        g->entities.clear();
    mGroups.clear();
    for (auto& g : mGenerators)
        g.reset();
}

bool VectorLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    if (event.kind == 1) {
        if (!mComposite)
            return false;
        mComposite->selectionX = event.z;
        mComposite->selectionY = event.w;
        mComposite->requestFlags |= Compositing::Composite::SelectionPending;
        return true;
    }
    if (event.kind != Tarv::LayerInputEvent::ObjectHit)
        return false;
    const uint32_t elementId = static_cast<uint32_t>(event.elementId);
    for (const std::unique_ptr<VectorGroup>& g : mGroups)
        for (const std::shared_ptr<VectorEntity>& e : g->entities)
            if (static_cast<uint32_t>(e->id) == elementId) {
                double world[3] = {event.x, event.y, event.z}, global[3];
                projectedToGlobal(world, global);
                Json::Value message(Json::objectValue);
                message["action"] = "objectClicked";
                message["type"] = "Vector";
                message["id"] = elementId;
                message["hit-longitude"] = global[0];
                message["hit-latitude"] = global[1];
                message["hit-height"] = global[2];
                Json::Value options(Json::objectValue);
                e->writeDescription(options);
                message["options"] = options;
                if (mComposite)
                    mComposite->sendCallback(message);
                return true;
            }
    return false;
}

} // namespace MapObject
