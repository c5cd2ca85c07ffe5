// Building terrain tiles: which height maps a tile asks for, sampling them
// into its grid, annotations, normals, upload and re-placing in another projection.

#include "MapGeometry/TerrainCommon.h"

namespace MapGeometry {

using namespace TerrainDetail;

namespace {

// The normals of a tile's grid points from the slope of their heights over
// the Web Mercator grid: differences to the neighbouring points (one-sided at
// the tile's edges), in the local east, north, up frame.
void terrainGridNormals(GeometryTile& tile)
{
    const int32_t n = tile.columns, m = tile.rows, stride = m + 1;
    tile.normals.assign(size_t(n + 1) * size_t(stride) * 3, 0.0f);
    if (n <= 0 || m <= 0 || tile.heights.size() < size_t(n + 1) * size_t(stride))
        return;
    const double dx = (tile.rect[2] - tile.rect[0]) / n, dy = (tile.rect[3] - tile.rect[1]) / m;
    auto height = [&](int32_t j, int32_t b) { return tile.heights[size_t(b + j * stride)]; };
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t b = 0; b <= m; ++b) {
            const int32_t j0 = std::max(j - 1, 0), j1 = std::min(j + 1, n);
            const int32_t b0 = std::max(b - 1, 0), b1 = std::min(b + 1, m);
            const double gx = (height(j1, b) - height(j0, b)) / ((j1 - j0) * dx);
            const double gy = (height(j, b1) - height(j, b0)) / ((b1 - b0) * dy);
            double v[3] = {-gx, -gy, 1};
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]))
                v[0] = v[1] = 0;
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + 1);
            float* out = &tile.normals[3 * size_t(b + j * stride)];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<float>(v[c] / length);
        }
}

// Reads one elevation service's height maps of a tile at the tile's grid points.
struct TerrainHeightSampler {
    // What one bilinear read learned: the last texel, and whether every
    // texel it needed had data.
    struct TexelRead {
        float previous = 0;
        bool ok = true;
    };

    GeometryTile& tile;
    Map2D::IMap2DTileService& service;
    std::vector<const HeightMapData*> maps;  // the loaded ones
    bool noData;

    static std::vector<const HeightMapData*> loadedMaps(const GeometryTile& tile,
                                                        const Map2D::IMap2DTileService& service)
    {
        std::vector<const HeightMapData*> maps;
        for (const auto& h : tile.heightMaps)
            if (h.first == &service && h.second->data->getState() == Resource::Handler::Active &&
                h.second->data->bitmap.width > 0)
                maps.push_back(h.second->data.get());
        return maps;
    }

    const HeightMapData* findMap(int32_t x, int32_t y, int32_t lod) const
    {
        for (const HeightMapData* m : maps)
            if (m->request.x == x && m->request.y == y && m->request.lod == lod)
                return m;
        for (const auto& h : tile.heightMaps)  // still loading or failed: no data
            if (h.first == &service && h.second->data->request.x == x && h.second->data->request.y == y &&
                h.second->data->request.lod == lod)
                return h.second->data.get();
        return nullptr;
    }

    double texel(const HeightMapData& map, int32_t cc, int32_t rr, TexelRead& read) const
    {
        const int32_t w = map.bitmap.width, h = map.bitmap.height;
        const double* win = map.window;
        const HeightMapData* m = &map;
        int32_t dx = 0, dy = 0;
        if (cc >= w) {
            dx = win[2] > win[0] ? 1 : -1;
            cc %= w;
        }
        if (rr >= h) {
            dy = win[1] > win[3] ? 1 : -1;
            rr %= h;
        }
        // A neighbour the tile never got from its service (past the
        // edge of the service's world, where it has no tiles): the edge
        // texel of this map repeats on that side.
        const int32_t lod = map.request.lod;
        if (dx && !findMap(map.request.x + dx, map.request.y, lod)) {
            dx = 0;
            cc = w - 1;
        }
        if (dy && !findMap(map.request.x, map.request.y + dy, lod)) {
            dy = 0;
            rr = h - 1;
        }
        if (dx || dy) {
            m = findMap(map.request.x + dx, map.request.y + dy, map.request.lod);
            if (!m) {
                read.ok = false;
                return 0;
            }
            if (m->bitmap.width != w || m->bitmap.height != h)
                return read.previous;
        }
        float value;
        std::memcpy(&value, m->bitmap.pixels.data() + 4 * (size_t(h - rr - 1) * w + cc), 4);
        if (noData && (std::isnan(value) || value == service.noDataValue))
            read.ok = false;
        read.previous = value;
        return value;
    }

