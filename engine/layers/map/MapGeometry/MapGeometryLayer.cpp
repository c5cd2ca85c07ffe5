// The terrain layer's core: its services and their data ranges, the tiles of
// the requested keys, the draw list and the cache. Tile data, building,
// imagery, drawing and queries are in the Terrain*.cpp files beside it.
#include "MapGeometry/MapGeometryLayer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Map/RayTests.h"
#include "Map2D/ImageTileStyle.h"
#include "Compositing/Composite.h"
#include "Compositing/TileSelection.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Shaders/Map2DShader.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "Resource/Manager.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/IMap2DTileService.h"
#include "context/IContext.h"

#include "MapGeometry/TerrainCommon.h"

namespace MapGeometry {

using namespace TerrainDetail;

// ------------------------------------------------------------ height maps

// ------------------------------------------------------------ raster tiles

// ------------------------------------------------------------ geometry tile

// ------------------------------------------------------------ the layer

MapGeometryLayer::MapGeometryLayer(int32_t contextId) : contextId_(contextId) {}

MapGeometryLayer::~MapGeometryLayer()
{
    detachComposite();
    release();
}

void MapGeometryLayer::attachComposite(Compositing::Composite* composite)
{
    detachComposite();
    tileComposite_ = composite;
    // The composite selects before this layer's first update: the boxes it
    // culls with are in its projection from the start. (A later change of
    // projection goes through update, which drops the tiles made before.)
    if (composite && composite->projection && !composite_)
        useProjection(composite->projection);
    registerTileConsumer();
}

void MapGeometryLayer::detachComposite()
{
    if (tileComposite_)
        tileComposite_->unregisterTileConsumer(&tileCache);
    tileComposite_ = nullptr;
}

// The terrain serves every level from minLod to maxLod, stands in with any
// coarser tile down to minLod and never with finer ones.
void MapGeometryLayer::registerTileConsumer()
{
    if (!tileComposite_)
        return;
    tileComposite_->unregisterTileConsumer(&tileCache);
    tileComposite_->registerTileConsumer(minLod, maxLod, maxLod - minLod, 0, patchBelowMinLod, &tileCache);
    registeredLevels_[0] = minLod;
    registeredLevels_[1] = maxLod;
    registeredPatch_ = patchBelowMinLod;
}

void MapGeometryLayer::syncTileItem(const TileKey& key, const TilePtr& tile)
{
    tile->readiness->setState(tile->shown()                         ? Resource::Handler::Active
                              : tile->state == GeometryTile::Failed ? Resource::Handler::Failed
                                                                    : Resource::Handler::Queued);
    const Utils::TileKeyCache::ItemPtr item = tileCache.find(key);
    if (item && item->handler == tile->readiness)
        return;
    auto fresh = std::make_shared<Map::Tile::CacheableItem>();
    fresh->setHandler(tile->readiness, contextId_);
    tileCache.insert(key, std::move(fresh));
}

bool MapGeometryLayer::isElevation(const Map2D::IMap2DTileService& s)
{
    return s.hasFlag(ServiceFlags::IsHeightmap) && !s.hasFlag(ServiceFlags::HaveGeometry);
}

bool MapGeometryLayer::accepts(const Map2D::IMap2DTileService& s)
{
    return !s.hasFlag(ServiceFlags::HaveGeometry) &&
           (s.hasFlag(ServiceFlags::IsHeightmap) || s.hasFlag(ServiceFlags::SnapToGround));
}

void MapGeometryLayer::release()
{
    std::vector<TilePtr> drawn;
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        drawn.swap(drawn_);
    }
    drawn.clear();
    cache_.clear();
    tileCache.clear();
    heightMaps_.clear();
    rasters_.clear();
    selected_.clear();
    requestedKeys_.clear();
    imageryKeys_.clear();
    rasterNodes_.clear();
}

void MapGeometryLayer::clear()
{
    release();
}

