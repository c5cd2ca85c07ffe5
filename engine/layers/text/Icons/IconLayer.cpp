#include "Icons/IconLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "Compositing/Composite.h"
#include "Compositing/CurrentLODService.h"
#include "Icons/IconGroup.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Text/Font.h"

namespace MapObject {

namespace {

constexpr const char* kIconLayerClass = "IconLayer";

void deprecated(const char* command, const char* things, const char* member)
{
    Tarv::printMessage(Tarv::LogWarning, "IconLayer",
                       "The Icon layer command syntax '%s: [ .. ]' is deprecated ( but still working ) as of "
                       "2020.03. Please put the %s in the new member array called '%s' instead.",
                       command, things, member);
}

void cancelJob(const std::shared_ptr<Foundation::Font>& font)
{
    auto& manager = Resource::Manager::instance();
    if (font && manager)
        manager->cancel(font);
}

// The full groups' refusals of one command, counted from a snapshot: one
// message per group names how many icons it did not take and its limit, so
// a crowded scene loses no icon without a word (nor floods the log).
class IconLimitReport {
public:
    explicit IconLimitReport(const std::map<uint32_t, std::shared_ptr<IconGroup>>& groups) : groups_(groups)
    {
        for (const auto& [id, group] : groups_)
            before_[group.get()] = group->iconsRefusedWhenFull;
    }
    void report(const char* command, Json::Value& reply) const
    {
        for (const auto& [id, group] : groups_) {
            const auto it = before_.find(group.get());
            const int64_t refused = group->iconsRefusedWhenFull - (it == before_.end() ? 0 : it->second);
            if (refused > 0)
                Tarv::reportError(reply, Tarv::LogError,
                                  "%s: %lld icons were not added: the group '%s' holds at most %d icons "
                                  "(its \"max-icons\").",
                                  command, static_cast<long long>(refused), group->name.c_str(), group->maxIcons);
        }
    }

private:
    const std::map<uint32_t, std::shared_ptr<IconGroup>>& groups_;
    std::map<const IconGroup*, int64_t> before_;
};

} // namespace

IconLayer::IconLayer(int32_t id) : Tarv::IBaseLayer(id) {}

IconLayer::~IconLayer()
{
    release();
}

int32_t IconLayer::ownerId() const
{
    return mComposite ? mComposite->getId() : -1;
}

void IconLayer::markDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

bool IconLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    const auto it = commandTable.find(name);
    if (it == commandTable.end())
        return Tarv::IBaseLayer::executeCommand(name, params, replies);
    return dispatchCommand(name, params, replies, commandTable, *this);
}

void IconLayer::registerCommands()
{
    if (mComposite)
        attach(&Compositing::HeightSamplingRegistry::of(*mComposite));
    nextGroupId = 0;
    commandTable = {
        {"addIconGroups", &IconLayer::addIconGroups},
        {"addIconGroup", &IconLayer::addIconGroup},
        {"getIconGroups", &IconLayer::getIconGroups},
        {"getIcons", &IconLayer::getIcons},
        {"addIcons", &IconLayer::addIcons},
        {"addIconsRemoveNotUpdated", &IconLayer::addIconsRemoveNotUpdated},
        {"addIcon", &IconLayer::addIcon},
        {"setObjectParameters", &IconLayer::setObjectParameters},
        {"getObjectParameters", &IconLayer::getObjectParameters},
        {"getIconScreenCoordinate", &IconLayer::getIconScreenCoordinate},
        {"removeIcons", &IconLayer::removeIcons},
        {"updateIconGroup", &IconLayer::updateIconGroup},
        {"setGroupParameters", &IconLayer::setGroupParameters},
        {"setFont", &IconLayer::setFont},
    };
}

bool IconLayer::initialize()
{
    lodService = mComposite ? Compositing::findCurrentLODService(this, mComposite->layers) : nullptr;
    return true;
}

void IconLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    if (layer && dynamic_cast<Services::ICurrentLODService*>(layer) == lodService)
        lodService = nullptr;
}

void IconLayer::onHeightSamplingChanged()
{
    for (auto& [id, group] : groupsById)
        group->invalidateHeights();
}

void IconLayer::sortDrawOrder()
{
    std::stable_sort(drawOrder.begin(), drawOrder.end(),
                     [](const auto& a, const auto& b) { return a->highestZIndex < b->highestZIndex; });
}

std::shared_ptr<IconGroup> IconLayer::getGroupByName(const std::string& name) const
{
    auto it = groupIdsByName.find(name);
    return it == groupIdsByName.end() ? nullptr : getGroupById(it->second);
}