    bool sample(const HeightMapData& map, double lx, double ly, double& out) const
    {
        const int32_t w = map.bitmap.width, h = map.bitmap.height;
        const double* b = map.box;
        const double* win = map.window;
        const double u = w * (win[0] + (win[2] - win[0]) * (lx - b[0]) / (b[2] - b[0]));
        const double v = h * (1 - (win[1] + (win[3] - win[1]) * (ly - b[1]) / (b[3] - b[1])));
        if (!std::isfinite(u) || !std::isfinite(v) || u < 0 || v < 0)
            return false;
        const int32_t c = static_cast<int32_t>(u), r = static_cast<int32_t>(v);
        const double fu = u - std::floor(u), fv = v - std::floor(v);
        TexelRead read;
        const double s00 = texel(map, c, r, read), s01 = texel(map, c, r + 1, read),
                     s10 = texel(map, c + 1, r, read), s11 = texel(map, c + 1, r + 1, read);
        if (!read.ok)
            return false;
        const double height = fu > fv ? s00 * (1 - fu) + s10 * (fu - fv) + s11 * fv
                                      : s00 * (1 - fv) + s01 * (fv - fu) + s11 * fu;
        out = (height - service.heightOffset) * service.heightScale;
        return true;
    }

    // The map holding a point of the service's projection, tried from the
    // current one on; local: the point in that map's placement frame.
    bool locateMap(const double p[3], const HeightMapData*& current, double local[3]) const
    {
        transformTerrainPoint(current->inverse, p, local);
        auto inside = [&](const HeightMapData* m) {
            transformTerrainPoint(m->inverse, p, local);
            return local[0] >= m->box[0] && local[0] < m->box[2] && local[1] >= m->box[1] && local[1] < m->box[3];
        };
        if (inside(current))
            return true;
        const HeightMapData* found = nullptr;
        for (const HeightMapData* m : maps)
            if (inside(m)) {
                found = m;
                break;
            }
        // A point on the far edge of a map that no map of the tile
        // holds, loaded or not (the east or north edge of the
        // service's world), is read from that map; its texels past
        // the edge repeat the edge ones.
        bool held = found != nullptr;
        for (size_t k = 0; !held && k < tile.heightMaps.size(); ++k)
            held = tile.heightMaps[k].first == &service && inside(tile.heightMaps[k].second->data.get());
        for (size_t k = 0; !held && !found && k < maps.size(); ++k) {
            const double* e = maps[k]->box;
            const double slack = 1e-9 * std::max(e[2] - e[0], e[3] - e[1]);
            transformTerrainPoint(maps[k]->inverse, p, local);
            if (local[0] >= e[0] && local[0] <= e[2] + slack && local[1] >= e[1] && local[1] <= e[3] + slack)
                found = maps[k];
        }
        if (!found)
            return false;
        current = found;
        return true;
    }

    // The height of grid point i at Web Mercator (x, y); false when the
    // service has none there. mercator is only read when reproject.
    bool samplePoint(size_t i, double x, double y, const HeightMapData*& current, bool reproject,
                     Tarv::IProjection* mercator)
    {
        // The grid point in the service's projection.
        double p[3] = {x, y, 0};
        if (reproject &&
            (!mercator->transform(service.projection, p, true, 1, -1) || !std::isfinite(p[0]) || !std::isfinite(p[1])))
            return false;
        double local[3];
        if (!locateMap(p, current, local))
            return false;
        double height;
        if (!sample(*current, local[0], local[1], height))
            return false;
        const double l[3] = {local[0], local[1], height};
        double q[3];
        transformTerrainPoint(current->matrix, l, q);
        if (reproject && (!service.projection->transform(mercator, q, true, 1, -1) || !std::isfinite(q[2])))
            return false;
        tile.heights[i] = q[2];
        tile.world[3 * i] = 0;  // marks the point sampled until the world pass
        return true;
    }
};

} // namespace

