#include "MapObject/ObjectLayer.h"

#include <json/value.h>

#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Compositing/CurrentLODService.h"
#include "Foundation/Camera.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace MapObject {

namespace {

const char* const kOwner = "ObjectLayer";
const char* const kNoGroup = "invalid object : could not find group.";

void warn(const char* text)
{
    Tarv::printMessage(Tarv::LogWarning, nullptr, "%s", text);
}

std::string stringMember(const Json::Value& v, const char* key, const std::string& fallback)
{
    const Json::Value* m = Tarv::findMember(v, key);
    return m && m->isString() ? m->asString() : fallback;
}

// A blob group name is the last part of its mesh addresses: no separators, no "..".
bool isSafeGroupName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

} // namespace

ObjectLayer::ObjectLayer(int32_t id) : IBaseLayer(id), IHeightSamplingService(Objects) {}

ObjectLayer::~ObjectLayer() = default;

Tarv::IBaseLayer* ObjectLayer::create(int32_t id)
{
    return new ObjectLayer(id);
}

bool ObjectLayer::initialize()
{
    mLodService = mComposite ? Compositing::findCurrentLODService(this, mComposite->layers) : nullptr;
    return true;
}

// A map created after this layer offers its level of detail from then on.
void ObjectLayer::onLayerAdded(Tarv::IBaseLayer* layer)
{
    if (!mLodService && layer && layer != this)
        mLodService = dynamic_cast<Services::ICurrentLODService*>(layer);
}

void ObjectLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    if (layer && dynamic_cast<Services::ICurrentLODService*>(layer) == mLodService)
        mLodService = nullptr;
}

void ObjectLayer::globalToProjected(const double in[3], double out[3]) const
{
    if (mComposite)
        mComposite->globalToProjected(in, out);
    else
        std::copy(in, in + 3, out);
}

void ObjectLayer::projectedToGlobal(const double in[3], double out[3]) const
{
    if (mComposite)
        mComposite->projectedToGlobal(in, out);
    else
        std::copy(in, in + 3, out);
}

bool ObjectLayer::isGeocentric() const
{
    return mComposite && mComposite->isGeocentric();
}

bool ObjectLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<ObjectLayer>(name, params, replies, mObjectCommands, *this))
        return true;
    if (mObjectCommands.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void ObjectLayer::registerCommands()
{
    if (mComposite)
        attach(&Compositing::HeightSamplingRegistry::of(*mComposite));
    mObjectCommands["addObjects"] = &ObjectLayer::addObjects;
    mObjectCommands["removeObjects"] = &ObjectLayer::removeObjects;
    mObjectCommands["setObjectParameters"] = &ObjectLayer::setObjectParameters;
    mObjectCommands["setGroupParameters"] = &ObjectLayer::setGroupParameters;
    mObjectCommands["getObjectParameters"] = &ObjectLayer::getObjectParameters;
    mObjectCommands["addObjectGroups"] = &ObjectLayer::addObjectGroups;
    mObjectCommands["addObjectGroup"] = &ObjectLayer::addObjectGroup;
    mObjectCommands["addBlobs"] = &ObjectLayer::addBlobs;
    mObjectCommands["addBlob"] = &ObjectLayer::addBlob;
    mObjectCommands["getObjectGroups"] = &ObjectLayer::getObjectGroups;
    mObjectCommands["configure"] = &ObjectLayer::configure;
}

Object3DGroup* ObjectLayer::groupByName(const Json::Value& params)
{
    const std::string name = stringMember(params, "group", "default");
    auto it = mGroupIdsByName.find(name);
    if (it == mGroupIdsByName.end())
        it = mGroupIdsByName.find("default");
    if (it == mGroupIdsByName.end())
        return nullptr;
    const auto g = mGroupsById.find(it->second);
    return g == mGroupsById.end() ? nullptr : g->second.get();
}

// --------------------------------------------------------------- commands ---

bool ObjectLayer::addObjectGroup(const Json::Value& params, Json::Value& result)
{
    const Json::Value* type = Tarv::findMember(params, "type");
    const Json::Value* id = Tarv::findMember(params, "id");
    const std::string name = stringMember(params, "name", "");
    if (!type || !id || !id->isNumeric() || !id->isConvertibleTo(Json::intValue) || name.empty()) {
        warn("invalid Object group. You need to supply type, name and id.");
        return false;
    }
    const int32_t groupId = id->asInt();
    if (mGroupsById.count(groupId)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Object group with id: %u already added, ignoring.",
                           static_cast<uint32_t>(groupId));
        return false;
    }
    if (!type->isString())
        return false;
    if (type->asString() != "object3d") {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The only supported object type is \"object3d\". Skipping object with type \"%s\".",
                           type->asString().c_str());
        return false;
    }
    auto group = std::make_shared<Object3DGroup>(mComposite ? mComposite->getId() : -1, groupId, this, mCullMode);
    if (mComposite)
        group->setHeightSampling(&Compositing::HeightSamplingRegistry::of(*mComposite));
    group->configure(params, result);
    group->name = name;
    mGroupsById[groupId] = group;
    mGroups.push_back(group);
    mGroupIdsByName.emplace(name, groupId);
    return true;
}

