// The command table of the 2D map layer: configuration, map types, tile
// reloads, the camera commands it forwards to its 2D camera, external camera
// matrices, service picking and permanent offline caching.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Map2D/Map2DLayer.h"
#include "Projection/IProjection.h"
#include "Resource/Manager.h"
#include "Resource/PermanentCache.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Handler.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/IMap2DTileService.h"

namespace Map2D {

namespace {

constexpr const char* kLayerOwner = "Map2DLayer";

const char* const kCameraCommands[] = {"setPosition",       "getPosition",
                                       "getDisplayBoundingBox", "setDisplayBoundingBox",
                                       "getPositionForScreenCoordinate", "getScreenCoordinateForPosition",
                                       "setRotation",       "getRotation",
                                       "setAnimation"};

bool readNumbers(const Json::Value& value, size_t count, double* out)
{
    if (!value.isArray() || value.size() != count)
        return false;
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        if (!value[i].isNumeric())
            return false;
        out[i] = value[i].asDouble();
    }
    return true;
}

} // namespace

bool Map2DLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        for (const char* camera : kCameraCommands)
            if (name == camera) {
                Json::Value result;
                const bool ok = cameraCommand(camera, params, result);
                Tarv::appendResult(replies, result);
                return ok;
            }
        return Tarv::IBaseLayer::executeCommand(name, params, replies);
    }
    Json::Value result;
    const bool ok = (this->*(it->second))(params, result);
    Tarv::appendResult(replies, result);
    return ok;
}

void Map2DLayer::registerCommands()
{
    commands_ = {
        {"configure", &Map2DLayer::configure},
        {"setMapType", &Map2DLayer::setMapType},
        {"reloadTiles", &Map2DLayer::reloadTiles},
        {"setCameraMatrices", &Map2DLayer::setCameraMatrices},
        {"getServicesAt", &Map2DLayer::getServicesAt},
        {"estimatePermanentCaching", &Map2DLayer::estimatePermanentCaching},
        {"stopPermanentCaching", &Map2DLayer::stopPermanentCaching},
        {"startPermanentCaching", &Map2DLayer::startPermanentCaching},
        {"getPermanentCacheList", &Map2DLayer::getPermanentCacheList},
        {"registerPermanentCache", &Map2DLayer::registerPermanentCache},
    };
    blendingTime = 500;
    updateDelta = 250;
    mUpdateInterval = 250;
    useFiltering = true;
    visibleLoadPriority = 2.0f;
    hiddenLoadPriority = 1.5f;
    cameraMatricesGiven_ = false;
    childTileMaxLevelDifference = 3;
    tileLoadMaxQuery = 40;
    query_.running = false;
    orderingFlag_ = true;
}

bool Map2DLayer::cameraCommand(const char* name, const Json::Value& params, Json::Value& result)
{
    if (!camera_)
        return false;
    if (std::string(name) == "setPosition")
        for (auto& entry : states_)
            entry.second.currentLevel = 0;
    Json::Value replies(Json::arrayValue);
    const bool ok = camera_->executeCommand(name, params, replies);
    for (const Json::Value& r : replies)
        Tarv::appendResult(result, r);
    if (ok)
        requestUpdate();
    return ok;
}