void MapGeometryLayer::applyAnnotations(GeometryTile& tile)
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    const size_t points = tile.heights.size();
    for (const TerrainAnnotation& a : annotations_) {
        const double r = a.radius;
        if (a.kind != 0 || !(r > 0) || !std::isfinite(a.value))
            continue;
        // Centres farther from the tile than the radius leave it alone.
        const double dx = std::max({tile.rect[0] - a.servicePosition[0], 0.0, a.servicePosition[0] - tile.rect[2]});
        const double dy = std::max({tile.rect[1] - a.servicePosition[1], 0.0, a.servicePosition[1] - tile.rect[3]});
        if (dx * dx + dy * dy > r * r)
            continue;
        double up[3] = {0, 0, 1};
        const double length = std::sqrt(a.position[0] * a.position[0] + a.position[1] * a.position[1] +
                                        a.position[2] * a.position[2]);
        if (geocentric_ && length > 0)
            for (int c = 0; c < 3; ++c)
                up[c] = a.position[c] / length;
        for (size_t i = 0; i < points; ++i) {
            double* w = &tile.world[3 * i];
            const double e = std::sqrt((w[0] - a.position[0]) * (w[0] - a.position[0]) +
                                       (w[1] - a.position[1]) * (w[1] - a.position[1]) +
                                       (w[2] - a.position[2]) * (w[2] - a.position[2]));
            if (e > r)
                continue;
            const double lift = (1 - e / r) * a.value;
            for (int c = 0; c < 3; ++c)
                w[c] += up[c] * lift;
            tile.heights[i] += lift;
        }
    }
}

void MapGeometryLayer::requestHeightMaps(GeometryTile& tile, Map2D::IMap2DTileService& service, bool reload)
{
    Map2D::IMap2DTileService* s = &service;
    // Coarser tiles first, then the nearer ones; the priority travels in the
    // height-map requests.
    const double dx = std::max({tile.rect[0] - eyeMercator_[0], 0.0, eyeMercator_[0] - tile.rect[2]});
    const double dy = std::max({tile.rect[1] - eyeMercator_[1], 0.0, eyeMercator_[1] - tile.rect[3]});
    const float heightPriority = static_cast<float>(1.0 / (std::hypot(dx, dy) + 1) + 10.0 * (maxLod - tile.key.lod));
    // The tile's rectangle in the service's projection: the box of its
    // corners (a service in another projection, geographic or UTM, has
    // its own tiling; the grid points find their heights through it).
    double r[4] = {tile.rect[0], tile.rect[1], tile.rect[2], tile.rect[3]};
    if (!isWebMercatorService(*s) && !mercatorBoxTo(s->projection, r))
        return;
    // The height maps whose texels are about as large as the tile's cells
    // at the finest grid; none where the service has no data.
    int32_t level = 0;
    if (!serviceLodForTile(*s, r, level))
        return;
    // The rectangle grows by two texels toward the side whose
    // neighbour the interpolation at the tile's edges reads.
    Map2D::TileRequest probe;
    s->tileAt((r[0] + r[2]) / 2, (r[1] + r[3]) / 2, level, probe);
    double box[4], uv[4], m[16];
    s->tileGeometry(probe, box, uv, m);
    const double res = 2 * s->resolutionAt(level);
    if (m[0] + m[4] > 0)
        r[2] += res;
    else
        r[0] -= res;
    if (m[1] + m[5] > 0)
        r[3] += res;
    else
        r[1] -= res;
    std::vector<Map2D::TileRequest> requests;
    s->collectTiles(level, r, requests, 0, heightPriority, 0.0f);
    for (Map2D::TileRequest& q : requests) {
        q.setKey();
        auto& slot = heightMaps_[{s, q.key}];
        std::shared_ptr<HeightMap> data = slot.lock();
        if (!data) {
            auto fresh = std::make_shared<HeightMapData>(*s, q);
            if (!loadTerrainData(fresh, *s, q, contextId_, reload))
                continue;
            data = std::make_shared<HeightMap>();
            data->data = fresh;
            slot = data;
        }
        tile.heightMaps.emplace_back(s, data);
    }
    tile.heightMapsRequested = true;
}

bool MapGeometryLayer::sampleGrid(GeometryTile& tile, Map2D::IMap2DTileService& service)
{
    TerrainHeightSampler sampler{tile, service, TerrainHeightSampler::loadedMaps(tile, service),
                                 service.hasFlag(ServiceFlags::HasNoDataValue)};
    if (sampler.maps.empty())
        return false;
    const HeightMapData* current = sampler.maps.front();
    // A service in another projection than the grid's: each grid point is
    // carried into it, and its height back.
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    const bool reproject = !isWebMercatorService(service);
    if (reproject && (!mercator || !service.projection))
        return false;
    bool all = true;
    const int32_t stride = tile.rows + 1;
    for (int32_t j = 0; j <= tile.columns; ++j)
        for (int32_t b = 0; b <= tile.rows; ++b) {
            const size_t i = size_t(b + j * stride);
            if (!std::isnan(tile.world[3 * i]))
                continue;  // sampled by a higher service
            const double x = tile.rect[0] + (tile.rect[2] - tile.rect[0]) * j / tile.columns;
            const double y = tile.rect[1] + (tile.rect[3] - tile.rect[1]) * b / tile.rows;
            if (!sampler.samplePoint(i, x, y, current, reproject, mercator))
                all = false;
        }
    return all;
}