bool ObjectLayer::addObjectGroups(const Json::Value& params, Json::Value& result)
{
    if (params.isObject()) {
        const Json::Value* blob = Tarv::findMember(params, "blob");
        if (blob && blob->isString()) {
            addBlob(params, result);
            return true;
        }
    }
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        warn("The Object layer command syntax 'addObjectGroups: [ .. ]' is deprecated ( but still working ) as of "
             "2020.03. Please put the groups in the new member array called 'groups' instead.");
        list = &params;
    } else {
        list = Tarv::findMember(params, "groups");
        if (!list)
            return addObjectGroup(params, result);
    }
    bool any = false;
    if (list->isArray())
        for (const Json::Value& g : *list)
            any = addObjectGroup(g, result) || any;
    return any;
}

bool ObjectLayer::addObjects(const Json::Value& params, Json::Value& result)
{
    if (const Json::Value* blob = Tarv::findMember(params, "blob"))
        if (blob->isString())
            return addBlob(params, result);
    Object3DGroup* group = groupByName(params);
    if (!group) {
        warn(kNoGroup);
        return false;
    }
    const Json::Value* objects = Tarv::findMember(params, "objects");
    if (!objects || objects->isNull())
        return false;
    const bool ok = group->addObjects(*objects);
    if (mComposite)
        mComposite->markDirty();
    return ok;
}

