#include "Map/MapLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Map/EpipolarTileData.h"
#include "Map/RayTests.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "MapGeometry/MapGeometryLayerDeprecated.h"
#include "Navigation/BaseMapInputLayer.h"
#include "OSGB/OSGBLoader.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "TileService/IMap2DTileService.h"

namespace Map {

namespace {

using Map2D::IMap2DTileService;
constexpr double kLargest = std::numeric_limits<double>::max();

bool sameProjection(Tarv::IProjection* a, Tarv::IProjection* b)
{
    return !a || !b || a == b;
}

bool convertPoint(Tarv::IProjection* from, Tarv::IProjection* to, double p[3])
{
    if (!from || !to || from == to || from->name == "NONE" || to->name == "NONE")
        return true;
    return from->transform(to, p, true, 1, -1) && std::isfinite(p[0]) && std::isfinite(p[1]) &&
           std::isfinite(p[2]);
}

// Near the date line on a globe the point of a tile nearest to the eye may lie
// on the far side of +-180 degrees: the eye's longitude moved by a whole turn,
// clamped into the tile's longitudes, is then nearer than the point clamped in
// the service projection. p (service projection) becomes that point.
void wrapNearestPointAcrossDateLine(const Compositing::Composite& composite, Tarv::IProjection* service,
                                    const double box[4], const double eyeGlobal[3], double p[3])
{
    auto toGlobal = [&](const double in[3], double out[3]) {
        double q[3] = {in[0], in[1], in[2]};
        if (!convertPoint(service, composite.projection, q))
            return false;
        composite.projectedToGlobal(q, out);
        return std::isfinite(out[0]) && std::isfinite(out[1]);
    };
    double g[3];
    if (!toGlobal(p, g) || !(std::fabs(g[0] - eyeGlobal[0]) > 90))
        return;
    const double c0[3] = {box[0], box[1], p[2]}, c1[3] = {box[2], box[3], p[2]};
    double g0[3], g1[3];
    if (!toGlobal(c0, g0) || !toGlobal(c1, g1))
        return;
    const double lonLo = std::min(g0[0], g1[0]), lonHi = std::max(g0[0], g1[0]);
    const double latLo = std::min(g0[1], g1[1]), latHi = std::max(g0[1], g1[1]);
    double best = std::fabs(g[0] - eyeGlobal[0]), chosen = 0;
    bool wrapped = false;
    for (const double turn : {-360.0, 360.0}) {
        const double eye = eyeGlobal[0] + turn;
        const double candidate = std::clamp(eye, lonLo, lonHi);
        if (std::fabs(candidate - eye) < best) {
            best = std::fabs(candidate - eye);
            chosen = candidate;
            wrapped = true;
        }
    }
    if (!wrapped)
        return;
    const double global[3] = {chosen, std::clamp(eyeGlobal[1], latLo, latHi), g[2]};
    double q[3];
    composite.globalToProjected(global, q);
    if (convertPoint(composite.projection, service, q))
        std::copy(q, q + 3, p);
}

bool handlerSettled(const MapTilePtr& tile)
{
    if (!tile->data)
        return true;
    const int32_t s = tile->data->getState();
    return s == Resource::Handler::Active || s == Resource::Handler::Idle || s == Resource::Handler::Failed;
}

void storeMapTilePriority(const MapTilePtr& tile, float value)
{
    if (tile && tile->data)
        __atomic_store(&tile->data->priority, &value, __ATOMIC_RELAXED);
}

} // namespace

MapLayer::MapLayer(int32_t id) : Tarv::IBaseLayer(id), Services::IHeightSamplingService(Terrain)
{
    terrainDepthClear_.commandFlags = Render::RenderCommand::ClearDepth | Render::RenderCommand::InShadowPasses;
    finalDepthClear_.commandFlags = Render::RenderCommand::ClearDepth;
}

MapLayer::~MapLayer()
{
    std::lock_guard<std::mutex> lock(frameLock_);
    frameTiles_.clear();
}

bool MapLayer::isDraped(const IMap2DTileService& s) const
{
    return MapGeometry::MapGeometryLayer::accepts(s);
}

// ---------------------------------------------------------------- life cycle

bool MapLayer::initialize()
{
    if (!mComposite)
        return true;
    geometry_ = std::make_unique<MapGeometry::MapGeometryLayer>(mComposite->getId());
    geometry_->renderContextTag = mComposite->getContextId();
    // The composite's shared tile selection culls against this terrain and
    // chooses its tiles.
    geometry_->attachComposite(mComposite);
    mComposite->terrainSlot = geometry_.get();
    std::vector<IMap2DTileService*> services;
    std::vector<BaseMapInputLayer*> inputs;
    const auto& layers = mComposite->layers;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (*it == this)
            continue;
        if (auto* s = dynamic_cast<IMap2DTileService*>(*it)) {
            nextMapTypeIndex_ = static_cast<uint32_t>(s->assignMapTypeIndex(static_cast<int32_t>(nextMapTypeIndex_)));
            services.push_back(s);
        } else if (auto* input = dynamic_cast<BaseMapInputLayer*>(*it)) {
            input->setActiveInputType(inputType);
            inputs.push_back(input);
        }
    }
    tileServices_.insert(tileServices_.end(), services.begin(), services.end());
    inputLayers_.insert(inputLayers_.end(), inputs.begin(), inputs.end());
    return true;
}

