// The imagery draped on the terrain: which imagery tiles each terrain tile
// shows, their loads, reloads and annotation masks.

#include "MapGeometry/TerrainCommon.h"

namespace MapGeometry {

using namespace TerrainDetail;

std::vector<MapGeometryLayer::RasterAt> MapGeometryLayer::rastersAt(const double point[3])
{
    std::vector<RasterAt> found;
    for (Map2D::IMap2DTileService* s : services_) {
        if (isElevation(*s))
            continue;
        double p[3] = {point[0], point[1], point[2]};
        if (s->projection && composite_ && s->projection != composite_ && s->projection->name != "NONE" &&
            composite_->name != "NONE" && !composite_->transform(s->projection, p, true, 1, -1))
            continue;
        std::shared_ptr<RasterTileData> best;
        for (const auto& entry : rasters_) {
            if (entry.first.first != s)
                continue;
            const std::shared_ptr<RasterTile> raster = entry.second.lock();
            if (!raster || !raster->data || raster->data->getState() != Resource::Handler::Active)
                continue;
            const RasterTileData& d = *raster->data;
            if (d.request.lod > 0 && p[0] >= d.box[0] && p[0] <= d.box[2] && p[1] >= d.box[1] && p[1] <= d.box[3])
                best = raster->data;
        }
        if (best)
            found.push_back({s, best, {p[0], p[1], p[2]}});
    }
    return found;
}

bool MapGeometryLayer::applyReloads()
{
    bool any = false;
    for (Map2D::IMap2DTileService* s : services_) {
        const int32_t reload = s->reloadState();
        if (reload == 0)
            continue;
        s->setReloadState(0);
        any = true;
        if (isElevation(*s)) {
            rebuildHeights(s);
            continue;
        }
        if (reload & Map2D::IMap2DTileService::DropTiles) {
            // Forgotten now; the next selection asks for every tile again.
            for (auto it = rasters_.begin(); it != rasters_.end();)
                it = it->first.first == s ? rasters_.erase(it) : std::next(it);
            rasterNodes_.clear();
            for (auto& entry : cache_) {
                auto& list = entry.second->rasters;
                list.erase(std::remove_if(list.begin(), list.end(), [s](const RasterRef& r) { return r.first == s; }),
                           list.end());
            }
            continue;
        }
        // Painted annotations that went away cannot be taken out of a mask:
        // the imagery under them loads again, the rest keeps its masks.
        const double* area = nullptr;
        if (reload == Map2D::IMap2DTileService::AnnotationsChanged)
            if (const auto manager = s->annotationManager())
                area = manager->reloadBox();
        for (auto& entry : rasters_) {
            if (entry.first.first != s)
                continue;
            const std::shared_ptr<RasterTile> raster = entry.second.lock();
            if (!raster || !raster->data)
                continue;
            const double* b = raster->data->box;
            if (area && !(b[2] > area[0] && b[0] < area[2] && b[3] > area[1] && b[1] < area[3]))
                continue;
            cancelTerrainData(raster->pending);
            raster->pending.reset();
            auto fresh = std::make_shared<RasterTileData>(*s, raster->data->request);
            if (loadTerrainData(fresh, *s, fresh->request, contextId_, true))
                raster->pending = fresh;
        }
    }
    return any;
}

void MapGeometryLayer::paintAnnotationMasks()
{
    for (auto& entry : rasters_) {
        Map2D::IMap2DTileService* s = entry.first.first;
        if (std::find(services_.begin(), services_.end(), s) == services_.end())
            continue;  // a service that left: its imagery goes with the next selection
        const auto manager = s->annotationManager();
        if (!manager)
            continue;
        const std::shared_ptr<RasterTile> raster = entry.second.lock();
        if (!raster || !raster->data || raster->data->getState() != Resource::Handler::Active)
            continue;
        RasterTileData& data = *raster->data;
        if (raster->maskRevision == manager->sequence() || data.mask().width <= 0)
            continue;
        const Tarv::Bitmap* limit =
            s->hasFlag(Map2D::IMap2DTileService::AnnotationMask) ? data.annotationMask() : nullptr;
        if (manager->paintMasks(data.frame(), raster->maskRevision, data.mask(), limit))
            data.reuploadMask();
        raster->maskRevision = manager->sequence();
    }
}

bool MapGeometryLayer::refreshMovedImagery()
{
    bool any = false;
    for (Map2D::IMap2DTileService* s : services_) {
        if (isElevation(*s) || !s->hasFlag(Map2D::IMap2DTileService::GeometryChanged))
            continue;
        any = true;
        for (auto& entry : rasters_) {
            if (entry.first.first != s)
                continue;
            const std::shared_ptr<RasterTile> raster = entry.second.lock();
            if (!raster)
                continue;
            for (RasterTileData* data : {raster->data.get(), raster->pending.get()})
                if (data)
                    data->place(*s);
            movedRasters_.push_back(raster);
        }
        auto named = [s](const RasterRef& r) { return r.first == s; };
        for (auto& entry : cache_)
            for (GeometryTile* tile = entry.second.get(); tile; tile = tile->replacement.get()) {
                const size_t before = tile->rasters.size();
                tile->rasters.erase(std::remove_if(tile->rasters.begin(), tile->rasters.end(), named),
                                    tile->rasters.end());
                if (tile->rasters.size() != before)
                    tile->batchesFor.clear();  // made again with the new placement
            }
        s->setFlag(Map2D::IMap2DTileService::GeometryChanged, false);
    }
    if (any)
        rasterNodes_.clear();
    return any;
}

bool MapGeometryLayer::swapReloadedRasters()
{
    bool waiting = false;
    for (auto& entry : rasters_) {
        const std::shared_ptr<RasterTile> raster = entry.second.lock();
        if (!raster || !raster->pending)
            continue;
        const int32_t state = raster->pending->getState();
        if (state == Resource::Handler::Active) {
            cancelTerrainData(raster->data);
            raster->data = std::move(raster->pending);
            raster->pending.reset();
            raster->maskRevision = -1;  // a fresh mask: every annotation is painted again
        } else if (state == Resource::Handler::Failed) {
            // The drawn data stays.
            cancelTerrainData(raster->pending);
            raster->pending.reset();
        } else {
            waiting = true;
        }
    }
    return waiting;
}

bool MapGeometryLayer::refineImagery(const ImageryView& view, const TileKey& key, std::vector<TileKey>& out)
{
    if (key.lod >= view.firstLod)
        out.push_back(key);
    const int32_t childLod = key.lod + 1;
    if (childLod > view.lastLod)
        return true;
    const double pixel = kTerrainWorld / std::ldexp(1.0, childLod) / 256.0;
    const Foundation::Camera& camera = *view.camera;
    const double* cm = view.cameraMercator;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const TileKey child{2 * key.x + j, 2 * key.y + i, childLod};
            double r[4];
            keyRectangle(child, r);
            double px = std::clamp(cm[0], r[0], r[2]);
            const double py = std::clamp(cm[1], r[1], r[3]);
            double a[3];
            double worldPixel = pixel, screen = DBL_MAX;
            bool outside = true;
            if (geocentric_) {
                if (std::fabs(cm[0] - px) > kTerrainHalfWorld)
                    px = px - r[0] >= 2.220446049250313e-16 ? r[0] + pixel : r[2] - pixel;
                double b[3];
                mercatorToEcef(px, py, view.groundHeight, a);
                mercatorToEcef(px + pixel, py, view.groundHeight, b);
                worldPixel = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2]));
                Foundation::Vector3<double> wa(a[0], a[1], a[2]), wb(b[0], b[1], b[2]);
                const bool projected = camera.project(wa) && camera.project(wb);
                auto inWindow = [&camera](const Foundation::Vector3<double>& w) {
                    return w.x >= camera.viewportX && w.x <= camera.viewportWidth && w.y >= camera.viewportY &&
                           w.y <= camera.viewportHeight && w.z >= 0 && w.z <= 1;
                };
                if (projected) {
                    screen = std::hypot(wa.x - wb.x, wa.y - wb.y);
                    outside = !inWindow(wa) && !inWindow(wb);
                }
            } else if (!toComposite(px, py, view.groundHeight, a)) {
                return false;
            }
            const double distance = std::sqrt((camera.eye.x - a[0]) * (camera.eye.x - a[0]) +
                                              (camera.eye.y - a[1]) * (camera.eye.y - a[1]) +
                                              (camera.eye.z - a[2]) * (camera.eye.z - a[2]));
            bool subdivide;
            if (camera.isOrthographic()) {
                const int32_t side = std::max(static_cast<int32_t>(camera.viewportWidth),
                                              static_cast<int32_t>(camera.viewportHeight));
                subdivide = camera.pixelScale < worldPixel && distance < side * worldPixel;
            } else if (outside) {
                subdivide = worldPixel > distance * view.distanceFactor;
            } else {
                subdivide = screen > 1.0;
            }
            subdivide = subdivide || (childLod <= view.firstLod && patchBelowMinLod);
            if (subdivide && !refineImagery(view, child, out))
                return false;
        }
    return true;
}