bool MapGeometryLayer::buildTile(GeometryTile& tile)
{
    const int32_t n = subdivisionsFor(tile.key.lod, finestElevation_, minSubdivide, maxSubdivide);
    tile.columns = tile.rows = n;
    const size_t points = size_t(n + 1) * size_t(n + 1);
    tile.heights.assign(points, 0.0);
    tile.world.assign(points * 3, std::numeric_limits<double>::quiet_NaN());
    // The highest service wins where it has data; lower ones fill the rest.
    for (auto it = services_.rbegin(); it != services_.rend(); ++it)
        if (isElevation(**it) && sampleGrid(tile, **it))
            break;
    for (int c = 0; c < 3; ++c) {
        tile.bounds[c] = DBL_MAX;
        tile.bounds[c + 3] = -DBL_MAX;
    }
    const int32_t stride = n + 1;
    if (!forEachTerrainGridPoint(tile.rect, n, [&](size_t i, double x, double y) {
            return toComposite(x, y, tile.heights[i], &tile.world[3 * i]);
        }))
        return false;
    terrainGridNormals(tile);
    applyAnnotations(tile);
    if (generateSkirt) {
        // Down to the lowest grid point less a sixteenth of the tile's diagonal (at most 1000).
        const double lowest = *std::min_element(tile.heights.begin(), tile.heights.end());
        const double base =
            lowest - std::min(1000.0, 0.0625 * std::hypot(tile.rect[2] - tile.rect[0], tile.rect[3] - tile.rect[1]));
        tile.skirtBase = base;
        auto skirt = [&](double x, double y) {
            double p[3];
            if (!toComposite(x, y, base, p))
                return false;
            tile.world.insert(tile.world.end(), p, p + 3);
            return true;
        };
        if (!forEachTerrainSkirtPoint(tile.rect, n, skirt))
            return false;
    }
    for (size_t i = 0; i < tile.world.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) {
            tile.bounds[c] = std::min(tile.bounds[c], tile.world[3 * i + c]);
            tile.bounds[c + 3] = std::max(tile.bounds[c + 3], tile.world[3 * i + c]);
        }
    tile.indices.clear();
    tile.indices.reserve(size_t(n) * n * 6);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t b = 0; b < n; ++b) {
            const uint16_t C = uint16_t(b + j * stride), D = uint16_t(b + 1 + j * stride),
                           E = uint16_t(b + 1 + (j + 1) * stride), F = uint16_t(b + (j + 1) * stride);
            tile.indices.insert(tile.indices.end(), {C, E, D, C, F, E});
        }
    if (generateSkirt)
        appendSkirtIndices(n, n, tile.indices);
    return true;
}

bool MapGeometryLayer::uploadTile(GeometryTile& tile)
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    const double origin[3] = {(tile.bounds[0] + tile.bounds[3]) / 2, (tile.bounds[1] + tile.bounds[4]) / 2,
                              (tile.bounds[2] + tile.bounds[5]) / 2};
    const int32_t n = tile.columns, stride = n + 1;
    std::vector<float> vertices;
    vertices.reserve(size_t(stride) * stride * 5);
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t b = 0; b <= n; ++b) {
            const size_t i = size_t(b + j * stride);
            vertices.push_back(static_cast<float>(double(j) / n));
            vertices.push_back(static_cast<float>(double(b) / n));
            for (int c = 0; c < 3; ++c)
                vertices.push_back(static_cast<float>(tile.world[3 * i + c] - origin[c]));
        }
    // Skirt vertices take the texture coordinates of the edge they hang from.
    for (size_t i = size_t(stride) * stride, k = 0; i < tile.world.size() / 3; ++i, ++k) {
        const int32_t edge = static_cast<int32_t>(k) / stride, at = static_cast<int32_t>(k) % stride;
        const float t = static_cast<float>(double(at) / n);
        vertices.push_back(edge == 0 ? 0.0f : edge == 1 ? 1.0f : t);
        vertices.push_back(edge == 2 ? 0.0f : edge == 3 ? 1.0f : t);
        for (int c = 0; c < 3; ++c)
            vertices.push_back(static_cast<float>(tile.world[3 * i + c] - origin[c]));
    }
    tile.vertexBuffer = device->createVertexBuffer(static_cast<int32_t>(vertices.size() * 4), vertices.data(), false);
    tile.indexBuffer =
        device->createIndexBuffer(static_cast<int32_t>(tile.indices.size() * 2), tile.indices.data(), false);
    tile.mesh.renderableType = 0;  // u, v, x, y, z
    tile.mesh.setModelMatrix(Render::Mat44<double>());
    tile.mesh.editModelMatrix().translate(origin[0], origin[1], origin[2]);
    std::copy(tile.bounds, tile.bounds + 6, tile.mesh.bounds);
    tile.mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    return tile.vertexBuffer && tile.indexBuffer;
}