void MapLayer::onLayerAdded(Tarv::IBaseLayer* layer)
{
    if (layer != this && layer->mType == mType && !mType.empty())
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Two Map layers are added to the same composite. This is currently not supported");
    if (auto* s = dynamic_cast<IMap2DTileService*>(layer)) {
        if (std::find(tileServices_.begin(), tileServices_.end(), s) != tileServices_.end())
            return;
        nextMapTypeIndex_ = static_cast<uint32_t>(s->assignMapTypeIndex(static_cast<int32_t>(nextMapTypeIndex_)));
        s->setMapType(mapType);
        tileServices_.insert(tileServices_.begin(), s);
        servicesChanged_ = true;
        terrainScanned_ = false;
    } else if (auto* input = dynamic_cast<BaseMapInputLayer*>(layer)) {
        input->setActiveInputType(inputType);
        inputLayers_.push_back(input);
    }
}

void MapLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    if (auto* s = dynamic_cast<IMap2DTileService*>(layer)) {
        if (std::find(tileServices_.begin(), tileServices_.end(), s) != tileServices_.end()) {
            reloadTiles(s->mapTypeIndex());
            {
                // The frame's tiles may belong to the service that goes.
                std::lock_guard<std::mutex> lock(frameLock_);
                frameTiles_.clear();
            }
            tileServices_.erase(std::remove(tileServices_.begin(), tileServices_.end(), s), tileServices_.end());
            servicesChanged_ = true;
            // Terrain tiles may name the service that goes: its imagery leaves
            // them; an elevation service has them built again.
            if (geometry_)
                geometry_->removeService(s);
        }
    }
    if (auto* input = dynamic_cast<BaseMapInputLayer*>(layer))
        inputLayers_.erase(std::remove(inputLayers_.begin(), inputLayers_.end(), input), inputLayers_.end());
}

void MapLayer::onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after)
{
    // The terrain keeps its built tiles and moves them into the new projection.
    if (geometry_)
        geometry_->onProjectionChanged(before, after);
}

void MapLayer::onLayerPriorityChanged(Tarv::IBaseLayer* layer)
{
    if (dynamic_cast<IMap2DTileService*>(layer)) {
        servicesChanged_ = true;
        if (mComposite)
            mComposite->markDirty();
    }
}

void MapLayer::release()
{
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        frameTiles_.clear();
    }
    inputLayers_.clear();
    tileServices_.clear();
    serviceTiles_.clear();
    if (geometry_) {
        geometry_->detachComposite();
        if (mComposite && mComposite->terrainSlot == geometry_.get())
            mComposite->terrainSlot = nullptr;
    }
    geometry_.reset();
}

void MapLayer::activateInputLayers()
{
    for (BaseMapInputLayer* input : inputLayers_)
        input->setActiveInputType(inputType);
}

// ---------------------------------------------------------------- per frame

void MapLayer::sortServices()
{
    if (!servicesChanged_)
        for (IMap2DTileService* s : tileServices_)
            if (s->hasFlag(IMap2DTileService::MapTypesChanged))
                servicesChanged_ = true;
    if (!servicesChanged_)
        return;
    std::stable_sort(tileServices_.begin(), tileServices_.end(),
                     [](const IMap2DTileService* a, const IMap2DTileService* b) { return a->mPriority < b->mPriority; });
    int32_t counter = 1;
    for (IMap2DTileService* s : tileServices_) {
        s->setFlag(IMap2DTileService::MapTypesChanged, false);
        for (int32_t i = 0; i < s->mapTypeCount(); ++i)
            if (s->hasMapType(i))
                s->setDrawOrder(counter++);
    }
    servicesChanged_ = false;
}

MapLayer::ServiceTiles* MapLayer::entryOf(uint32_t index)
{
    const auto it = serviceTiles_.find(index);
    return it == serviceTiles_.end() ? nullptr : &it->second;
}