void MapGeometryLayer::requestRasterTiles(RasterNode& node, const TileKey& key, Map2D::IMap2DTileService& s,
                                          float priority)
{
    double rect[4];
    keyRectangle(key, rect);
    if (!isWebMercatorService(s) && !mercatorBoxTo(s.projection, rect))
        return;  // the service's projection cannot take the key
    // The service's level for the key: its texels about as large as the
    // key's at 256 texels a side.
    int32_t level = 0;
    if (!serviceLodForTile(s, rect, level))
        return;
    // Shrunk by a texel, so that tiles that only touch the key are not asked.
    const double res = s.resolutionAt(level);
    const double inner[4] = {rect[0] + res, rect[1] + res, rect[2] - res, rect[3] - res};
    std::vector<Map2D::TileRequest> requests;
    s.collectTiles(level, inner, requests, 0, 2.0f, 1.0f);
    for (Map2D::TileRequest& q : requests) {
        q.priority = priority;
        q.mapType = static_cast<uint32_t>(s.mapTypeIndex());
        q.setKey();
        auto& slot = rasters_[{&s, q.key}];
        std::shared_ptr<RasterTile> raster = slot.lock();
        if (!raster) {
            auto fresh = std::make_shared<RasterTileData>(s, q);
            if (!loadTerrainData(fresh, s, q, contextId_))
                continue;
            raster = std::make_shared<RasterTile>();
            raster->data = fresh;
            slot = raster;
        }
        node.rasters.emplace_back(&s, raster);
    }
}