bool MapGeometryLayer::configureSub(const Json::Value& params, Json::Value& result)
{
    const char* owner = "MapGeometryLayer";
    const char* cmd = "configureSub";
    std::string texture;
    json_String_Opt(result, params, owner, cmd, "default-texture", texture);
    if (!texture.empty()) {
        // Repeated, mipmapped and not shared: it tiles the whole terrain.
        constexpr int32_t kDefaultTextureOptions =
            Render::TextureOption::Repeat | Render::TextureOption::Unique | Render::TextureOption::Mipmaps;
        defaultTexture =
            std::make_shared<Render::TextureResource>(contextId_, texture, renderContextTag, kDefaultTextureOptions);
        if (defaultTexture->data)
            defaultTexture->data->priority = std::numeric_limits<float>::max();
    }
    json_Bool_Opt(result, params, owner, cmd, "sort-tiles", sortTiles);
    const int32_t lodBefore = minLod, maxBefore = maxSubdivide, minBefore = minSubdivide;
    const bool patchBefore = patchBelowMinLod;
    json_Int_Opt(result, params, owner, cmd, "min-lod", minLod);
    minLod = std::clamp(minLod, 0, 28);
    json_Bool_Opt(result, params, owner, cmd, "patch-below-min-lod", patchBelowMinLod);
    json_Int_Opt(result, params, owner, cmd, "max-subdivide", maxSubdivide);
    json_Int_Opt(result, params, owner, cmd, "min-subdivide", minSubdivide);
    maxSubdivide = std::clamp(maxSubdivide, 1, 253);
    minSubdivide = std::clamp(minSubdivide, 1, 253);
    bool compress = vertexFormat == 1;
    json_Bool_Opt(result, params, owner, cmd, "compress-texcoord", compress);
    vertexFormat = compress ? 1 : 0;
    const bool skirtBefore = generateSkirt;
    json_Bool_Opt(result, params, owner, cmd, "generate-skirt", generateSkirt);
    json_Bool_Opt(result, params, owner, cmd, "clear-depth", clearDepth);
    if (maxSubdivide != maxBefore || minSubdivide != minBefore || generateSkirt != skirtBefore)
        release();  // the grids of built tiles no longer match
    else if (minLod != lodBefore || patchBelowMinLod != patchBefore)
        selected_.clear();
    return true;
}

void MapGeometryLayer::addAnnotation(const TerrainAnnotation& annotation)
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    annotations_.push_back(annotation);
    if (annotation.kind == 0)
        ++annotationRevision_;
}

void MapGeometryLayer::clearAnnotations()
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    if (annotations_.empty())
        return;
    annotations_.clear();
    ++annotationRevision_;
}

size_t MapGeometryLayer::annotationCount()
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    return annotations_.size();
}

std::vector<TileKey> MapGeometryLayer::selectedKeys() const
{
    return selected_;
}

std::vector<TileKey> MapGeometryLayer::imageryKeys() const
{
    return imageryKeys_;
}

bool MapGeometryLayer::toComposite(double x, double y, double h, double out[3]) const
{
    if (flat_ || !composite_) {
        out[0] = x;
        out[1] = y;
        out[2] = h;
        return true;
    }
    if (geocentric_) {
        mercatorToEcef(x, y, h, out);
        return true;
    }
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    out[0] = x;
    out[1] = y;
    out[2] = h;
    return mercator && mercator->transform(composite_, out, true, 1, -1);
}

bool MapGeometryLayer::fromComposite(const double p[3], double& x, double& y) const
{
    if (flat_ || !composite_) {
        x = p[0];
        y = p[1];
        return true;
    }
    double g[3];
    if (geocentric_) {
        Foundation::Geodesy::ecefToGeodetic(p, g);
    } else {
        std::copy(p, p + 3, g);
        if (!composite_->toGlobal(g, true, 1))
            return false;
    }
    const double lat = std::clamp(g[1], -85.05112878, 85.05112878);
    x = std::clamp(g[0], -180.0, 180.0) * 111319.49079327358;
    y = std::log(std::tan(lat * M_PI / 360 + M_PI / 4)) * 180 / M_PI * 111319.49079327358;
    return std::isfinite(x) && std::isfinite(y);
}

