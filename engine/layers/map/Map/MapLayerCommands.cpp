// The command table of the map layer: configuration, map and input types,
// tile reloads, services under a screen point, and listing and
// re-configuring the composite's tile services.
#include <algorithm>
#include <map>

#include "Compositing/Composite.h"
#include "Map/MapLayer.h"
#include "Navigation/BaseMapInputLayer.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/IMap2DTileService.h"

namespace Map {

namespace {

constexpr const char* kMapOwner = "MapLayer";

} // namespace

bool MapLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    const auto it = commands_.find(name);
    if (it == commands_.end())
        return Tarv::IBaseLayer::executeCommand(name, params, replies);
    Json::Value result;
    const bool ok = (this->*(it->second))(params, result);
    Tarv::appendResult(replies, result);
    return ok;
}

void MapLayer::registerCommands()
{
    commands_ = {
        {"configure", &MapLayer::configure},
        {"setMapType", &MapLayer::setMapType},
        {"setInputType", &MapLayer::setInputType},
        {"reloadTiles", &MapLayer::reloadTilesCommand},
        {"getServicesAt", &MapLayer::getServicesAt},
        {"getTilesAt", &MapLayer::getTilesAt},
        {"getTileServices", &MapLayer::getTileServices},
        {"updateTileServices", &MapLayer::updateTileServices},
        {"reloadTileServices", &MapLayer::reloadTileServices},
        {"annotate", &MapLayer::annotate},
    };
    blendingTime = 500;
    inputType = 0;
    mapType = 0;
    servicesChanged_ = false;
    clearDepth = false;
    resourcePriority = 1000000.0f;
}

bool MapLayer::configure(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure";
    json_UInt64_Opt(result, params, kMapOwner, cmd, "blending-time", blendingTime);
    json_Float_Opt(result, params, kMapOwner, cmd, "resource-priority", resourcePriority);
    json_String_Opt(result, params, kMapOwner, cmd, "name", mName);
    json_Int_Opt(result, params, kMapOwner, cmd, "type", mapType);
    json_Int_Opt(result, params, kMapOwner, cmd, "input-type", inputType);
    json_Bool_Opt(result, params, kMapOwner, cmd, "clear-depth", clearDepth);
    bool visible = isVisible();
    json_Bool_Opt(result, params, kMapOwner, cmd, "visible", visible);
    if (visible != isVisible())
        setVisible(visible);
    bool fromRenderer = false;
    json_Bool_Opt(result, params, kMapOwner, cmd, "camera-from-renderer", fromRenderer);
    if (fromRenderer)
        inputType = -1;
    for (Map2D::IMap2DTileService* s : tileServices_) {
        s->setMapType(mapType);
        s->blendingTime = blendingTime;
    }
    servicesChanged_ = true;
    activateInputLayers();
    return true;
}

bool MapLayer::setMapType(const Json::Value& params, Json::Value& result)
{
    int32_t type = 0;
    json_Int_Opt(result, params, kMapOwner, "setMapType", "type", type);
    if (type != mapType) {
        mapType = type;
        {
            std::lock_guard<std::mutex> lock(frameLock_);
            frameTiles_.clear();
        }
        for (Map2D::IMap2DTileService* s : tileServices_)
            if (s->setMapType(type))
                reloadTiles(s->mapTypeIndex());
    }
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool MapLayer::setInputType(const Json::Value& params, Json::Value& result)
{
    int32_t type = 0;
    json_Int_Opt(result, params, kMapOwner, "setInputType", "type", type);
    if (type == inputType)
        return false;
    inputType = type;
    bool adopted = false;
    for (BaseMapInputLayer* input : inputLayers_) {
        input->setActiveInputType(type);
        if (input->type == type && mComposite) {
            input->adoptCamera(mComposite->camera);
            adopted = true;
        }
    }
    if (adopted && mComposite)
        mComposite->markDirty();
    return adopted;
}

bool MapLayer::reloadTilesCommand(const Json::Value&, Json::Value&)
{
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        frameTiles_.clear();
    }
    reloadTiles(-1);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool MapLayer::getServicesAt(const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kMapOwner, "getServicesAt", "x", x) ||
        !json_Int(result, params, kMapOwner, "getServicesAt", "y", y))
        return false;
    double ground[3];
    if (!pickGround(x, y, ground))
        return false;
    const std::vector<Map2D::IMap2DTileService*> found = servicesAt(ground);
    if (found.empty())
        return false;
    for (Map2D::IMap2DTileService* s : found)
        result.append(s->mId);
    return true;
}