bool Map2DLayer::configure(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure";
    json_UInt64_Opt(result, params, kLayerOwner, cmd, "blending-time", blendingTime);
    if (Tarv::findMember(params, "update-delta")) {
        Tarv::printMessage(Tarv::LogInfo, nullptr,
                           "The Map2DLayer command configure option 'update-delta' is deprecated. Please instead "
                           "use the Composite command 'setLayerUpdateRate'.");
        json_UInt64_Opt(result, params, kLayerOwner, cmd, "update-delta", updateDelta);
        mUpdateInterval = static_cast<int64_t>(std::min<uint64_t>(updateDelta, INT64_MAX));
        mLastUpdate = static_cast<int64_t>(std::min<uint64_t>(updateDelta, INT64_MAX));
    }
    json_String_Opt(result, params, kLayerOwner, cmd, "name", mName);
    if (camera_) {
        Json::Value replies(Json::arrayValue);
        camera_->executeCommand("configure", params, replies);
        for (const Json::Value& r : replies)
            Tarv::appendResult(result, r);
    }
    int32_t type = 0;
    json_Int_Opt(result, params, kLayerOwner, cmd, "type", type);
    for (IMap2DTileService* s : services_)
        s->setMapType(type);
    bool visible = isVisible();
    json_Bool_Opt(result, params, kLayerOwner, cmd, "visible", visible);
    if (visible != isVisible())
        setVisible(visible);
    json_Float_Opt(result, params, kLayerOwner, cmd, "visible-load-priority", visibleLoadPriority);
    json_Float_Opt(result, params, kLayerOwner, cmd, "hidden-load-priority", hiddenLoadPriority);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "use-filtering", useFiltering);
    bool fromRenderer = false;
    json_Bool_Opt(result, params, kLayerOwner, cmd, "camera-from-renderer", fromRenderer);
    if (fromRenderer && camera_) {
        camera_->release();
        camera_.reset();
    }
    json_Int_Opt(result, params, kLayerOwner, cmd, "child-tile-max-level-difference", childTileMaxLevelDifference);
    json_Int_Opt(result, params, kLayerOwner, cmd, "tile-load-max-query", tileLoadMaxQuery);
    std::string texture;
    json_String_Opt(result, params, kLayerOwner, cmd, "default-texture", texture);
    if (!texture.empty() && mComposite) {
        defaultTexture_ = std::make_unique<Render::TextureResource>(mComposite->getId(), texture,
                                                                   Render::TextureOption::Repeat);
        if (defaultTexture_->data)
            defaultTexture_->data->priority = std::numeric_limits<float>::max();
    }
    requestUpdate();
    return true;
}

bool Map2DLayer::setMapType(const Json::Value& params, Json::Value& result)
{
    drawList_.clear();
    int32_t type = 0;
    json_Int_Opt(result, params, kLayerOwner, "setMapType", "type", type);
    for (IMap2DTileService* s : services_) {
        s->setMapType(type);
        for (int32_t j = 0; j < s->mapTypeCount(); ++j) {
            s->hasMapType(j);
            states_.erase(static_cast<uint32_t>(s->mapTypeIndex()));
        }
    }
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool Map2DLayer::reloadServiceTiles(int32_t id, bool onlyMask, bool onlyDiffuse)
{
    const int32_t mode = onlyMask ? 2 : (onlyDiffuse ? 1 : 3);
    for (IMap2DTileService* s : services_)
        if (id == -1 || s->mId == id)
            s->setReloadState(mode);
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool Map2DLayer::reloadTiles(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "reloadTiles";
    bool onlyMask = false, onlyDiffuse = false, wait = false;
    int32_t id = -1;
    json_Bool_Opt(result, params, kLayerOwner, cmd, "only-mask", onlyMask);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "only-diffuse", onlyDiffuse);
    json_Int_Opt(result, params, kLayerOwner, cmd, "id", id);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "wait-for-complete", wait);
    if (!wait)
        return reloadServiceTiles(id, onlyMask, onlyDiffuse);
    for (IMap2DTileService* s : services_)
        if (id == -1 || s->mId == id) {
            s->loadingReportState = 1;
            s->setFlag(IMap2DTileService::ReloadWhenLoaded, true);
            if (mComposite)
                mComposite->markDirty();
            requestUpdate();
        }
    return true;
}

bool Map2DLayer::setCameraMatrices(const Json::Value& params, Json::Value& result)
{
    double projection[16], view[16], viewport[4];
    const Json::Value* p = Tarv::findMember(params, "projection");
    if (!p || !readNumbers(*p, 16, projection)) {
        Tarv::reportError(result, Tarv::LogWarning, "setCameraMatrices : invalid projection matrix.");
        return false;
    }
    const Json::Value* v = Tarv::findMember(params, "view");
    if (!v || !readNumbers(*v, 16, view)) {
        Tarv::reportError(result, Tarv::LogWarning, "setCameraMatrices : invalid view matrix");
        return false;
    }
    const Json::Value* w = Tarv::findMember(params, "viewport");
    if (!w || !readNumbers(*w, 4, viewport)) {
        Tarv::reportError(result, Tarv::LogWarning, "setCameraMatrices : invalid viewport values");
        return false;
    }
    for (int i = 0; i < 4; ++i)
        viewport_[i] = static_cast<int32_t>(std::clamp(viewport[i], -1e9, 1e9));
    std::copy(projection, projection + 16, projectionMatrix_);
    std::copy(view, view + 16, viewMatrix_);
    cameraMatricesGiven_ = true;
    requestUpdate();
    return true;
}