bool ObjectLayer::removeObjects(const Json::Value& params, Json::Value&)
{
    Object3DGroup* group = groupByName(params);
    if (!group) {
        warn(kNoGroup);
        return false;
    }
    group->clearObjects();
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool ObjectLayer::setObjectParameters(const Json::Value& params, Json::Value& result)
{
    const Json::Value* idValue = Tarv::findMember(params, "id");
    const int32_t id = idValue && idValue->isNumeric() && idValue->isConvertibleTo(Json::intValue) ? idValue->asInt() : -1;
    Object3DGroup* current = nullptr;
    for (const auto& g : mGroups)
        if (g->hasObject(id)) {
            current = g.get();
            break;
        }
    if (!current)
        return false;
    const std::string target = stringMember(params, "group", current->name);
    if (target != current->name) {
        // Find the target before the object leaves its group, or a wrong name loses it.
        Json::Value targetParams(Json::objectValue);
        targetParams["group"] = target;
        if (!groupByName(targetParams)) {
            warn(kNoGroup);
            return false;
        }
        Json::Value moved;
        current->getObjectParameters(id, moved);
        current->removeObject(id);
        moved.removeMember("visible");
        Json::Value command(Json::objectValue);
        command["group"] = target;
        command["objects"] = moved;
        return addObjects(command, result);
    }
    current->setObjectParameters(id, params);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool ObjectLayer::getObjectParameters(const Json::Value& params, Json::Value& result)
{
    const Json::Value* idValue = Tarv::findMember(params, "id");
    const int32_t id = idValue && idValue->isNumeric() && idValue->isConvertibleTo(Json::intValue) ? idValue->asInt() : -1;
    Object3DGroup* group = groupByName(params);
    if (!group) {
        warn(kNoGroup);
        return false;
    }
    Json::Value object(Json::objectValue);
    if (!group->getObjectParameters(id, object))
        return false;
    object["layer-id"] = mId;
    object["layer-name"] = mName;
    object["type"] = "Objects";
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(object);
    return true;
}

bool ObjectLayer::setGroupParameters(const Json::Value& params, Json::Value&)
{
    Json::Value single(Json::arrayValue);
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        warn("The Object layer command syntax 'setGroupParameters: [ .. ]' is deprecated ( but still working ) as of "
             "2020.03. Please put the parameters in the new member array called 'parameters' instead.");
        list = &params;
    } else if (const Json::Value* p = Tarv::findMember(params, "parameters")) {
        list = p;
    } else {
        single.append(params);
        list = &single;
    }
    bool any = false;
    if (!list->isArray())
        return false;
    for (const Json::Value& element : *list) {
        std::shared_ptr<Object3DGroup> group;
        const Json::Value* id = Tarv::findMember(element, "id");
        const Json::Value* name = Tarv::findMember(element, "name");
        if (id && id->isNumeric() && id->isConvertibleTo(Json::intValue)) {
            const auto it = mGroupsById.find(id->asInt());
            if (it != mGroupsById.end())
                group = it->second;
        } else if (name && name->isString()) {
            const auto n = mGroupIdsByName.find(name->asString());
            if (n != mGroupIdsByName.end()) {
                const auto it = mGroupsById.find(n->second);
                if (it != mGroupsById.end())
                    group = it->second;
            }
        }
        const Json::Value* visible = Tarv::findMember(element, "visible");
        if (!group || !visible || !visible->isBool())
            continue;
        group->visible = visible->asBool();
        if (mComposite)
            mComposite->markDirty();
        any = true;
    }
    return any;
}

bool ObjectLayer::getObjectGroups(const Json::Value&, Json::Value& result)
{
    Json::Value names(Json::arrayValue);
    for (const auto& entry : mGroupIdsByName)
        names.append(entry.first);
    result = Json::Value(Json::arrayValue);
    result.append(names);
    return true;
}

bool ObjectLayer::addBlob(const Json::Value& params, Json::Value& result)
{
    int32_t defaultGroup = -1;
    if (Object3DGroup* g = groupByName(params))
        defaultGroup = g->groupId;
    if (!params.isObject())
        return false;
    const Json::Value* blob = Tarv::findMember(params, "blob");
    if (!blob || !blob->isString())
        return false;
    bool forceClamp = false;
    json_Bool_Opt(result, params, kOwner, "addBlob", "force-clamp-to-ground", forceClamp);
    const Json::Value* visible = Tarv::findMember(params, "visible");
    const Json::Value* clip = Tarv::findMember(params, "default-clip-distance");
    const Json::Value* height = Tarv::findMember(params, "height");
    return requestBlob(blob->asString(), stringMember(params, "base-url", ""), stringMember(params, "url-postfix", ""),
                       defaultGroup, height && height->isNumeric() ? height->asDouble() : 0,
                       clip && clip->isNumeric() ? clip->asDouble() : mDefaultClipDistance,
                       visible && visible->isBool() ? visible->asBool() : true, forceClamp);
}

bool ObjectLayer::addBlobs(const Json::Value& params, Json::Value& result)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        warn("The Object layer command syntax 'addBlobs: [ .. ]' is deprecated ( but still working ) as of 2020.03. "
             "Please put the blobs in the new member array called 'blobs' instead.");
        list = &params;
    } else {
        list = Tarv::findMember(params, "blobs");
        if (!list)
            return addBlob(params, result);
    }
    bool any = false;
    if (list->isArray())
        for (const Json::Value& b : *list)
            any = addBlob(b, result) || any;
    return any;
}

bool ObjectLayer::configure(const Json::Value& params, Json::Value& result)
{
    json_Int_Opt(result, params, kOwner, "configure", "cache-size", mCacheSize);
    json_Int_Opt(result, params, kOwner, "configure", "max-update-per-frame", mMaxUpdatePerFrame);
    json_Int_Opt(result, params, kOwner, "configure", "elevation-lod", mElevationLod);
    json_Real_Opt(result, params, kOwner, "configure", "default-clip-distance", mDefaultClipDistance);
    std::string cull;
    json_String_Opt(result, params, kOwner, "configure", "cull-mode", cull);
    if (cull == "back")
        mCullMode = 0;
    else if (cull == "front")
        mCullMode = 1;
    return true;
}

// ------------------------------------------------------------------ blobs ---

bool ObjectLayer::requestBlob(const std::string& address, const std::string& baseUrl, const std::string& postfix,
                              int32_t defaultGroupId, double defaultHeight, double clipDistance, bool visible,
                              bool forceClamp)
{
    auto blob = ObjectBinaryBlob::createAndRequest(address, mComposite ? mComposite->getId() : -1, baseUrl, postfix,
                                                   defaultGroupId, defaultHeight, clipDistance, forceClamp);
    blob->visible = visible;
    mPendingBlobs.insert(blob);
    return true;
}