void MapGeometryLayer::tileWorldBox(const TileKey& key, double box[6]) const
{
    double r[4];
    keyRectangle(key, r);
    box[0] = box[1] = box[2] = DBL_MAX;
    box[3] = box[4] = box[5] = -DBL_MAX;
    const int d = key.lod >= 3 ? 1 : 8 / (key.lod + 1);
    // Built tiles are boxed with their mesh; others as the flat rectangle.
    const double top = 0;
    if (const auto it = cache_.find(key); it != cache_.end() && it->second->state == GeometryTile::Built) {
        std::copy(it->second->bounds, it->second->bounds + 6, box);
        return;
    }
    for (int i = 0; i <= d; ++i)
        for (int j = 0; j <= d; ++j)
            for (double h : {0.0, top}) {
                double p[3];
                if (!toComposite(r[0] + (r[2] - r[0]) * i / d, r[1] + (r[3] - r[1]) * j / d, h, p))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    box[c] = std::min(box[c], p[c]);
                    box[c + 3] = std::max(box[c + 3], p[c]);
                }
                if (top == 0)
                    break;
            }
}

MapGeometryLayer::TilePtr MapGeometryLayer::createTile(const TileKey& key,
                                                       const std::vector<Map2D::IMap2DTileService*>& services,
                                                       const Map2D::IMap2DTileService* reloaded)
{
    auto tile = std::make_shared<GeometryTile>();
    tile->key = key;
    keyRectangle(key, tile->rect);
    for (Map2D::IMap2DTileService* s : services)
        if (s->isVisible() && isElevation(*s))
            requestHeightMaps(*tile, *s, s == reloaded);
    return tile;
}

bool MapGeometryLayer::serviceLodForTile(const Map2D::IMap2DTileService& s, const double r[4], int32_t& level) const
{
    const double* e = s.extents;
    if (e[0] >= r[2] || e[3] <= r[0] || e[1] >= r[3] || e[4] <= r[1])
        return false;
    const bool elevation = isElevation(s);
    const double cells = s.lodFactor * (elevation ? std::max(1, maxSubdivide) : 256.5);
    const double w = (r[2] - r[0]) / cells;
    if (!(w > 0) || !std::isfinite(w))
        return false;
    level = std::max(s.lodForResolution(w), s.minLod());
    // Below the service's first data level there is nothing to ask for.
    if (level < s.firstDataLod())
        return false;
    double coarsest = s.resolutionAt(s.minLod());
    if (!elevation && s.minPixelCoverage > 0)
        coarsest *= 256.5 / s.minPixelCoverage;
    return !(w > coarsest && level > 0);
}