bool Map2DLayer::getServicesAt(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "getServicesAt";
    double x = 0, y = 0;
    if (!json_Real(result, params, kLayerOwner, cmd, "x", x) || !json_Real(result, params, kLayerOwner, cmd, "y", y))
        return false;
    bool ignoreMask = false;
    json_Bool_Opt(result, params, kLayerOwner, cmd, "ignore-mask", ignoreMask);
    if (!mComposite)
        return false;
    // Screen pixels count from the top; the camera's window from the bottom.
    Foundation::Vector3<double> world(x, mComposite->camera.viewportHeight - y, 0);
    mComposite->camera.unproject(world);
    Json::Value ids(Json::arrayValue);
    for (IMap2DTileService* s : services_) {
        if (!s->isVisible())
            continue;
        for (int32_t j = 0; j < s->mapTypeCount(); ++j) {
            if (!s->hasMapType(j))
                continue;
            double p[3] = {world.x, world.y, 0};
            Tarv::IProjection* cp = mComposite->projection;
            if (s->projection && cp && s->projection != cp && cp->name != "NONE" &&
                !cp->transform(s->projection, p, true, 1, -1))
                continue;
            p[2] = 0;
            if (!s->containsPoint(p))
                continue;
            bool hit = s->hasFlag(IMap2DTileService::DiscardMask) || ignoreMask;
            if (!hit) {
                const auto st = states_.find(static_cast<uint32_t>(s->mapTypeIndex()));
                if (st == states_.end())
                    continue;
                for (int32_t lod = s->maxLod(); lod >= s->minLod(); --lod) {
                    TileRequest t;
                    s->tileAt(p[0], p[1], lod, t);
                    const auto found = st->second.index.find(std::make_pair(t.key, t.mapType));
                    if (found == st->second.index.end() || !found->second.tile->isActive())
                        continue;
                    hit = found->second.tile->coversPoint(p);
                    break;
                }
            }
            if (hit)
                ids.append(s->mId);
        }
    }
    if (ids.empty())
        return false;
    for (const Json::Value& id : ids)
        result.append(id);
    return true;
}

// --------------------------------------------------------- permanent caching

namespace {

bool readCorner(Json::Value& result, const Json::Value& params, const char* key, const char* command,
                const char* source, double out[2])
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || v->isNull())
        return true;
    if (v->isArray()) {
        if (v->size() != 2) {
            char name[32];
            std::snprintf(name, sizeof name, "(\"%s\")", key);
            (void)source;  // the report below logs the text
            Tarv::reportError(result, Tarv::LogError,
                              "The parameter '%s' does not contain the correct number of items to be a vector2 in "
                              "the %s command %s. This value is mandatory.",
                              name, kLayerOwner, command);
            return false;
        }
        if ((*v)[0].isNumeric())
            out[0] = (*v)[0].asDouble();
        if ((*v)[1].isNumeric())
            out[1] = (*v)[1].asDouble();
        return true;
    }
    return json_Real(result, *v, kLayerOwner, command, "x", out[0]) &&
           json_Real(result, *v, kLayerOwner, command, "y", out[1]);
}

void cornerToService(IMap2DTileService& s, double corner[2])
{
    if (!s.projection)
        return;
    double p[3] = {corner[0], corner[1], 0};
    if (s.projection->fromGlobal(p, true, 1) && std::isfinite(p[0]) && std::isfinite(p[1])) {
        corner[0] = p[0];
        corner[1] = p[1];
    }
}