void MapGeometryLayer::selectImagery(const Foundation::Camera& camera, const std::vector<TileKey>& visible,
                                     const std::vector<TileKey>& leaves, const std::vector<TileKey>& fresh)
{
    // The draped services with their data ranges in terrain levels (the
    // imagery keys are terrain keys): a service whose tiles are larger or
    // smaller than 256 pixels, or in another projection, has its finest data
    // at another level than its own deepest.
    std::vector<Map2D::IMap2DTileService*> draped;
    std::map<const Map2D::IMap2DTileService*, std::pair<int32_t, int32_t>> dataRange;
    int32_t deepest = maxLod;
    for (Map2D::IMap2DTileService* s : services_)
        if (!isElevation(*s) && s->isVisible() && s->isVisibleFrom(camera)) {
            draped.push_back(s);
            int32_t first = 28, last = 0;
            if (!dataLevels(static_cast<uint32_t>(s->mapTypeIndex()), first, last))
                computeServiceLodRange(*s, first, last);
            dataRange[s] = {std::max(first, 0), std::min(last, 28)};
            deepest = std::max(deepest, dataRange[s].second);
        }
    // The imagery this selection uses; the tiles keep only that.
    std::set<const RasterTile*> used;
    auto attach = [](GeometryTile& tile, const RasterNode& node) {
        for (const RasterRef& r : node.rasters)
            if (std::find(tile.rasters.begin(), tile.rasters.end(), r) == tile.rasters.end())
                tile.rasters.push_back(r);
    };
    std::vector<TileKey> imagery;
    if (!draped.empty() && !visible.empty()) {
        int32_t requestedMax = 0;
        for (const TileKey& k : visible)
            requestedMax = std::max(requestedMax, k.lod);
        ImageryView view;
        view.camera = &camera;
        view.distanceFactor = std::max(camera.pixelScale, 0.0004);
        view.firstLod = requestedMax;
        view.lastLod = std::min(deepest, requestedMax + 8);
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (!fromComposite(eye, view.cameraMercator[0], view.cameraMercator[1])) {
            view.cameraMercator[0] = eye[0];
            view.cameraMercator[1] = eye[1];
        }
        const std::set<TileKey> leafSet(leaves.begin(), leaves.end());
        std::vector<TileKey> candidates;
        for (const TileKey& q : visible) {
            candidates.assign(1, q);
            const auto found = cache_.find(q);
            if (found != cache_.end() && q.lod > requestedMax - 4 && leafSet.count(q)) {
                const GeometryTile& tile = *found->second;
                double box[6];
                tileWorldBox(q, box);
                if (camera.frustum.intersectsBox(
                        Foundation::AABB3<double>({box[0], box[1], box[2]}, {box[3], box[4], box[5]}))) {
                    // The key itself comes back as the first of its refinement.
                    candidates.clear();
                    if (q.lod < requestedMax)
                        candidates.push_back(q);
                    view.groundHeight = 0;
                    if (tile.state == GeometryTile::Built && tile.heightMapsRequested)
                        view.groundHeight =
                            tile.heightAt(std::clamp(view.cameraMercator[0], tile.rect[0], tile.rect[2]),
                                          std::clamp(view.cameraMercator[1], tile.rect[1], tile.rect[3]));
                    std::vector<TileKey> refined;
                    refineImagery(view, q, refined);
                    for (const TileKey& r : refined)
                        if (r != q || q.lod >= requestedMax)
                            candidates.push_back(r);
                }
            }
            for (const TileKey& r : candidates) {
                std::shared_ptr<RasterNode>& node = rasterNodes_[r];
                if (!node) {
                    node = std::make_shared<RasterNode>();
                    double rect[4];
                    keyRectangle(r, rect);
                    const double dx = std::max({rect[0] - view.cameraMercator[0], 0.0, view.cameraMercator[0] - rect[2]});
                    const double dy = std::max({rect[1] - view.cameraMercator[1], 0.0, view.cameraMercator[1] - rect[3]});
                    const float priority = static_cast<float>(100.0 / (std::hypot(dx, dy) + 1) + 1000000.0);
                    for (auto it = draped.rbegin(); it != draped.rend(); ++it) {
                        const std::pair<int32_t, int32_t>& range = dataRange[*it];
                        if (r.lod >= range.first && (range.second >= r.lod || maxLod >= r.lod))
                            requestRasterTiles(*node, r, **it, priority);
                    }
                }
                imagery.push_back(r);
                // The node's imagery goes to the key's tile and to its
                // ancestors, which stand in while finer tiles build. A node
                // the previous selection used hangs on those tiles already:
                // only the fresh ones among them take it.
                const int32_t bottom = std::max(std::min(drawnMaxLod_, r.lod - 8), minLod);
                if (node->lastUsed != 0 && node->lastUsed == frameCounter_ - 1) {
                    for (const TileKey& f : fresh)
                        if (f.lod >= bottom && f.lod <= r.lod && (r.x >> (r.lod - f.lod)) == f.x &&
                            (r.y >> (r.lod - f.lod)) == f.y)
                            if (const auto it = cache_.find(f); it != cache_.end())
                                attach(*it->second, *node);
                } else {
                    TileKey k = r;
                    if (k.lod > maxLod)
                        k = {k.x >> (k.lod - maxLod), k.y >> (k.lod - maxLod), maxLod};
                    for (; k.lod >= bottom; k = {k.x >> 1, k.y >> 1, k.lod - 1}) {
                        if (const auto it = cache_.find(k); it != cache_.end())
                            attach(*it->second, *node);
                        if (k.lod == 0)
                            break;
                    }
                }
                node->lastUsed = frameCounter_;
                for (const RasterRef& ref : node->rasters)
                    used.insert(ref.second.get());
            }
        }
    }
    // A node stays while the selection uses it or the tile of its key is
    // cached and drawn: a complete tile whose key returns shows its imagery
    // at once.
    auto keep = [this](const std::pair<const TileKey, std::shared_ptr<RasterNode>>& node) {
        if (node.second->lastUsed == frameCounter_)
            return true;
        const auto tile = cache_.find(node.first);
        return tile != cache_.end() && tile->second->shown();
    };
    for (auto it = rasterNodes_.begin(); it != rasterNodes_.end();)
        it = keep(*it) ? std::next(it) : rasterNodes_.erase(it);
    imageryKeys_.swap(imagery);
    for (auto& entry : cache_) {
        std::vector<RasterRef>& list = entry.second->rasters;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&used](const RasterRef& r) { return !used.count(r.second.get()); }),
                   list.end());
    }
}

void MapGeometryLayer::maintainImagery()
{
    // A draped service loads while imagery the last selection uses has not
    // arrived (or failed), or is being fetched again; whether a tile that
    // shows it is built or drawn yet does not matter.
    for (const auto& node : rasterNodes_) {
        if (node.second->lastUsed != frameCounter_)
            continue;
        for (const RasterRef& r : node.second->rasters) {
            const int32_t state = r.second->data->getState();
            if ((state != Resource::Handler::Active && state != Resource::Handler::Failed) || r.second->pending)
                loadingServices_.insert(r.first);
        }
    }
}

bool MapGeometryLayer::rastersReady(const TileKey& key) const
{
    const auto node = rasterNodes_.find(key);
    if (node == rasterNodes_.end())
        return true;
    for (const RasterRef& r : node->second->rasters) {
        const int32_t state = r.second->data->getState();
        if (state != Resource::Handler::Active && state != Resource::Handler::Failed)
            return false;
    }
    return true;
}

} // namespace MapGeometry