std::shared_ptr<IconGroup> IconLayer::getGroupById(uint32_t id) const
{
    auto it = groupsById.find(id);
    return it == groupsById.end() ? nullptr : it->second;
}

// ------------------------------------------------------------------ groups ---

bool IconLayer::addIconGroup(const Json::Value& params, Json::Value& reply)
{
    std::string name;
    if (!json_String(reply, params, kIconLayerClass, "addIconGroup", "name", name))
        return false;
    if (groupIdsByName.count(name)) {
        Tarv::reportError(reply, Tarv::LogWarning, "IconLayer: Trying to add an existing group.");
        return false;
    }
    constexpr int32_t kLastGroupId = std::numeric_limits<int32_t>::max();
    if (nextGroupId > kLastGroupId) {
        Tarv::reportError(reply, Tarv::LogError,
                          "IconLayer: No icon group id is left above the largest one used (%d) for the group %s. "
                          "Ignoring command.",
                          kLastGroupId, name.c_str());
        return false;
    }
    const uint32_t id = static_cast<uint32_t>(nextGroupId);
    groupIdsByName[name] = id;
    auto group = std::make_shared<IconGroup>(ownerId(), static_cast<int32_t>(nextGroupId), this);
    group->configure(params, reply, lodService != nullptr);
    group->setFont(font);
    groupsById[id] = group;
    drawOrder.push_back(group);
    ++nextGroupId;
    markDirty();
    return true;
}

bool IconLayer::addIconGroups(const Json::Value& params, Json::Value& reply)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        deprecated("addIconGroups", "new groups", "groups");
        list = &params;
    } else if (const Json::Value* groups = Tarv::findMember(params, "groups")) {
        list = groups;
    }
    if (!list)
        return addIconGroup(params, reply);
    for (const Json::Value& element : *list) {
        Json::Value own;
        addIconGroup(element, own);
        Tarv::appendResult(reply, own);
    }
    return true;
}

bool IconLayer::getIconGroups(const Json::Value&, Json::Value& reply)
{
    Json::Value list;
    for (const auto& [id, group] : groupsById) {
        Json::Value entry;
        entry["name"] = group->name;
        entry["id"] = id;
        list.append(entry);
    }
    reply.append(list);
    return true;
}

bool IconLayer::getIcons(const Json::Value& params, Json::Value& reply)
{
    std::string name;
    if (!json_String(reply, params, kIconLayerClass, "getIcons", "group", name))
        return false;
    auto group = getGroupByName(name);
    if (!group) {
        Tarv::reportError(reply, Tarv::LogWarning, "getIcons: group with name %s not found.", name.c_str());
        return false;
    }
    Json::Value list;
    for (const auto& [id, icon] : group->icons) {
        Json::Value info(Json::objectValue);
        group->getPickInfo(id, info);
        list.append(info);
    }
    reply.append(list);
    return true;
}

bool IconLayer::setGroupParameter(const Json::Value& params, Json::Value& reply)
{
    std::string name;
    if (!json_String(reply, params, kIconLayerClass, "setGroupParameter", "name", name))
        return false;
    if (name.empty()) {
        Tarv::reportError(reply, Tarv::LogWarning, "setGroupParameters: group name not given or empty.");
        return false;
    }
    auto group = getGroupByName(name);
    if (!group) {
        Tarv::reportError(reply, Tarv::LogWarning, "setGroupParameters: group with name %s not found.", name.c_str());
        return false;
    }
    if (!group->configure(params, reply, lodService != nullptr))
        return false;
    markDirty();
    return true;
}

bool IconLayer::updateIconGroup(const Json::Value& params, Json::Value& reply)
{
    std::string name;
    if (!json_String(reply, params, kIconLayerClass, "updateIconGroup", "group", name))
        return false;
    if (name.empty())
        return false;
    Json::Value copy = params;
    copy["name"] = name;
    return setGroupParameter(copy, reply);
}

bool IconLayer::setGroupParameters(const Json::Value& params, Json::Value& reply)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        deprecated("setGroupParameters", "groups", "groups");
        list = &params;
    } else if (const Json::Value* groups = Tarv::findMember(params, "groups")) {
        list = groups;
    }
    if (!list)
        return setGroupParameter(params, reply);
    for (const Json::Value& element : *list) {
        Json::Value own;
        setGroupParameter(element, own);
        Tarv::appendResult(reply, own);
    }
    return true;
}

// ------------------------------------------------------------------- icons ---

bool IconLayer::createOrUpdateIconFromJSON(const Json::Value& icon, Json::Value& reply, bool update)
{
    std::string name = "default";
    json_String_Opt(reply, icon, kIconLayerClass, "createOrUpdateIconFromJSON", "group", name);
    auto group = getGroupByName(name);
    if (!group)
        group = getGroupByName("default");
    if (!group)
        return false;
    const bool ok = update ? group->updateIcons(icon, reply) : group->addIcons(icon, reply);
    if (ok) {
        sortDrawOrder();
        markDirty();
    }
    return ok;
}