void MapLayer::update(const Tarv::LayerUpdateArgs& args)
{
    camera_ = &args.camera;
    sortServices();
    if (geometry_ && !terrainScanned_) {
        // Terrain settings of an older configuration's "MapGeometry" layer.
        terrainScanned_ = true;
        if (mComposite)
            for (auto it = mComposite->layers.rbegin(); it != mComposite->layers.rend(); ++it)
                if (auto* old = dynamic_cast<MapGeometry::MapGeometryLayerDeprecated*>(*it)) {
                    Json::Value scratch;
                    geometry_->configureSub(old->storedConfiguration, scratch);
                }
    }
    if (geometry_) {
        std::vector<IMap2DTileService*> draped;
        for (IMap2DTileService* s : tileServices_)
            if (isDraped(*s)) {
                // The colour table's texture before the terrain dresses its batches.
                if (s->isVisible())
                    s->prepareRenderResources();
                draped.push_back(s);
            }
        geometry_->update(draped, args.camera, mComposite ? mComposite->projection : nullptr);
    }
    std::vector<MapTilePtr> list;
    Json::Value callback;
    terrainDrawOrder_ = 0;
    for (IMap2DTileService* s : tileServices_) {
        if (!s->isVisible()) {
            const auto it = serviceTiles_.find(static_cast<uint32_t>(s->mapTypeIndex()));
            if (it != serviceTiles_.end()) {
                serviceTiles_.erase(it);
                s->loadingReportState = 0;
            }
            continue;
        }
        s->prepareRenderResources();
        bool placed = false;
        for (int32_t i = 0; i < s->mapTypeCount(); ++i) {
            const bool active = s->hasMapType(i);
            const uint32_t index = static_cast<uint32_t>(s->mapTypeIndex());
            if (!active) {
                serviceTiles_.erase(index);
                continue;
            }
            if (isDraped(*s)) {
                // Draped imagery belongs to the terrain geometry; this layer keeps only its entry.
                serviceTiles_[index];
                terrainDrawOrder_ = static_cast<uint32_t>(s->drawOrder);
                bool complete = false;
                if (geometry_ && geometry_->isServiceIdle(index, complete))
                    sendLoadingInformation(*s, complete, callback);
                continue;
            }
            placed = tilePass(*s, list, callback) || placed;
        }
        // The move is applied: left set, every later frame would place the
        // tiles again (a service that moves every frame sets it again).
        if (placed)
            s->setFlag(IMap2DTileService::GeometryChanged, false);
    }
    if (geometry_ && geometry_->drawListRevision != seenTerrainRevision_) {
        // The ground changed under the input layers: they sample it again.
        seenTerrainRevision_ = geometry_->drawListRevision;
        for (BaseMapInputLayer* input : inputLayers_)
            input->groundPending = true;
    }
    int32_t finest = 0;
    for (const MapTilePtr& t : list)
        if (t->isReady())
            finest = std::max(finest, t->request.lod);
    currentLod_ = finest;
    if (!callback.isNull() && mComposite)
        mComposite->sendCallback(callback);
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        frameTiles_.swap(list);
    }
    ++frameCounter_;
    camera_ = nullptr;
    // The previous list goes here, outside the lock.
}

std::vector<MapTilePtr> MapLayer::frameTiles()
{
    std::lock_guard<std::mutex> lock(frameLock_);
    return frameTiles_;
}

void MapLayer::sendLoadingInformation(IMap2DTileService& s, bool complete, Json::Value& callback)
{
    Json::Value who(Json::objectValue);
    who["name"] = s.mName;
    who["id"] = s.mId;
    if (complete && s.loadingReportState != 2) {
        s.loadingReportState = 2;
        callback["action"] = "loadingInformation";
        callback["loadingComplete"] = who;
    } else if (!complete && s.loadingReportState != 1) {
        s.loadingReportState = 1;
        callback["action"] = "loadingInformation";
        callback["loadingInProgress"] = who;
    }
}

void MapLayer::tellPlacementMoved(TileNode& node)
{
    if (node.tile)
        node.tile->placementMoved();
    for (TileNode& child : node.children)
        tellPlacementMoved(child);
}

bool MapLayer::tilePass(IMap2DTileService& s, std::vector<MapTilePtr>& frameList, Json::Value& callback)
{
    const uint32_t index = static_cast<uint32_t>(s.mapTypeIndex());
    const int32_t refresh = s.reloadState();
    if (refresh == IMap2DTileService::DropTiles)
        reloadTiles(index);
    else if (refresh != 0)
        refreshTiles(index);
    ServiceTiles& entry = serviceTiles_[index];
    bool purge = false;
    bool complete = true;
    bool placed = false;
    const Foundation::Camera& camera = *camera_;
    if (s.isVisibleFrom(camera)) {
        // Tiles made from here on already stand where the service now puts them.
        placed = s.hasFlag(IMap2DTileService::GeometryChanged);
        if (placed)
            tellPlacementMoved(entry.top);
        const bool needed = s.loadingReportState != 2 || (camera.flags & Foundation::Camera::Moved) ||
                            (entry.top.flags & 2);
        if (needed) {
            TraversalContext context;
            context.camera = &camera;
            context.service = &s;
            context.resourcePriority = resourcePriority;
            if (eyeInServiceProjection(camera, s, context)) {
                viewBounds(camera, s, context.viewBounds);
                complete = s.hasFlag(IMap2DTileService::HaveGeometry) ? selectComplete(context, entry.top)
                                                                     : selectProgressive(context, entry.top);
            }
            purge = true;
        }
        sendLoadingInformation(s, complete, callback);
        std::vector<MapTilePtr> tiles;
        for (TileNode& child : entry.top.children)
            collectDrawTiles(child, tiles, !s.hasFlag(IMap2DTileService::HaveGeometry));
        // Coarse tiles first: finer ones are drawn over the parents they refine.
        std::stable_sort(tiles.begin(), tiles.end(),
                         [](const MapTilePtr& a, const MapTilePtr& b) { return a->request.lod < b->request.lod; });
        for (const MapTilePtr& t : tiles) {
            t->prepare(s);
            frameList.push_back(t);
        }
    } else {
        purge = true;
    }
    s.setReloadState(0);
    if (purge)
        purgeStaleTiles(entry);
    entry.drawOrder = static_cast<uint32_t>(s.drawOrder);
    return placed;
}

