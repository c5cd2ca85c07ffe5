// The command table of the map layer: configuration, map and input types,
// tile reloads, services under a screen point, and listing and
// re-configuring the composite's tile services.
#include <algorithm>
#include <iomanip>
#include <limits>
#include <locale>
#include <map>
#include <set>
#include <sstream>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Map/MapLayer.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "Navigation/BaseMapInputLayer.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Utils/ToString.h"
#include "TileService/IMap2DTileService.h"

namespace Map {

namespace {

constexpr const char* kMapOwner = "MapLayer";

// "min x,min y,max x,max y".
std::string mapBoxText(const double b[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += (i ? "," : "") + Tarv::Utils::toString(b[i]);
    return text;
}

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
    if (geometry_)
        geometry_->configureSub(params, result);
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

bool MapLayer::getTilesAt(const Json::Value& params, Json::Value& result)
{
    const char* owner = "MapGeometryLayer";
    const char* cmd = "getTilesAtSub";
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, owner, cmd, "x", x) || !json_Int(result, params, owner, cmd, "y", y))
        return false;
    std::set<std::string> wanted;
    if (const Json::Value* names = Tarv::findMember(params, "layer-names"); names && names->isArray())
        for (const Json::Value& n : *names)
            if (n.isString())
                wanted.insert(n.asString());
    if (!mComposite || !geometry_)
        return false;
    const Foundation::Camera& camera = mComposite->camera;
    double point[3], direction[3];
    if (!mComposite->unprojectScreenPoint(x - static_cast<int32_t>(camera.viewportX),
                                          y - static_cast<int32_t>(camera.viewportY), 0, point, direction, false))
        return false;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double hit[3], normal[3], best = std::numeric_limits<double>::max();
    int32_t level = 0;
    // The window point's own ray (a parallel view's rays do not start at the eye).
    const double* origin = camera.isOrthographic() ? point : eye;
    Json::Value list(Json::arrayValue);
    if (!geometry_->intersectRay(origin, direction, hit, normal, level, best))
        return true;
    for (const MapGeometry::MapGeometryLayer::RasterAt& at : geometry_->rastersAt(hit)) {
        Map2D::IMap2DTileService& s = *at.service;
        if (!wanted.empty() && !wanted.count(s.mName))
            continue;
        const MapGeometry::RasterTileData& d = *at.data;
        const double* b = d.request.box;
        const int32_t w = d.imageWidth, h = d.imageHeight;
        Json::Value tile(Json::objectValue);
        tile["layer-name"] = s.mName;
        tile["layer-id"] = s.mId;
        tile["layer-type"] = s.mType;
        tile["i"] = static_cast<int32_t>((at.point[0] - b[0]) / (b[2] - b[0]) * (w - 1));
        tile["j"] = h - static_cast<int32_t>((at.point[1] - b[1]) / (b[3] - b[1]) * (h - 1)) - 1;
        tile["width"] = w;
        tile["height"] = h;
        Resource::Request request;
        s.getTileRequest(d.request, request);
        tile["url"] = request.url;
        if (s.projection)
            tile["projection"] = s.projection->name;
        tile["bbox"] = mapBoxText(b);
        list.append(tile);
    }
    for (const Json::Value& tile : list)
        result.append(tile);
    return true;
}

bool MapLayer::annotate(const Json::Value& params, Json::Value& result)
{
    const char* owner = "MapGeometryLayer";
    const char* cmd = "annotateSub";
    if (!geometry_)
        return true;
    double global[3] = {0, 0, 0};
    if (!json_Real(result, params, owner, cmd, "longitude", global[0]) ||
        !json_Real(result, params, owner, cmd, "latitude", global[1]))
        return false;
    json_Real_Opt(result, params, owner, cmd, "height", global[2]);
    MapGeometry::TerrainAnnotation a;
    // The terrain grid is Web Mercator.
    Tarv::IProjection* grid = Convertion::getProjection("EPSG:3857", true);
    double service[3] = {global[0], global[1], global[2]};
    if (grid && !grid->geographic)
        grid->fromGlobal(service, true, 1);
    a.servicePosition[0] = service[0];
    a.servicePosition[1] = service[1];
    bool clearPrevious = false;
    json_Bool_Opt(result, params, owner, cmd, "clear-previous", clearPrevious);
    if (clearPrevious)
        geometry_->clearAnnotations();
    std::string type;
    json_String_Opt(result, params, owner, cmd, "type", type);
    a.kind = 0;  // "circle-float", the only kind; other names are read as it
    if (mComposite)
        mComposite->globalToProjected(global, a.position);
    else
        std::copy(global, global + 3, a.position);
    json_Float_Opt(result, params, owner, cmd, "radius", a.radius);
    // Without "value" an annotation displaces nothing (the colour is no height).
    json_Float_Opt(result, params, owner, cmd, "value", a.value);
    geometry_->addAnnotation(a);
    if (mComposite)
        mComposite->markDirty();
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