void MapGeometryLayer::computeServiceLodRange(const Map2D::IMap2DTileService& s, int32_t& first, int32_t& last) const
{
    first = 28;
    last = 0;
    // The centre of the service's extent in longitude and latitude; an
    // extent open on a side reaches across the projection's origin.
    const double* e = s.extents;
    if (!(e[0] <= e[3]) || !(e[1] <= e[4]))
        return;
    auto middle = [](double lo, double hi) {
        return lo > -Map2D::IMap2DTileService::kUnbounded && hi < Map2D::IMap2DTileService::kUnbounded
                   ? (lo + hi) / 2
                   : std::clamp(0.0, lo, hi);
    };
    double centre[3] = {middle(e[0], e[3]), middle(e[1], e[4]), 0};
    Tarv::IProjection* from = s.projection && s.projection->name != "NONE"
                                  ? s.projection
                                  : Convertion::getProjection("EPSG:3857", true);
    Tarv::IProjection* geographic = Convertion::getProjection("EPSG:4326", true);
    if (!from || !geographic || !from->transform(geographic, centre, true, 1, -1) || !std::isfinite(centre[0]) ||
        !std::isfinite(centre[1]))
        return;
    const double longitude = std::clamp(centre[0], -180.0, 180.0);
    const float phi = static_cast<float>(std::clamp(centre[1], -85.05112878, 85.05112878) * M_PI / 180);
    const float cosPhi = std::cos(phi), tanPhi = std::tan(phi);
    const double row = (1 - std::log(1 / static_cast<double>(cosPhi) + static_cast<double>(tanPhi)) / M_PI) * 0.5;
    // Down the tiles under the centre, until the service's finest level.
    for (int32_t lod = 0; lod < 28; ++lod) {
        const double n = std::ldexp(1.0, lod);
        const TileKey key{static_cast<int32_t>(std::clamp((longitude / 360 + 0.5) * n, 0.0, n - 1)),
                          static_cast<int32_t>(std::clamp(row * n, 0.0, n - 1)), lod};
        double r[4];
        keyRectangle(key, r);
        if (!isWebMercatorService(s) && !mercatorBoxTo(s.projection, r))
            continue;
        int32_t level = 0;
        if (!serviceLodForTile(s, r, level))
            continue;
        first = std::min(first, lod);
        last = std::max(last, lod);
        if (level >= s.maxLod())
            break;
    }
}

bool MapGeometryLayer::checkServiceRanges()
{
    bool changed = false;
    std::set<uint32_t> seen;
    for (const Map2D::IMap2DTileService* s : services_) {
        if (!s->isVisible())
            continue;
        const uint32_t index = static_cast<uint32_t>(s->mapTypeIndex());
        if (!seen.insert(index).second)
            continue;
        // What the range depends on: measured again when any of it changes
        // (a service configured after it joined, a new "max-subdivide").
        const std::vector<double> from = {s->extents[0],
                                          s->extents[1],
                                          s->extents[3],
                                          s->extents[4],
                                          static_cast<double>(s->minLod()),
                                          static_cast<double>(s->maxLod()),
                                          s->resolutionAt(s->minLod()),
                                          s->resolutionAt(s->maxLod()),
                                          s->lodFactor,
                                          s->minPixelCoverage,
                                          static_cast<double>(maxSubdivide),
                                          isElevation(*s) ? 1.0 : 0.0};
        ServiceState& state = serviceStates_[index];
        if (state.service == s && state.projection == s->projection && state.measuredFrom == from)
            continue;
        state.service = s;
        state.projection = s->projection;
        int32_t first = 28, last = 0;
        computeServiceLodRange(*s, first, last);
        state.isElevation = isElevation(*s);
        state.firstDataLod = std::max(first, 0);
        state.lastDataLod = std::min(last, 28);
        state.measuredFrom = from;
        changed = true;
    }
    for (auto it = serviceStates_.begin(); it != serviceStates_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        it = serviceStates_.erase(it);
        changed = true;
    }
    // The deepest terrain level: two short of the deepest data of any service
    // (the imagery refines below the terrain's tiles) and two past that of
    // the elevation services (a tile's grid samples finer than its height
    // maps); at least 16, at most 28 (the packed keys' limit). Without
    // services it stays where it was.
    if (changed && !serviceStates_.empty()) {
        int32_t deepest = 0, elevation = 16;
        for (const auto& entry : serviceStates_) {
            deepest = std::max(deepest, entry.second.lastDataLod);
            if (entry.second.isElevation)
                elevation = std::max(elevation, entry.second.lastDataLod + 2);
        }
        servicesMaxLod_ = std::max(16, deepest);
        maxLod = std::min(std::max({16, servicesMaxLod_ - 2, elevation}), 28);
    }
    return changed;
}

bool MapGeometryLayer::dataLevels(uint32_t mapTypeIndex, int32_t& first, int32_t& last) const
{
    const auto it = serviceStates_.find(mapTypeIndex);
    if (it == serviceStates_.end())
        return false;
    first = it->second.firstDataLod;
    last = it->second.lastDataLod;
    return true;
}