bool MapLayer::eyeInServiceProjection(const Foundation::Camera& camera, IMap2DTileService& s,
                                      TraversalContext& context) const
{
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    if (mComposite)
        mComposite->projectedToGlobal(eye, context.eyeGlobal);
    else
        std::copy(eye, eye + 3, context.eyeGlobal);
    std::copy(eye, eye + 3, context.eyeService);
    Tarv::IProjection* composite = mComposite ? mComposite->projection : nullptr;
    if (!s.projection || sameProjection(s.projection, composite))
        return true;
    if (s.projection->name == "EPSG:3857" && composite->name != "NONE") {
        Map2D::Mercator::fromGeographic(context.eyeGlobal[0], context.eyeGlobal[1], context.eyeService[0],
                                        context.eyeService[1]);
        context.eyeService[2] = eye[2];
        return true;
    }
    return convertPoint(composite, s.projection, context.eyeService);
}

void MapLayer::viewBounds(const Foundation::Camera& camera, IMap2DTileService& s, double b[4]) const
{
    b[0] = camera.frustum.boundsMin.x;
    b[1] = camera.frustum.boundsMin.y;
    b[2] = camera.frustum.boundsMax.x;
    b[3] = camera.frustum.boundsMax.y;
    Tarv::IProjection* composite = mComposite ? mComposite->projection : nullptr;
    if (!s.projection || sameProjection(s.projection, composite))
        return;
    b[0] = b[1] = 3.4028234663852886e38;
    b[2] = b[3] = -3.4028234663852886e38;
    const bool geocentric = mComposite && mComposite->isGeocentric();
    if (camera.isOrthographic() && geocentric && camera.eye.length() < 10)
        return;
    for (const Foundation::Vector3<double>& corner : camera.frustum.corners) {
        double p[3] = {corner.x, corner.y, corner.z};
        if (!geocentric) {
            p[0] = std::clamp(p[0], s.displayExtents[0], s.displayExtents[3]);
            p[1] = std::clamp(p[1], s.displayExtents[1], s.displayExtents[4]);
        }
        if (!convertPoint(composite, s.projection, p))
            continue;
        b[0] = std::min(b[0], p[0]);
        b[1] = std::min(b[1], p[1]);
        b[2] = std::max(b[2], p[0]);
        b[3] = std::max(b[3], p[1]);
    }
    if (geocentric) {
        // The frustum of a globe view reaches round the earth: the whole service is in view.
        b[0] = std::min(b[0], s.extents[0]);
        b[1] = std::min(b[1], s.extents[1]);
        b[2] = std::max(b[2], s.extents[3]);
        b[3] = std::max(b[3], s.extents[4]);
    }
}