void ObjectLayer::applyBlob(const ObjectBinaryBlob& blob)
{
    const int32_t compositeId = mComposite ? mComposite->getId() : -1;
    for (const ObjectBlobGroup& record : blob.groups) {
        // The name becomes part of the mesh addresses: no way out of the base URL.
        if (!isSafeGroupName(record.name)) {
            warn(("Object group name \"" + record.name + "\" of a blob is not allowed, skipping the group.").c_str());
            continue;
        }
        auto group = std::make_shared<Object3DGroup>(compositeId, record.id, this, mCullMode);
        if (mComposite)
            group->setHeightSampling(&Compositing::HeightSamplingRegistry::of(*mComposite));
        group->configureFromBlob(blob.baseUrl, blob.urlPostfix, record.name, record.box, blob.clipDistance,
                                 blob.visible);
        mGroups.push_back(group);
        mGroupsById.emplace(record.id, group);
        mGroupIdsByName.emplace(record.name, record.id);
    }
    Object3DGroup* group = nullptr;
    int32_t lastId = std::numeric_limits<int32_t>::min();
    for (const ObjectBlobPoint& p : blob.points) {
        int32_t id = p.groupId;
        if (!p.type.empty()) {
            const auto n = mGroupIdsByName.find(p.type);
            if (n != mGroupIdsByName.end())
                id = n->second;
        }
        if (id != lastId || !p.type.empty()) {
            const auto it = mGroupsById.find(id);
            group = it == mGroupsById.end() ? nullptr : it->second.get();
            lastId = id;
        }
        if (!group)
            continue;
        double h = 0, g = 0;
        if (p.altitudeMode == 0)
            g = p.height;
        else if (p.altitudeMode != 1)
            h = p.height;
        group->addObject(p.longitude, p.latitude, h, p.id, p.rotation, 1.0, 1.0f, g);
    }
}

// ----------------------------------------------------------------- frames ---

void ObjectLayer::update(const Tarv::LayerUpdateArgs& args)
{
    mAllLoaded = true;
    for (auto it = mPendingBlobs.begin(); it != mPendingBlobs.end(); ++it) {
        const int32_t state = (*it)->getState();
        if (state == Resource::Handler::Active || state == Resource::Handler::Failed) {
            if (state == Resource::Handler::Active)
                applyBlob(**it);
            else
                mAllLoaded = false;
            const std::shared_ptr<ObjectBinaryBlob> done = *it;
            mPendingBlobs.erase(it);
            if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
                manager->cancel(done);
            break;
        }
        mAllLoaded = false;
    }
    const Foundation::Camera& camera = args.camera;
    double distance = (camera.eye - camera.target).length();
    int32_t level = 0;
    if (mLodService) {
        level = mLodService->getCurrentLOD();
    } else {
        while (distance > 2 && level < 64) {
            distance /= 2;
            ++level;
        }
    }
    if (level != mCurrentLod) {
        mCurrentLod = level;
        onVisibilityChanged();
    }
    double ground = 0;
    if (mComposite) {
        Compositing::HeightSamplingRegistry& registry = Compositing::HeightSamplingRegistry::of(*mComposite);
        if (registry.hasServices()) {
            double target[3] = {camera.target.x, camera.target.y, camera.target.z}, position[3] = {0, 0, 0},
                   normal[3] = {0, 0, 0};
            Services::HeightSampleResult r;
            r.position = position;
            r.normal = normal;
            if (registry.sampleHeight(target, r, Terrain, true)) {
                double global[3];
                projectedToGlobal(position, global);
                ground = global[2];
            }
        }
    }
    int started = 0, ready = 0;
    for (const auto& group : mGroups) {
        if (started < mMaxUpdatePerFrame && group->update(camera, level, mElevationLod, ground))
            ++started;
        if (group->isReady())
            ++ready;
    }
    if (mComposite) {
        if (!mAllLoaded && mLoadingReport != 1) {
            Json::Value message(Json::objectValue);
            message["action"] = "loadingInformation";
            message["loadingInProgress"]["name"] = mName;
            message["loadingInProgress"]["id"] = mId;
            mComposite->sendCallback(message);
            mLoadingReport = 1;
        } else if (mAllLoaded && mLoadingReport != 2) {
            Json::Value message(Json::objectValue);
            message["action"] = "loadingInformation";
            message["loadingComplete"]["name"] = mName;
            message["loadingComplete"]["id"] = mId;
            mComposite->sendCallback(message);
            mLoadingReport = 2;
        }
        if (!mAllLoaded)
            mComposite->markDirty();
    }
    if (ready > mCacheSize)
        for (const auto& group : mGroups)
            group->trimMeshes();
}