void MapGeometryLayer::evict()
{
    // The records of loads no tile holds any more (or that never started).
    if (frame_ % 32 == 0) {
        for (auto it = heightMaps_.begin(); it != heightMaps_.end();)
            it = it->second.expired() ? heightMaps_.erase(it) : std::next(it);
        for (auto it = rasters_.begin(); it != rasters_.end();)
            it = it->second.expired() ? rasters_.erase(it) : std::next(it);
    }
    // The shared selection may have raised the cache's maximum to the number
    // of keys in view.
    const size_t limit = std::max<size_t>(maxCacheTiles, tileCache.maximumEntries());
    if (cache_.size() <= limit)
        return;
    // Tiles stamped by the last selection stay, and so do the drawn ones
    // (ancestors standing in for tiles not built yet).
    std::set<const GeometryTile*> drawn;
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        for (const TilePtr& t : drawn_)
            drawn.insert(t.get());
    }
    std::vector<std::pair<uint32_t, TileKey>> ages;
    for (const auto& e : cache_)
        if (e.second->lastUsed != frameCounter_ && !drawn.count(e.second.get()))
            ages.emplace_back(e.second->lastUsed, e.first);
    std::sort(ages.begin(), ages.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& a : ages) {
        if (cache_.size() <= std::max(minCacheTiles, limit))
            break;
        cache_.erase(a.second);
        tileCache.erase(a.second);
    }
}

bool MapGeometryLayer::checkTileServices(const std::vector<Map2D::IMap2DTileService*>& services)
{
    bool elevation = false;
    double finest = 0;
    std::vector<Map2D::IMap2DTileService*> accepted, elevationNow;
    for (Map2D::IMap2DTileService* s : services)
        if (s && accepts(*s)) {
            accepted.push_back(s);
            if (isElevation(*s) && s->isVisible()) {
                elevation = true;
                elevationNow.push_back(s);
                // In metres, whatever the service's units (degrees of a geographic service).
                const double r = s->resolutionAt(s->maxLod()) * (s->projection ? s->projection->unitScale : 1.0);
                finest = finest == 0 ? r : std::min(finest, r);
            }
        }
    // Ascending by layer priority (equal ones keep their order): where
    // elevation services overlap, the last one's heights win.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const Map2D::IMap2DTileService* a, const Map2D::IMap2DTileService* b) {
                         return a->mPriority < b->mPriority;
                     });
    std::stable_sort(elevationNow.begin(), elevationNow.end(),
                     [](const Map2D::IMap2DTileService* a, const Map2D::IMap2DTileService* b) {
                         return a->mPriority < b->mPriority;
                     });
    // A service that left takes every tile with it (tiles name their
    // services); one that joined drapes its imagery from the next
    // refinement on; shown or hidden elevation builds the tiles again, which
    // keep drawing until then.
    bool removed = false, added = false;
    for (Map2D::IMap2DTileService* s : services_)
        removed = removed || std::find(accepted.begin(), accepted.end(), s) == accepted.end();
    for (Map2D::IMap2DTileService* s : accepted)
        added = added || std::find(services_.begin(), services_.end(), s) == services_.end();
    const bool elevationChanged = elevationNow != elevationServices_;
    if (removed)
        release();
    else if (added)
        rasterNodes_.clear();
    services_ = accepted;
    elevationServices_ = elevationNow;
    hasElevation_ = elevation;
    finestElevation_ = finest;
    if (elevationChanged && !removed)
        rebuildHeights(nullptr);
    bool changed = removed || added || elevationChanged;
    changed = applyReloads() || changed;
    changed = refreshMovedImagery() || changed;
    loadingServices_.clear();
    swapReloadedRasters();
    paintAnnotationMasks();
    changed = checkServiceRanges() || changed;

    // Shown or hidden imagery, a new draw order or new settings, and
    // annotated services: the imagery is selected again.
    std::map<const Map2D::IMap2DTileService*, std::pair<int32_t, int32_t>> settings;
    for (const Map2D::IMap2DTileService* s : services_)
        if (s->isVisible()) {
            settings[s] = {s->drawOrder, s->renderOptionsVersion};
            changed = changed || s->annotationManager() != nullptr;
        }
    changed = changed || settings != serviceSettings_;
    serviceSettings_.swap(settings);
    return changed;
}