int64_t countQueryTiles(IMap2DTileService& s, const double bbmin[2], const double bbmax[2], int32_t minLod,
                        int32_t maxLod)
{
    const double rect[4] = {bbmin[0], bbmin[1], bbmax[0], bbmax[1]};
    int64_t total = 0;
    for (int32_t lod = minLod; lod <= maxLod; ++lod)
        total += s.countTiles(lod, rect);
    return total;
}

bool queryFromJson(Map2DLayer& layer, const Json::Value& params, PermanentQuery& q, Json::Value& result,
                   const char* command)
{
    const char* source = "Map2D::Map2DLayer::permanentQueryFromJSON()";
    json_Bool_Opt(result, params, kLayerOwner, command, "user-current-index", q.resumeFromCursor);
    if (!readCorner(result, params, "bbmin", command, source, q.bbmin) ||
        !readCorner(result, params, "bbmax", command, source, q.bbmax))
        return false;
    if (!json_Int(result, params, kLayerOwner, command, "id", q.id))
        return false;
    int32_t service = -1;
    json_Int_Opt(result, params, kLayerOwner, command, "service", service);
    json_Int_Opt(result, params, kLayerOwner, command, "layer-id", service);
    IMap2DTileService* s = layer.findService(service);
    if (!s) {
        Tarv::reportError(result, Tarv::LogError, "invalid layer id");
        return false;
    }
    q.running = true;
    q.service = s->mId;
    bool projected = false;
    json_Bool_Opt(result, params, kLayerOwner, command, "projected", projected);
    if (!projected) {
        cornerToService(*s, q.bbmax);
        cornerToService(*s, q.bbmin);
    }
    // Levels below the first the service has data for would only fail.
    q.minLod = s->firstDataLod();
    q.maxLod = s->maxLod();
    json_Int_Opt(result, params, kLayerOwner, command, "min-lod", q.minLod);
    json_Int_Opt(result, params, kLayerOwner, command, "max-lod", q.maxLod);
    q.maxInFlight = 9;
    json_Int_Opt(result, params, kLayerOwner, command, "max-in-flight-query", q.maxInFlight);
    q.maxInFlight = std::clamp(q.maxInFlight, 1, 4096);
    q.currentLod = q.minLod;
    json_Int_Opt(result, params, kLayerOwner, command, "start-x", q.cursor[0]);
    json_Int_Opt(result, params, kLayerOwner, command, "start-y", q.cursor[1]);
    json_Int_Opt(result, params, kLayerOwner, command, "start-z", q.currentLod);
    q.totalTiles = -1;
    json_Int64_Opt(result, params, kLayerOwner, command, "tile-count", q.totalTiles);
    if (q.totalTiles == -1)
        q.totalTiles = countQueryTiles(*s, q.bbmin, q.bbmax, q.minLod, q.maxLod);
    q.current = q.currentAtLastMessage = q.errors = 0;
    q.allRequestsGenerated = false;
    return true;
}

void queryToJson(const PermanentQuery& q, Json::Value& out)
{
    out["user-current-index"] = q.resumeFromCursor;
    out["bbmax"]["x"] = q.bbmax[0];
    out["bbmax"]["y"] = q.bbmax[1];
    out["bbmin"]["x"] = q.bbmin[0];
    out["bbmin"]["y"] = q.bbmin[1];
    out["id"] = q.id;
    out["min-lod"] = q.minLod;
    out["max-lod"] = q.maxLod;
    out["layer-id"] = q.service;
    out["projected"] = true;
    out["max-in-flight-query"] = q.maxInFlight;
    out["start-x"] = q.cursor[0];
    out["start-y"] = q.cursor[1];
    out["start-z"] = q.currentLod;
    out["tile-count"] = static_cast<Json::Int64>(q.totalTiles);
}

void collectPermanentRequests(const Map2DLayer& layer, std::vector<TileRequest>& list, IMap2DTileService& s,
                              int32_t n, PermanentQuery& q)
{
    const double rect[4] = {q.bbmin[0], q.bbmin[1], q.bbmax[0], q.bbmax[1]};
    while (!q.allRequestsGenerated) {
        const bool ok = s.collectTilesBatch(q.currentLod, rect, list, 0, n, q.cursor, q.resumeFromCursor,
                                            layer.visibleLoadPriority * 0.1f, layer.hiddenLoadPriority * 0.1f);
        q.resumeFromCursor = !ok;
        if (!ok)
            break;
        q.currentLod += 1;
        q.allRequestsGenerated = q.maxLod < q.currentLod;
    }
}