bool IconLayer::addIcon(const Json::Value& params, Json::Value& reply)
{
    const IconLimitReport limits(groupsById);
    const bool ok = createOrUpdateIconFromJSON(params, reply, false);
    limits.report("addIcon", reply);
    return ok;
}

bool IconLayer::addIcons(const Json::Value& params, Json::Value& reply)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        deprecated("addIcons", "new icons", "icons");
        list = &params;
    } else if (const Json::Value* icons = Tarv::findMember(params, "icons")) {
        list = icons;
    }
    const IconLimitReport limits(groupsById);
    bool ok = true;
    if (!list)
        ok = createOrUpdateIconFromJSON(params, reply, false);
    else if (list->isArray())
        for (const Json::Value& element : *list)
            createOrUpdateIconFromJSON(element, reply, false);
    limits.report("addIcons", reply);
    return ok;
}

bool IconLayer::setObjectParameters(const Json::Value& params, Json::Value& reply)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        deprecated("setObjectParameters", "icons", "icons");
        list = &params;
    } else if (const Json::Value* icons = Tarv::findMember(params, "icons")) {
        list = icons;
    }
    if (!list)
        return createOrUpdateIconFromJSON(params, reply, true);
    bool any = false;
    if (list->isArray())
        for (const Json::Value& element : *list)
            any = createOrUpdateIconFromJSON(element, reply, true) || any;
    return any;
}

bool IconLayer::addIconsRemoveNotUpdated(const Json::Value& params, Json::Value& reply)
{
    if (params.isArray())
        deprecated("addIconsRemoveNotUpdated", "new icons", "icons");
    for (auto& [id, group] : groupsById)
        group->markIconsNotUpdated(false);
    const IconLimitReport limits(groupsById);
    bool result = true;
    if (params.isNull()) {
        result = true;
    } else if (params.isArray()) {
        for (const Json::Value& element : params)
            createOrUpdateIconFromJSON(element, reply, false);
    } else if (const Json::Value* icons = Tarv::findMember(params, "icons")) {
        if (icons->isArray())
            for (const Json::Value& element : *icons)
                createOrUpdateIconFromJSON(element, reply, false);
    } else {
        result = createOrUpdateIconFromJSON(params, reply, false);
    }
    limits.report("addIconsRemoveNotUpdated", reply);
    for (auto& [id, group] : groupsById)
        group->removeNotUpdatedIcons();
    markDirty();
    return result;
}

bool IconLayer::getObjectParameters(const Json::Value& params, Json::Value& reply)
{
    // Plain values, as hosts have always sent them.
    const Json::Value* groupValue = Tarv::findMember(params, "group");
    const std::string name = groupValue && groupValue->isConvertibleTo(Json::stringValue) ? groupValue->asString()
                                                                                          : "default";
    auto group = getGroupByName(name);
    if (!group)
        group = getGroupByName("default");
    if (!group)
        return false;
    int32_t id = -1;
    if (const Json::Value* v = Tarv::findMember(params, "id"); v && v->isInt())
        id = v->asInt();
    if (id == -1) {
        std::string iconName = "no-name";
        if (const Json::Value* v = Tarv::findMember(params, "name"); v && v->isString())
            iconName = v->asString();
        if (!group->findIconIdByName(iconName, id))
            return false;
    }
    Json::Value info(Json::objectValue);
    if (!group->getPickInfo(id, info))
        return false;
    reply.append(info);
    return true;
}

bool IconLayer::getIconScreenCoordinate(const Json::Value& params, Json::Value& reply)
{
    int32_t id = -1;
    if (!json_Int(reply, params, kIconLayerClass, "getIconScreenCoordinate", "id", id))
        return false;
    bool flip = false;
    json_Bool_Opt(reply, params, kIconLayerClass, "getIconScreenCoordinate", "flipy", flip);
    if (id == -1 || !mComposite)
        return false;
    IconGroup::Vec3 position;
    const Json::Value* groupValue = Tarv::findMember(params, "group");
    if (!groupValue || groupValue->isNull()) {
        bool found = false;
        for (const auto& [gid, group] : groupsById)
            if (group->getIconPosition(id, position)) {
                found = true;
                break;
            }
        if (!found)
            return false;
    } else {
        auto group = getGroupByName(groupValue->isConvertibleTo(Json::stringValue) ? groupValue->asString() : "");
        if (!group || !group->getIconPosition(id, position))
            return false;
    }
    Foundation::Camera camera = mComposite->camera;
    camera.update();
    camera.project(position);
    double x = position.x, y = position.y;
    const double z = position.z;
    if (z > 1 || !(z >= 0)) {
        x = y = -999;
        flip = false;
    }
    Json::Value out;
    out["x"] = x;
    out["y"] = flip ? static_cast<double>(static_cast<int32_t>(camera.viewportHeight)) - y : y;
    out["z"] = z;
    reply.append(out);
    return true;
}