void MapGeometryLayer::update(const std::vector<Map2D::IMap2DTileService*>& services,
                              const Foundation::Camera& camera, Tarv::IProjection* compositeProjection)
{
    ++frame_;
    if (compositeProjection != composite_) {
        // A change the composite did not announce (to or from "NONE"): the
        // tiles are made again.
        useProjection(compositeProjection);
        release();
    }
    for (auto& entry : cache_)
        if (entry.second->stale) {
            // Moved into a new projection: fresh buffers, fresh imagery batches.
            entry.second->stale = false;
            entry.second->releaseBuffers();
            if (!uploadTile(*entry.second))
                entry.second->state = GeometryTile::Failed;
        }
    // Run in every update, whatever else asks for a selection.
    const bool servicesChanged = checkTileServices(services);

    // Changed annotations: every cached tile is made again from the same
    // height maps (still held by the drawn tiles) and built at once.
    if (const int32_t revision = annotationRevision_.load(); revision != builtRevision_) {
        builtRevision_ = revision;
        for (auto& entry : cache_)
            if (entry.second && entry.second->state == GeometryTile::Built) {
                // Built again at once from the same heights: still shown,
                // with the imagery and the stamp of the tile it replaces.
                const TilePtr before = entry.second;
                entry.second = createTile(entry.first, services_);
                entry.second->activated = before->activated;
                entry.second->rasters = before->rasters;
                entry.second->lastUsed = before->lastUsed;
            }
    }

    const std::vector<TileKey> previous = requestedKeys_;
    std::vector<TileKey> visible, leaves;
    if (tileComposite_) {
        if (registeredLevels_[0] != minLod || registeredLevels_[1] != maxLod || registeredPatch_ != patchBelowMinLod)
            registerTileConsumer();
        if (!services_.empty()) {
            tileComposite_->visibleTiles(visible);
            tileComposite_->leafTiles(leaves);
        }
    } else if (!services_.empty()) {
        Map::Tile::SelectionInput in;
        in.terrain = this;
        in.camera = &camera;
        in.compositeProjection = composite_;
        in.refSize = Map::Tile::referenceSize(camera.viewportWidth, camera.viewportHeight);
        in.minLod = minLod;
        in.maxLod = maxLod;
        in.force = patchBelowMinLod;
        Map::Tile::selectTiles(in, visible, leaves);
    }
    requestedKeys_ = visible;
    selected_ = leaves;

    // The requested keys are followed again only when something may have
    // changed what they need: a camera that keeps moving (or keeps still)
    // over the same keys changes nothing. With fewer than two keys the
    // comparison tells too little: every update selects.
    const bool viewChanged = (camera.flags & Foundation::Camera::Moved) != 0;
    const bool reselect = viewChanged != lastViewChanged_ || drawListChanged_ || servicesChanged ||
                          visible.size() < 2 || previous != visible;
    lastViewChanged_ = viewChanged;
    if (reselect) {
        ++frameCounter_;
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (!fromComposite(eye, eyeMercator_[0], eyeMercator_[1]))
            eyeMercator_[0] = eyeMercator_[1] = 0;
        std::vector<TileKey> fresh;
        refreshRequestedTiles(previous, fresh);
        selectImagery(camera, visible, leaves, fresh);
        freshKeys_.swap(fresh);
    }
    movedRasters_.clear();
    rebuildDrawList(visible, leaves, camera);
    maintainImagery();
    idle_ = loadingServices_.empty();
    // Frames keep coming while the view moves.
    if (viewChanged && tileComposite_)
        tileComposite_->markDirty();
    evict();
}