void ObjectLayer::render(const Tarv::LayerRenderArgs& args)
{
    std::vector<Render::RenderableMesh*> picks;
    for (const auto& group : mGroups) {
        if (!group->isReady() || !group->visible)
            continue;
        bool any = false;
        for (const auto& list : group->items)
            any = any || !list.empty();
        if (!any)
            continue;
        group->stateFlags |= Tarv::IRender::Renderable::kReady;
        args.renderList.add(group.get(), mId, 1.0f, 0);
        group->collectPickMeshes(picks, mSelectionIndex);
    }
    for (Render::RenderableMesh* pick : picks)
        args.renderList.add(pick, mId, 1.0f, 0);
}

void ObjectLayer::release()
{
    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
        for (const auto& blob : mPendingBlobs)
            manager->cancel(blob);
    mPendingBlobs.clear();
    for (const auto& group : mGroups)
        group->releaseGPUResources();
    mGroupIdsByName.clear();
    mGroups.clear();
    mGroupsById.clear();
}

void ObjectLayer::onVisibilityChanged()
{
    for (const auto& group : mGroups)
        group->invalidateGroundHeights(true);
}

void ObjectLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection*)
{
    for (const auto& group : mGroups)
        group->reproject();
    mCurrentLod = -1;
}

bool ObjectLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    if (event.kind == 1) {
        // A click: the composite casts a ray through it next frame and hands
        // a hit on one of our groups back as an object-hit event.
        if (!mComposite)
            return false;
        mComposite->selectionX = event.z;
        mComposite->selectionY = event.w;
        mComposite->requestFlags |= Compositing::Composite::SelectionPending;
        return true;
    }
    if (event.kind != Tarv::LayerInputEvent::ObjectHit)
        return false;
    const int32_t id = event.elementId;
    for (const auto& group : mGroups) {
        Json::Value options(Json::objectValue);
        if (!group->getObjectParameters(id, options))
            continue;
        double world[3] = {event.x, event.y, event.z}, global[3];
        projectedToGlobal(world, global);
        Json::Value message(Json::objectValue);
        message["action"] = "objectClicked";
        message["layer-id"] = mId;
        message["layer-name"] = mName;
        message["layer-type"] = mType;
        message["type"] = "Objects";
        message["id"] = id;
        message["hit-longitude"] = global[0];
        message["hit-latitude"] = global[1];
        message["hit-height"] = global[2];
        message["options"] = options;
        if (mComposite)
            mComposite->sendCallback(message);
        return true;
    }
    return false;
}

// --------------------------------------------------------- height service ---

bool ObjectLayer::sampleHeight(const double point[3], Services::HeightSampleResult& result)
{
    double up[3] = {0, 0, 1};
    if (isGeocentric()) {
        const double len = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
        if (len > 0)
            for (int a = 0; a < 3; ++a)
                up[a] = point[a] / len;
    }
    double best = std::numeric_limits<double>::max(), hit[3] = {0, 0, 0};
    bool any = false;
    for (const auto& group : mGroups) {
        if (!group->isReady() || !group->visible)
            continue;
        if (group->pickFromAbove(point, up, best, hit) != -1)
            any = true;
    }
    if (any) {
        if (result.position)
            std::copy(hit, hit + 3, result.position);
        if (result.normal)
            std::copy(up, up + 3, result.normal);
    }
    return any;
}

bool ObjectLayer::intersectRay(const double origin[3], const double direction[3], Services::HeightSampleResult& result)
{
    double best = std::numeric_limits<double>::max(), hit[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
    bool any = false;
    for (const auto& group : mGroups) {
        if (!group->isReady() || !group->visible)
            continue;
        double n[3] = {0, 0, 0};
        if (group->pickRay(origin, direction, best, hit, n) != -1) {
            any = true;
            std::copy(n, n + 3, normal);
        }
    }
    if (any) {
        if (normal[0] * direction[0] + normal[1] * direction[1] + normal[2] * direction[2] > 0)
            for (double& v : normal)
                v = -v;
        if (result.position)
            std::copy(hit, hit + 3, result.position);
        if (result.normal)
            std::copy(normal, normal + 3, result.normal);
    }
    return any;
}

} // namespace MapObject