bool MapLayer::getTilesAt(const Json::Value&, Json::Value& result)
{
    // Terrain tiles belong to the terrain geometry, which this layer does not hold.
    Tarv::reportError(result, Tarv::LogWarning, "MapLayer getTilesAt: the map layer has no terrain geometry");
    return false;
}

bool MapLayer::annotate(const Json::Value&, Json::Value& result)
{
    Tarv::reportError(result, Tarv::LogWarning,
                      "MapLayer annotate: the map layer has no terrain geometry; annotate the tile service instead");
    return true;
}

bool MapLayer::getTileServices(const Json::Value&, Json::Value& result)
{
    Json::Value list(Json::arrayValue);
    for (Map2D::IMap2DTileService* s : tileServices_) {
        Json::Value d(Json::objectValue);
        s->describe(d);
        list.append(d);
    }
    result.append(tileServices_.empty() ? Json::Value() : list);
    return true;
}

bool MapLayer::updateTileServices(const Json::Value& params, Json::Value& result)
{
    if (tileServices_.empty())
        return false;
    std::map<std::string, Map2D::IMap2DTileService*> byName;
    for (Map2D::IMap2DTileService* s : tileServices_)
        byName.emplace(s->mName, s);
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The MapLayer command syntax 'updateTileServices: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the objects in the new member array called "
                           "'services' instead.");
        list = &params;
    } else if (params.isObject() && params.isMember("services")) {
        list = &params["services"];
    }
    auto apply = [&](Map2D::IMap2DTileService& s, const Json::Value& element) {
        bool reset = true;
        if (element.isObject() && element["reset"].isBool())
            reset = element["reset"].asBool();
        Json::Value replies(Json::arrayValue);
        s.executeCommand("configure", element, replies);
        for (const Json::Value& r : replies)
            Tarv::appendResult(result, r);
        if (reset)
            s.setReloadState(Map2D::IMap2DTileService::ReloadImages);
    };
    if (list) {
        if (list->isArray())
            for (const Json::Value& element : *list) {
                const std::string name = element.isObject() && element["name"].isString() ? element["name"].asString()
                                                                                          : std::string();
                const auto it = byName.find(name);
                if (it == byName.end()) {
                    Tarv::printMessage(Tarv::LogWarning, nullptr, "updateTileServices: cannot find service with name %s",
                                       name.c_str());
                    continue;
                }
                apply(*it->second, element);
            }
    } else {
        std::string name;
        if (!json_String(result, params, kMapOwner, "updateTileServices", "name", name))
            return false;
        const auto it = byName.find(name);
        if (it == byName.end())
            Tarv::printMessage(Tarv::LogWarning, nullptr, "updateTileServices: cannot find service with name %s",
                               name.c_str());
        else
            apply(*it->second, params);
    }
    servicesChanged_ = true;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool MapLayer::reloadTileServices(const Json::Value& params, Json::Value&)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The MapLayer command syntax 'reloadTileServices: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the objects in the new member array called "
                           "'services' instead.");
        list = &params;
    } else if (params.isObject() && params.isMember("services")) {
        list = &params["services"];
    } else {
        return false;
    }
    std::map<int32_t, Map2D::IMap2DTileService*> byId;
    for (Map2D::IMap2DTileService* s : tileServices_)
        byId.emplace(s->mId, s);
    if (!list->isArray())
        return true;
    for (const Json::Value& element : *list) {
        if (!element.isObject() || !element["id"].isInt())
            continue;
        const auto it = byId.find(element["id"].asInt());
        if (it == byId.end())
            continue;
        for (int32_t i = 0; i < it->second->mapTypeCount(); ++i) {
            it->second->hasMapType(i);
            it->second->setReloadState(Map2D::IMap2DTileService::ReloadImages);
            if (mComposite)
                mComposite->markDirty();
        }
    }
    return true;
}

} // namespace Map