void MapGeometryLayer::refreshRequestedTiles(const std::vector<TileKey>& previous, std::vector<TileKey>& fresh)
{
    // Every requested key is loaded, parents included, so that a coarser tile
    // is at hand while a finer one builds.
    for (const TileKey& key : requestedKeys_) {
        TilePtr& tile = cache_[key];
        if (!tile) {
            tile = createTile(key, services_);
            fresh.push_back(key);
        } else if (tile->shown() && tile->lastUsed != frameCounter_ - 1) {
            fresh.push_back(key);  // back in use: its imagery is hung on it again
        }
        tile->lastUsed = frameCounter_;
        syncTileItem(key, tile);
    }
    // Keys no longer wanted go unless their tile is complete, drawn with all
    // of its own imagery: a tile still waiting for heights or imagery is
    // dropped, and the loads of its height maps are cancelled when no other
    // tile waits for them.
    for (const TileKey& key : previous)
        if (const auto it = cache_.find(key); it != cache_.end() && it->second->lastUsed != frameCounter_ &&
                                              !(it->second->shown() && rastersReady(key))) {
            cache_.erase(it);
            tileCache.erase(key);
        }
}

void MapGeometryLayer::rebuildDrawList(const std::vector<TileKey>& visible, const std::vector<TileKey>& leaves,
                                       const Foundation::Camera& camera)
{
    for (const TileKey& key : visible) {
        const auto found = cache_.find(key);
        if (found == cache_.end())
            continue;
        TilePtr& tile = found->second;
        if (const TilePtr next = tile->replacement) {
            // Reloaded heights: the tile is drawn until its replacement is built.
            if (heightsSettled(*next)) {
                tile->replacement.reset();
                if (buildTile(*next) && uploadTile(*next)) {
                    next->state = GeometryTile::Built;
                    next->activated = tile->activated;
                    next->rasters = tile->rasters;
                    next->lastUsed = tile->lastUsed;
                    tile = next;
                }
            }
        }
        if (tile->state == GeometryTile::Waiting && heightsSettled(*tile)) {
            const bool built = buildTile(*tile) && uploadTile(*tile);
            tile->state = built ? GeometryTile::Built : GeometryTile::Failed;
        }
        syncTileItem(key, tile);
    }
    activateTiles(visible, camera);

    // With the shared selection the tiles every consumer has loaded are
    // drawn; a key not built yet still falls back to its nearest built ancestor.
    std::vector<TileKey> renderSet;
    if (tileComposite_ && !services_.empty())
        tileComposite_->renderTiles(renderSet);
    else
        renderSet = leaves;

    std::vector<TilePtr> drawn;
    std::set<TileKey> drawnKeys;
    int32_t drawnMax = 0;
    for (const TileKey& key : renderSet) {
        const auto found = cache_.find(key);
        // Not built yet: the nearest built ancestor stands in.
        TilePtr shown = found != cache_.end() && found->second->shown() ? found->second : nullptr;
        for (TileKey up = key; !shown && up.lod > 0;) {
            up = {up.x / 2, up.y / 2, up.lod - 1};
            const auto it = cache_.find(up);
            if (it != cache_.end() && it->second->shown())
                shown = it->second;
        }
        if (shown && drawnKeys.insert(shown->key).second) {
            refreshBatches(*shown);
            applyDefaultTexture(*shown, camera);
            drawn.push_back(shown);
            drawnMax = std::max(drawnMax, shown->key.lod);
        }
    }
    drawnMaxLod_ = drawnMax;
    if (sortTiles)
        sortByEyeDistance(drawn, camera);
    // A changed draw list (another render set, other tiles drawn, new
    // annotations) has the next update select again.
    const int32_t annotations = builtRevision_;
    drawListChanged_ = renderSet != drawKeys_ || annotations != drawnAnnotationRevision_;
    drawKeys_.swap(renderSet);
    drawnAnnotationRevision_ = annotations;
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        if (drawn != drawn_) {
            ++drawListRevision;
            drawListChanged_ = true;
        }
        drawn_.swap(drawn);
    }
}