void flushPermanentSources()
{
    if (auto& manager = Resource::Manager::instance())
        manager->forEachSourceFlush();
}

} // namespace

bool Map2DLayer::estimatePermanentCaching(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "estimatePermanentCaching";
    const char* source = "Map2D::Map2DLayer::estimatePermanentCaching()";
    double bbmin[2] = {0, 0}, bbmax[2] = {0, 0};
    if (params.isObject() && (!readCorner(result, params, "bbmin", cmd, source, bbmin) ||
                              !readCorner(result, params, "bbmax", cmd, source, bbmax)))
        return false;
    int32_t id = -1;
    json_Int_Opt(result, params, kLayerOwner, cmd, "service", id);
    IMap2DTileService* s = findService(id);
    if (!s) {
        Tarv::printMessage(Tarv::LogError, source, "cannot get tile service with id %d", id);
        return false;
    }
    int32_t minLod = s->firstDataLod(), maxLod = s->maxLod();
    json_Int_Opt(result, params, kLayerOwner, cmd, "min-lod", minLod);
    json_Int_Opt(result, params, kLayerOwner, cmd, "max-lod", maxLod);
    cornerToService(*s, bbmax);
    cornerToService(*s, bbmin);
    Tarv::resultMember(result, "tile-count") =
        static_cast<Json::UInt64>(std::max<int64_t>(0, countQueryTiles(*s, bbmin, bbmax, minLod, maxLod)));
    return true;
}

bool Map2DLayer::getPermanentCacheList(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "getPermanentCacheList";
    PermanentQuery q;
    if (!queryFromJson(*this, params, q, result, cmd))
        return false;
    IMap2DTileService* s = findService(q.service);
    if (!s) {
        Tarv::reportError(result, Tarv::LogError, "invalid layer id");
        return false;
    }
    bool registerToCache = false;
    std::string folder;
    int32_t salt = 0;
    json_Bool_Opt(result, params, kLayerOwner, cmd, "register-to-cache", registerToCache);
    json_String_Opt(result, params, kLayerOwner, cmd, "permanentCacheFolder", folder);
    json_Int_Opt(result, params, kLayerOwner, cmd, "cacheSalt", salt);
    std::vector<TileRequest> list;
    collectPermanentRequests(*this, list, *s, q.maxInFlight, q);
    if (registerToCache) {
        std::vector<Resource::Request> requests;
        for (const TileRequest& t : list) {
            Resource::Request r;
            r.permanentCacheId = q.id;
            s->getTileRequest(t, r);
            requests.push_back(r);
        }
        auto& manager = Resource::Manager::instance();
        if (!manager || !manager->registerCaches(q.id, requests))
            return false;
        flushPermanentSources();
        return true;
    }
    Json::Value files(Json::arrayValue);
    for (const TileRequest& t : list) {
        Resource::Request r;
        r.permanentCacheId = q.id;
        s->getTileRequest(t, r);
        Json::Value entry;
        entry["url"] = r.url;
        entry["path"] = folder + Resource::permanentPath(r, static_cast<uint32_t>(salt));
        files.append(entry);
    }
    Tarv::resultMember(result, "permanent-cache-files") = files;
    if (!q.allRequestsGenerated) {
        Json::Value next(Json::objectValue);
        queryToJson(q, next);
        next["permanentCacheFolder"] = folder;
        next["cacheSalt"] = salt;
        Tarv::resultMember(result, "next") = next;
    }
    return true;
}

bool Map2DLayer::registerPermanentCache(const Json::Value& params, Json::Value& result)
{
    Json::Value copy = params.isObject() ? params : Json::Value(Json::objectValue);
    copy["register-to-cache"] = true;
    return getPermanentCacheList(copy, result);
}