int32_t MapLayer::desiredLod(const TraversalContext& context, const TileNode& node) const
{
    IMap2DTileService& s = *context.service;
    const Foundation::Camera& camera = *context.camera;
    const Map2D::TileRequest& r = node.request;
    double b = 1;
    double a = 0.99;
    double p[3];
    double box[6];
    if (node.tile && node.tile->boundingBox(box)) {
        if (!camera.frustum.intersectsBox(Foundation::AABB3<double>({box[0], box[1], box[2]}, {box[3], box[4], box[5]})))
            return s.minLod();
        p[0] = std::clamp(camera.eye.x, box[0], box[3]);
        p[1] = std::clamp(camera.eye.y, box[1], box[4]);
        p[2] = std::clamp(camera.eye.z, box[2], box[5]);
    } else {
        const double* v = context.viewBounds;
        if (!(v[2] > r.box[0] && v[0] < r.box[2] && v[3] > r.box[1] && v[1] < r.box[3]))
            return s.minLod();
        p[0] = std::clamp(context.eyeService[0], r.box[0], r.box[2]);
        p[1] = std::clamp(context.eyeService[1], r.box[1], r.box[3]);
        p[2] = s.heightOffset;
        if (mComposite && mComposite->isGeocentric())
            wrapNearestPointAcrossDateLine(*mComposite, s.projection ? s.projection : mComposite->projection, r.box,
                                           context.eyeGlobal, p);
        if (s.hasFlag(IMap2DTileService::MetricResolution) && s.projection)
            b = s.projection->geographic ? 111319.26815429199 : 1;
        Tarv::IProjection* composite = mComposite ? mComposite->projection : nullptr;
        if (s.projection && !sameProjection(s.projection, composite) && !convertPoint(s.projection, composite, p))
            return s.minLod();
        if (s.hasFlag(IMap2DTileService::LodUsingAngle) && !camera.isOrthographic()) {
            double up[3] = {0, 0, 1};
            if (mComposite && mComposite->isGeocentric()) {
                const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                if (n > 0)
                    for (int i = 0; i < 3; ++i)
                        up[i] = p[i] / n;
            }
            double e[3] = {camera.eye.x - p[0], camera.eye.y - p[1], camera.eye.z - p[2]};
            const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            const double c = n > 0 ? std::fabs((e[0] * up[0] + e[1] * up[1] + e[2] * up[2]) / n) : 0.0;
            if (c <= 2.220446049250313e-16)
                return s.minLod();
            a = 0.1 / c + 0.99;
        }
    }
    const double d = camera.pixelSizeAt(Foundation::Vector3<double>(p[0], p[1], p[2]));
    return s.lodForResolution(d * a / b * s.lodFactor);
}

bool MapLayer::selectProgressive(TraversalContext& context, TileNode& node)
{
    IMap2DTileService& s = *context.service;
    const bool top = (node.flags & 4) != 0;
    bool complete = top ? true : (node.tile ? (node.tile->isReady() || handlerSettled(node.tile)) : false);
    if (node.flags & 2)
        reloadSubtree(node, s);
    int32_t lod = s.minLod();
    if (!top) {
        if (lod <= node.request.lod && desiredLod(context, node) < node.request.lod) {
            clearChildren(node, s);
            return true;
        }
        if (!node.tile)
            node.tile = tileFor(node.request, s);
        if (node.tile)
            node.tile->lastUsedFrame = frameCounter_;
        lod = node.request.lod + 1;
    }
    if (s.maxLod() < lod || (node.children.empty() && !buildChildren(context, node, lod, false))) {
        if (!node.tile)
            return top ? complete : false;
        return node.tile->isReady() || handlerSettled(node.tile);
    }
    for (TileNode& child : node.children)
        complete = selectProgressive(context, child) && complete;
    return childUpkeep(context, node) && complete;
}

bool MapLayer::selectComplete(TraversalContext& context, TileNode& node)
{
    IMap2DTileService& s = *context.service;
    const bool top = (node.flags & 4) != 0;
    if (node.flags & 2)
        reloadSubtree(node, s);
    int32_t lod = s.minLod();
    if (!top) {
        if (lod <= node.request.lod && desiredLod(context, node) <= node.request.lod) {
            clearChildren(node, s);
            return true;
        }
        if (!node.tile)
            node.tile = tileFor(node.request, s);
        node.tile->lastUsedFrame = frameCounter_;
        if (node.request.lod < 0)
            return true;
        lod = node.request.lod + 1;
        if (!node.tile->isReady() && !handlerSettled(node.tile))
            return false;
    }
    if (s.maxLod() < lod || (node.children.empty() && !buildChildren(context, node, lod, true)))
        return node.tile && node.tile->isReady();
    bool settled = true;
    for (TileNode& child : node.children)
        if (child.tile && !handlerSettled(child.tile))
            settled = false;
    if (settled)
        for (TileNode& child : node.children)
            settled = selectComplete(context, child) && settled;
    return childUpkeep(context, node) && settled;
}

// Refreshes the children's tiles and weighs their loads; false while one of
// them still has replacement data in flight.
bool MapLayer::childUpkeep(TraversalContext& context, TileNode& node)
{
    IMap2DTileService& s = *context.service;
    bool pending = false;
    for (TileNode& child : node.children) {
        const MapTilePtr& t = child.tile;
        if (!t)
            continue;
        if (t->wantsReload(pending) && t->dataState() == Resource::Handler::Active && t->commitPending())
            t->reload(mComposite ? mComposite->getId() : -1, s, t->request);
        if (!t->commitPending())
            pending = true;
        const double ex = std::clamp(context.eyeService[0], t->request.box[0], t->request.box[2]) -
                          context.eyeService[0];
        const double ey = std::clamp(context.eyeService[1], t->request.box[1], t->request.box[3]) -
                          context.eyeService[1];
        const double d = std::sqrt(ex * ex + ey * ey);
        storeMapTilePriority(t, static_cast<float>(100.0 / (d + 1) + t->request.priority));
    }
    return !pending;
}