void MapGeometryLayer::useProjection(Tarv::IProjection* projection)
{
    composite_ = projection;
    geocentric_ = composite_ && composite_->geocentric;
    flat_ = !composite_ || isWebMercatorName(composite_->name);
}

bool MapGeometryLayer::reprojectTile(GeometryTile& tile)
{
    const int32_t n = tile.columns, stride = n + 1;
    const size_t grid = size_t(stride) * size_t(stride);
    if (n <= 0 || tile.heights.size() != grid || tile.world.size() < 3 * grid)
        return false;
    // The grid points keep their Web Mercator position and height (with the
    // annotations' lift); the skirts hang at the same base as before.
    std::vector<double> world(tile.world.size());
    if (!forEachTerrainGridPoint(tile.rect, n, [&](size_t i, double x, double y) {
            return toComposite(x, y, tile.heights[i], &world[3 * i]);
        }))
        return false;
    size_t k = grid;
    auto skirt = [&](double x, double y) { return k < world.size() / 3 && toComposite(x, y, tile.skirtBase, &world[3 * k++]); };
    if (tile.world.size() > 3 * grid) {
        if (!forEachTerrainSkirtPoint(tile.rect, n, skirt))
            return false;
    }
    if (k * 3 != world.size())
        return false;
    tile.world.swap(world);
    for (int c = 0; c < 3; ++c) {
        tile.bounds[c] = DBL_MAX;
        tile.bounds[c + 3] = -DBL_MAX;
    }
    for (size_t i = 0; i < tile.world.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) {
            tile.bounds[c] = std::min(tile.bounds[c], tile.world[3 * i + c]);
            tile.bounds[c + 3] = std::max(tile.bounds[c + 3], tile.world[3 * i + c]);
        }
    // New positions: the device buffers are made again by the next update,
    // on the render thread.
    tile.stale = true;
    return true;
}

void MapGeometryLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection* current)
{
    if (!current || current->name == "NONE" || current == composite_)
        return;
    useProjection(current);
    // Only the built tiles of the last selection stay; their loads are done.
    std::map<TileKey, TilePtr> kept;
    for (const TileKey& key : requestedKeys_) {
        const auto it = cache_.find(key);
        if (it != cache_.end() && it->second->state == GeometryTile::Built && reprojectTile(*it->second))
            kept.emplace(key, it->second);
    }
    cache_.swap(kept);
    kept.clear();
    for (const TileKey& key : tileCache.recency())
        if (!cache_.count(key))
            tileCache.erase(key);
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        drawn_.erase(std::remove_if(drawn_.begin(), drawn_.end(),
                                    [this](const TilePtr& t) {
                                        const auto it = cache_.find(t->key);
                                        return it == cache_.end() || it->second != t;
                                    }),
                     drawn_.end());
        ++drawListRevision;
    }
}

bool MapGeometryLayer::heightsSettled(const GeometryTile& tile)
{
    bool settled = true;
    for (const auto& h : tile.heightMaps)
        if (!h.second->data->settled()) {
            settled = false;
            loadingServices_.insert(h.first);
        }
    return settled;
}

void MapGeometryLayer::rebuildHeights(const Map2D::IMap2DTileService* reloaded)
{
    // Tiles made from now on share the new loads; the old ones stay with the
    // tiles that hold them until those are replaced.
    if (reloaded)
        for (auto it = heightMaps_.begin(); it != heightMaps_.end();)
            it = it->first.first == reloaded ? heightMaps_.erase(it) : std::next(it);
    const std::set<TileKey> inView(requestedKeys_.begin(), requestedKeys_.end());
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (!inView.count(it->first)) {
            tileCache.erase(it->first);
            it = cache_.erase(it);
            continue;
        }
        TilePtr& tile = it->second;
        TilePtr next = createTile(it->first, services_, reloaded);
        next->rasters = tile->rasters;
        next->lastUsed = tile->lastUsed;
        if (tile->state == GeometryTile::Built) {
            // Keeps drawing until its replacement is built.
            next->readiness = tile->readiness;
            tile->replacement = std::move(next);
        } else {
            tile = std::move(next);
        }
        ++it;
    }
}

} // namespace MapGeometry