bool IconLayer::removeIcons(const Json::Value& params, Json::Value& reply)
{
    const Json::Value* groupValue = Tarv::findMember(params, "group");
    if (!groupValue || groupValue->isNull()) {
        for (auto& [id, group] : groupsById)
            group->clear();
    } else {
        auto group = getGroupByName(groupValue->isConvertibleTo(Json::stringValue) ? groupValue->asString() : "");
        if (!group)
            return false;
        group->clear();
    }
    markDirty();
    return true;
}

bool IconLayer::setFont(const Json::Value& params, Json::Value& reply)
{
    if (pendingFont)
        cancelJob(pendingFont);
    pendingFont = std::make_shared<Foundation::Font>();
    std::string url;
    if (!json_String(reply, params, kIconLayerClass, "setFont", "url", url)) {
        pendingFont.reset();
        return false;
    }
    pendingFont->priority = 100000.0f;
    Resource::Request request;
    request.url = url;
    pendingFont = Foundation::requestFont(pendingFont, ownerId(), request);
    for (auto& [id, group] : groupsById)
        group->fontAvailable = true;
    requestUpdate();
    return true;
}

// --------------------------------------------------------------- per frame ---

void IconLayer::update(const Tarv::LayerUpdateArgs& args)
{
    const int32_t level = lodService ? lodService->getCurrentLOD() : 0;
    bool again = false;
    for (auto& [id, group] : groupsById)
        if (group->visible) {
            group->update(args.camera, level, 12);
            again = again || group->refreshNeeded;
        }
    // A height sample that found nothing yet (the surface may still load) or
    // one left for a later frame: come back.
    if (again)
        requestUpdate();
}

void IconLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (pendingFont) {
        if (pendingFont->loadState.load() == Foundation::Font::Loaded) {
            cancelJob(font);
            font = pendingFont;
            for (auto& [id, group] : groupsById)
                group->setFont(font);
            pendingFont.reset();
        } else if (pendingFont->getState() == Resource::Handler::Failed ||
                   pendingFont->loadState.load() == Foundation::Font::LoadFailed) {
            pendingFont.reset();
        } else {
            requestUpdate();  // look again next frame
        }
    }
    // The billboard rotation: the view's rotation part, transposed.
    Render::Mat44<double> billboard;
    const auto& view = args.camera.view;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            billboard.m[c * 4 + r] = view.m[r * 4 + c];
    bool waiting = false;
    for (auto& group : drawOrder) {
        if (!group->visible)
            continue;
        if (!group->isReady()) {
            waiting = waiting || static_cast<bool>(group->bitmapTexture);
            continue;
        }
        group->placeItems(args.camera, args.renderList, mId, billboard);
    }
    // A bitmap still loading: come back for the frame that can show it.
    if (waiting)
        requestUpdate();
}

bool IconLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    if (event.kind == 1) {
        if (!mComposite)
            return false;
        mComposite->selectionX = event.x;
        mComposite->selectionY = event.y;
        mComposite->requestFlags |= Compositing::Composite::SelectionPending;
        return true;
    }
    if (event.kind != Tarv::LayerInputEvent::ObjectHit)
        return false;
    for (const auto& [id, group] : groupsById) {
        Json::Value info(Json::objectValue);
        if (!group->getPickInfo(event.elementId, info))
            continue;
        if (mComposite) {
            const double hit[3] = {event.x, event.y, event.z};
            double global[3];
            mComposite->projectedToGlobal(hit, global);
            Json::Value message;
            message["action"] = "poiClicked";
            message["options"] = info;
            message["layer-id"] = mId;
            message["layer-name"] = mName;
            message["layer-type"] = mType;
            message["hit-longitude"] = global[0];
            message["hit-latitude"] = global[1];
            message["hit-height"] = global[2];
            mComposite->sendCallback(message);
        }
        return true;
    }
    return false;
}

void IconLayer::release()
{
    cancelJob(pendingFont);
    cancelJob(font);
    pendingFont.reset();
    font.reset();
    for (auto& [id, group] : groupsById)
        group->releaseGPUResources();
    groupsById.clear();
    drawOrder.clear();
    groupIdsByName.clear();
    nextGroupId = 0;
}

} // namespace MapObject