bool MapLayer::buildChildren(TraversalContext& context, TileNode& node, int32_t lod, bool createTiles)
{
    IMap2DTileService& s = *context.service;
    if (node.tile && node.tile->hasOwnChildren()) {
        // Paged tiles: the files their parent names, each with its box.
        std::vector<OSGB::PagedChild> paged;
        const double eye[3] = {context.camera->eye.x, context.camera->eye.y, context.camera->eye.z};
        if (!node.tile->collectChildren(paged, eye, context.resourcePriority))
            return false;
        for (const OSGB::PagedChild& c : paged) {
            TileNode child;
            child.request = c.request;
            child.tile = tileFor(c.request, s, c.fileName);
            child.tile->sourceName = c.fileName;
            std::copy(c.boxMin, c.boxMin + 3, child.tile->childBox);
            std::copy(c.boxMax, c.boxMax + 3, child.tile->childBox + 3);
            child.tile->hasChildBox = true;
            node.children.push_back(std::move(child));
        }
        return !node.children.empty();
    }
    std::vector<Map2D::TileRequest> requests;
    bool supplied = false;
    if (node.tile)
        supplied = s.collectChildTiles(node.request, requests, context.resourcePriority);
    if (!supplied) {
        double box[4];
        if (node.flags & 4) {
            box[0] = s.extents[0];
            box[1] = s.extents[1];
            box[2] = s.extents[3];
            box[3] = s.extents[4];
        } else {
            const double* b = node.request.box;
            const double shrink = 0.0001 * std::hypot(b[2] - b[0], b[3] - b[1]);
            box[0] = b[0] + shrink;
            box[1] = b[1] + shrink;
            box[2] = b[2] - shrink;
            box[3] = b[3] - shrink;
        }
        s.collectTiles(lod, box, requests, 0, context.resourcePriority, 1.0f);
    }
    for (const Map2D::TileRequest& r : requests) {
        TileNode child;
        child.request = r;
        if (createTiles)
            child.tile = tileFor(r, s);
        node.children.push_back(std::move(child));
    }
    return !node.children.empty();
}

MapTilePtr MapLayer::tileFor(const Map2D::TileRequest& r, IMap2DTileService& s, const std::string& name)
{
    ServiceTiles& entry = serviceTiles_[static_cast<uint32_t>(s.mapTypeIndex())];
    const auto key = std::make_pair(r.key, r.mapType);
    const auto it = entry.cache.find(key);
    const int32_t context = mComposite ? mComposite->getId() : -1;
    MapTilePtr tile;
    if (it != entry.cache.end()) {
        tile = it->second;
        // Idle: its job ended without data (cancelled); start it again.
        if (tile && tile->data && tile->data->getState() == Resource::Handler::Idle && !tile->pendingData)
            tile->reload(context, s, r);
    } else {
        if (r.lod >= 0 && r.lod < s.minDrawLod)
            tile = std::make_shared<MapTile>(context, r);
        else
            tile = MapTile::create(context, mComposite ? mComposite->projection : nullptr, s, r, name);
        if (!tile)
            tile = std::make_shared<MapTile>(context, r);
        entry.cache[key] = tile;
    }
    tile->lastUsedFrame = frameCounter_;
    return tile;
}

void MapLayer::collectDrawTiles(TileNode& node, std::vector<MapTilePtr>& list, bool fill)
{
    if (!node.tile)
        return;
    const MapTilePtr& t = node.tile;
    if (!t->isReady() && !handlerSettled(t) && !fill)
        return;
    bool anyNotReady = node.children.empty();
    for (TileNode& child : node.children) {
        const bool ready = child.tile && (child.tile->isReady() || (!fill && handlerSettled(child.tile)));
        if (!ready)
            anyNotReady = true;
    }
    const bool drawsItself = t->isReady() && anyNotReady;
    if (!drawsItself || fill)
        for (TileNode& child : node.children)
            collectDrawTiles(child, list, fill);
    if (drawsItself)
        list.push_back(t);
}

void MapLayer::clearChildren(TileNode& node, IMap2DTileService& s)
{
    ServiceTiles& entry = serviceTiles_[static_cast<uint32_t>(s.mapTypeIndex())];
    for (TileNode& child : node.children) {
        clearChildren(child, s);
        if (child.tile)
            entry.cache.erase(std::make_pair(child.tile->request.key, child.tile->request.mapType));
    }
    node.children.clear();
}

void MapLayer::reloadSubtree(TileNode& node, IMap2DTileService& s)
{
    for (TileNode& child : node.children) {
        if (child.tile)
            child.tile->reload(mComposite ? mComposite->getId() : -1, s, child.tile->request);
        reloadSubtree(child, s);
    }
    node.flags &= ~2u;
}

void MapLayer::purgeStaleTiles(ServiceTiles& entry)
{
    for (auto it = entry.cache.begin(); it != entry.cache.end();) {
        if (it->second->lastUsedFrame != frameCounter_)
            it = entry.cache.erase(it);
        else
            ++it;
    }
}