void MapGeometryLayer::sortByEyeDistance(std::vector<TilePtr>& tiles, const Foundation::Camera& camera) const
{
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double x, y;
    if (!fromComposite(eye, x, y))
        return;
    // Distance from the eye to the nearest point of the tile's rectangle; 0 inside.
    auto distance = [x, y](const TilePtr& tile) {
        const double dx = std::max({tile->rect[0] - x, 0.0, x - tile->rect[2]});
        const double dy = std::max({tile->rect[1] - y, 0.0, y - tile->rect[3]});
        return dx * dx + dy * dy;
    };
    std::stable_sort(tiles.begin(), tiles.end(),
                     [&](const TilePtr& a, const TilePtr& b) { return distance(a) < distance(b); });
}

bool MapGeometryLayer::isServiceIdle(uint32_t mapTypeIndex, bool& complete) const
{
    for (const Map2D::IMap2DTileService* s : services_)
        if (static_cast<uint32_t>(s->mapTypeIndex()) == mapTypeIndex) {
            complete = !loadingServices_.count(s);
            return true;
        }
    return false;
}

void MapGeometryLayer::removeService(const Map2D::IMap2DTileService* service)
{
    const bool elevation =
        std::find(elevationServices_.begin(), elevationServices_.end(), service) != elevationServices_.end() ||
        (service && isElevation(*service));
    if (elevation) {
        clear();
        return;
    }
    auto named = [service](const auto& entry) { return entry.first == service; };
    for (auto& entry : cache_)
        for (GeometryTile* tile = entry.second.get(); tile; tile = tile->replacement.get()) {
            tile->rasters.erase(std::remove_if(tile->rasters.begin(), tile->rasters.end(), named),
                                tile->rasters.end());
            tile->batchesFor.clear();  // made again without the imagery
        }
    for (auto& node : rasterNodes_)
        node.second->rasters.erase(
            std::remove_if(node.second->rasters.begin(), node.second->rasters.end(), named),
            node.second->rasters.end());
    for (auto it = rasters_.begin(); it != rasters_.end();)
        it = it->first.first == service ? rasters_.erase(it) : std::next(it);
    services_.erase(std::remove(services_.begin(), services_.end(), service), services_.end());
    serviceSettings_.erase(service);
    loadingServices_.erase(service);
    for (auto it = serviceStates_.begin(); it != serviceStates_.end();)
        it = it->second.service == service ? serviceStates_.erase(it) : std::next(it);
}

void MapGeometryLayer::activateTiles(const std::vector<TileKey>& visible, const Foundation::Camera& camera)
{
    const bool defaultReady = defaultTexture && defaultTexture->data &&
                              defaultTexture->data->getState() == Resource::Handler::Active &&
                              defaultTexture->data->textureId != 0;
    const bool moving = (camera.flags & Foundation::Camera::Moved) != 0;
    int32_t requestedMax = 0;
    for (const TileKey& key : visible)
        requestedMax = std::max(requestedMax, key.lod);
    const bool farBehind = defaultReady && requestedMax - drawnMaxLod_ > 4;
    bool activatedOne = false;
    for (const TileKey& key : visible) {
        const auto found = cache_.find(key);
        if (found == cache_.end())
            continue;
        const TilePtr& tile = found->second;
        if (tile->activated || tile->state != GeometryTile::Built)
            continue;
        if (!rastersReady(key) && !farBehind)
            continue;
        if (moving && activatedOne)
            continue;  // the next frame takes it
        tile->activated = true;
        activatedOne = true;
        syncTileItem(key, tile);
    }
    // While the view moves the tiles come one a frame: frames keep coming
    // until all are in.
    if (moving && activatedOne && tileComposite_)
        tileComposite_->markDirty();
}

} // namespace MapGeometry