bool Map2DLayer::startPermanentCaching(const Json::Value& params, Json::Value& result)
{
    if (query_.running) {
        Tarv::reportError(result, Tarv::LogError, "permanent caching already started");
        return false;
    }
    Tarv::printMessage(Tarv::LogWarning, "Map2D::Map2DLayer::startPermanentCaching()",
                       "startPermanentCaching has been deprecated 2021.10, use getPermanentCacheList and "
                       "registerPermanentCache instead.");
    PermanentQuery q;
    q.cursor[0] = query_.cursor[0];
    q.cursor[1] = query_.cursor[1];
    if (!queryFromJson(*this, params, q, result, "startPermanentCaching")) {
        query_.running = false;
        return false;
    }
    query_ = std::move(q);
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool Map2DLayer::stopPermanentCaching(const Json::Value&, Json::Value&)
{
    if (!query_.running)
        return false;
    Json::Value message(Json::objectValue);
    message["action"] = "caching-progress";
    message["current"] = query_.current;
    message["cache-id"] = query_.id;
    message["total"] = static_cast<Json::UInt64>(std::max<int64_t>(query_.totalTiles, 0));
    message["canceled"] = true;
    if (mComposite)
        mComposite->sendCallback(message);
    query_.running = false;
    query_.inFlight.clear();
    flushPermanentSources();
    if (mComposite)
        mComposite->markDirty();
    return false;
}

void Map2DLayer::permanentQueryStep()
{
    PermanentQuery& q = query_;
    if (!q.running)
        return;
    for (auto it = q.inFlight.begin(); it != q.inFlight.end();) {
        const int32_t state = (*it && (*it)->handler) ? (*it)->handler->getState() : Resource::Handler::Failed;
        if (state == Resource::Handler::Active || state == Resource::Handler::Failed) {
            if (state == Resource::Handler::Failed)
                ++q.errors;
            ++q.current;
            it = q.inFlight.erase(it);
        } else {
            ++it;
        }
    }
    IMap2DTileService* s = findService(q.service);
    const Json::UInt64 total = static_cast<Json::UInt64>(std::max<int64_t>(q.totalTiles, 0));
    if (!s) {
        Tarv::printMessage(Tarv::LogWarning, "Map2D::Map2DLayer::handlePermanentQuery()",
                           "terminating permanent caching query : service is not present anymore.");
        q.running = false;
        q.inFlight.clear();
        flushPermanentSources();
        Json::Value message(Json::objectValue);
        message["action"] = "caching-progress";
        message["current"] = q.current;
        message["cache-id"] = q.id;
        message["total"] = total;
        message["error"] = q.errors;
        message["canceled"] = true;
        if (mComposite)
            mComposite->sendCallback(message);
        return;
    }
    if (!q.allRequestsGenerated) {
        if (q.current - q.currentAtLastMessage > 20) {
            flushPermanentSources();
            Json::Value message(Json::objectValue);
            message["action"] = "caching-progress";
            message["current"] = q.current;
            message["error"] = q.errors;
            message["cache-id"] = q.id;
            message["total"] = total;
            if (mComposite)
                mComposite->sendCallback(message);
            q.currentAtLastMessage = q.current;
        }
        const int32_t free = q.maxInFlight - static_cast<int32_t>(q.inFlight.size());
        if (free > 0) {
            std::vector<TileRequest> list;
            collectPermanentRequests(*this, list, *s, free, q);
            for (const TileRequest& t : list) {
                Resource::Request r;
                s->getTileRequest(t, r);
                r.permanentCacheId = q.id;
                r.flags |= Resource::Request::NoShare;
                q.inFlight.push_back(Resource::makeRequest(mComposite ? mComposite->getId() : -1, r));
            }
        }
        requestUpdate();
        return;
    }
    if (q.inFlight.empty()) {
        q.running = false;
        flushPermanentSources();
        Json::Value message(Json::objectValue);
        message["action"] = "caching-progress";
        message["current"] = total;
        message["cache-id"] = q.id;
        message["error"] = q.errors;
        message["total"] = total;
        message["finished"] = true;
        if (mComposite)
            mComposite->sendCallback(message);
    } else {
        requestUpdate();
    }
}

} // namespace Map2D