void MapLayer::refreshTiles(uint32_t index)
{
    for (IMap2DTileService* s : tileServices_)
        for (int32_t i = 0; i < s->mapTypeCount(); ++i) {
            s->hasMapType(i);
            if (static_cast<uint32_t>(s->mapTypeIndex()) == index) {
                serviceTiles_[index].top.flags |= 2;
                break;
            }
        }
}

void MapLayer::reloadTiles(int64_t index)
{
    for (IMap2DTileService* s : tileServices_)
        for (int32_t i = 0; i < s->mapTypeCount(); ++i) {
            s->hasMapType(i);
            const uint32_t own = static_cast<uint32_t>(s->mapTypeIndex());
            if (index != -1 && own != static_cast<uint32_t>(index))
                continue;
            if (isDraped(*s)) {
                s->setReloadState(IMap2DTileService::DropTiles);
            } else {
                const auto it = serviceTiles_.find(own);
                if (it != serviceTiles_.end()) {
                    it->second.cache.clear();
                    clearChildren(it->second.top, *s);
                    serviceTiles_.erase(it);
                }
            }
            s->loadingReportState = 1;
        }
}

// ---------------------------------------------------------------- drawing

namespace {

// The world box of a drawn tile: the image quad's, or what the kind reports.
bool drawnTileWorldBox(MapTile& tile, double box[6])
{
    if (const auto* image = dynamic_cast<const EpipolarTileData*>(tile.renderable)) {
        std::copy(image->bounds, image->bounds + 6, box);
        return true;
    }
    return tile.boundingBox(box);
}

} // namespace

bool MapLayer::drawTerrain(const Tarv::LayerRenderArgs& args)
{
    return geometry_->render(args.renderList, mId, &args.camera, mComposite ? &mComposite->renderOptions : nullptr);
}

void MapLayer::render(const Tarv::LayerRenderArgs& args)
{
    std::lock_guard<std::mutex> lock(frameLock_);
    // The terrain goes in before the tiles of the first sub-layer drawn above
    // the draped imagery, or after all tiles when none is.
    bool terrainDrawn = false;
    bool first = true;
    uint32_t previous = 0;
    for (const MapTilePtr& tile : frameTiles_) {
        if (!tile->renderable || !tile->data || tile->data->getState() != Resource::Handler::Active)
            continue;
        double b[6];
        if (drawnTileWorldBox(*tile, b) &&
            !args.camera.frustum.intersectsBox(Foundation::AABB3<double>({b[0], b[1], b[2]}, {b[3], b[4], b[5]})))
            continue;
        const uint32_t index = tile->request.mapType;
        if ((first || index != previous) && !terrainDrawn) {
            // A "reloadTiles" since the update may have dropped the entry: a new one has draw order 0.
            if (terrainDrawOrder_ < serviceTiles_[index].drawOrder) {
                terrainDrawn = true;
                if (geometry_ && drawTerrain(args) && geometry_->clearDepth)
                    args.renderList.add(&terrainDepthClear_, mId, 1.0f, 0);
            }
        }
        first = false;
        previous = index;
        args.renderList.add(tile->renderable, mId, 1.0f, 0);
    }
    if (!terrainDrawn && geometry_)
        drawTerrain(args);
    if (clearDepth)
        args.renderList.add(&finalDepthClear_, mId, 1.0f, 0);
}

// ---------------------------------------------------------------- queries

bool MapLayer::rayThroughTiles(const double origin[3], const double vector[3], Services::HeightSampleResult& result,
                               double& best)
{
    std::lock_guard<std::mutex> lock(frameLock_);
    bool hit = false;
    uint32_t hitIndex = 0;
    for (const MapTilePtr& tile : frameTiles_) {
        Render::RenderableMesh* mesh = tile->renderable;
        double b[6];
        if (!mesh || !tile->data || tile->data->getState() != Resource::Handler::Active || !drawnTileWorldBox(*tile, b))
            continue;
        double nearest[3];
        for (int i = 0; i < 3; ++i)
            nearest[i] = std::clamp(origin[i], b[i], b[i + 3]);
        const double boxDistance = std::sqrt((nearest[0] - origin[0]) * (nearest[0] - origin[0]) +
                                             (nearest[1] - origin[1]) * (nearest[1] - origin[1]) +
                                             (nearest[2] - origin[2]) * (nearest[2] - origin[2]));
        if (boxDistance >= best || !rayIntersectsBox(origin, vector, b))
            continue;
        double point[3], normal[3] = {0, 0, 1};
        if (!mesh->intersectRay(origin, vector, point, normal))
            continue;
        const double d = std::sqrt((point[0] - origin[0]) * (point[0] - origin[0]) +
                                   (point[1] - origin[1]) * (point[1] - origin[1]) +
                                   (point[2] - origin[2]) * (point[2] - origin[2]));
        if (d >= best)
            continue;
        best = d;
        result.level = tile->request.lod;
        if (result.position)
            std::copy(point, point + 3, result.position);
        if (result.normal)
            std::copy(normal, normal + 3, result.normal);
        hitIndex = tile->request.mapType;
        hit = true;
    }
    if (hit)
        for (IMap2DTileService* s : tileServices_)
            if (static_cast<uint32_t>(s->mapTypeIndex()) == hitIndex)
                result.element = s->mId;
    return hit;
}

bool MapLayer::sampleHeight(const double point[3], Services::HeightSampleResult& result)
{
    double up[3] = {0, 0, 1};
    if (mComposite && mComposite->isGeocentric()) {
        const double n = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
        if (n > 0)
            for (int i = 0; i < 3; ++i)
                up[i] = point[i] / n;
    }
    if (geometry_) {
        double out[3];
        int32_t level = 0;
        if (geometry_->sampleHeight(point, out, level)) {
            result.level = level;
            if (result.position)
                std::copy(out, out + 3, result.position);
            if (result.normal)
                std::copy(up, up + 3, result.normal);
            return true;
        }
    }
    const double origin[3] = {point[0] + 100000 * up[0], point[1] + 100000 * up[1], point[2] + 100000 * up[2]};
    const double vector[3] = {-100000 * up[0], -100000 * up[1], -100000 * up[2]};
    double best = kLargest;
    return rayThroughTiles(origin, vector, result, best);
}

bool MapLayer::getTileBounds(int32_t x, int32_t y, int32_t lod, double box[6])
{
    return geometry_ && geometry_->getTileBounds(MapGeometry::TileKey{x, y, lod}, box);
}

bool MapLayer::isTileReady(int32_t x, int32_t y, int32_t lod)
{
    return geometry_ && geometry_->isTileReady(MapGeometry::TileKey{x, y, lod});
}

bool MapLayer::placePoints(int32_t x, int32_t y, int32_t lod, Tarv::IProjection* projection, double* records,
                           int32_t count, bool anyTile, bool midpoints, double heightOffset, bool wantNormals,
                           bool skipNormals)
{
    if (count < 0 || (count > 0 && !records) || !projection)
        return false;
    return geometry_ && geometry_->placePoints(MapGeometry::TileKey{x, y, lod}, projection, records, size_t(count),
                                               anyTile, midpoints, heightOffset, wantNormals, skipNormals);
}

bool MapLayer::covers(Tarv::IProjection* projection, const double box[6])
{
    return !geometry_ || geometry_->covers(projection, box);
}

bool MapLayer::terrainHeightAt(const double point[3], double out[3], int32_t& level)
{
    Services::HeightSampleResult result;
    result.position = out;
    if (!sampleHeight(point, result))
        return false;
    level = result.level;
    return true;
}

bool MapLayer::intersectRay(const double origin[3], const double direction[3], Services::HeightSampleResult& result)
{
    double best = kLargest;
    bool hit = false;
    if (geometry_) {
        double point[3], normal[3];
        int32_t level = 0;
        if (geometry_->intersectRay(origin, direction, point, normal, level, best)) {
            hit = true;
            result.level = level;
            if (result.position)
                std::copy(point, point + 3, result.position);
            if (result.normal)
                std::copy(normal, normal + 3, result.normal);
            // The pick names the last of the services under the hit.
            const std::vector<IMap2DTileService*> under = servicesAt(point);
            if (!under.empty())
                result.element = under.back()->mId;
        }
    }
    // The map layer's own tiles answer when they are nearer.
    return rayThroughTiles(origin, direction, result, best) || hit;
}

std::vector<IMap2DTileService*> MapLayer::servicesAt(const double point[3]) const
{
    std::vector<IMap2DTileService*> found;
    Tarv::IProjection* composite = mComposite ? mComposite->projection : nullptr;
    for (IMap2DTileService* s : tileServices_) {
        double p[3] = {point[0], point[1], point[2]};
        if (s->projection && !sameProjection(s->projection, composite) && !convertPoint(composite, s->projection, p))
            continue;
        p[2] = 0;
        if (s->isVisible() && s->containsPoint(p))
            found.push_back(s);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const IMap2DTileService* a, const IMap2DTileService* b) { return a->mPriority < b->mPriority; });
    return found;
}

bool MapLayer::pickGround(double x, double y, double out[3])
{
    if (!mComposite)
        return false;
    double point[3], direction[3];
    if (!mComposite->unprojectScreenPoint(x, y, 0.1, point, direction, false))
        return false;
    const double origin[3] = {mComposite->camera.eye.x, mComposite->camera.eye.y, mComposite->camera.eye.z};
    double position[3], normal[3];
    Services::HeightSampleResult result;
    result.position = position;
    result.normal = normal;
    if (!intersectRay(origin, direction, result))
        return false;
    std::copy(position, position + 3, out);
    return true;
}

} // namespace Map
