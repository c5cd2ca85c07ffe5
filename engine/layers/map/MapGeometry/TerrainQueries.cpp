// The terrain's answers for layers that lie on it: points draped over the
// built tiles, whether the drawn tiles cover an area in enough detail, tile
// boxes and readiness, heights under a point and ray hits.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Map/RayTests.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"

namespace MapGeometry {

namespace {

constexpr double kQueryWorldSide = 40075016.68557849;

Tarv::IProjection* queryMercator()
{
    return Convertion::getProjection("EPSG:3857", true);
}

bool isQueryMercator(const Tarv::IProjection* p)
{
    return p && (p == queryMercator() || p->name == "EPSG:3857" || p->name == "EPSG:900913");
}

void normaliseQueryVector(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

} // namespace

bool MapGeometryLayer::toLayerProjection(Tarv::IProjection* from, double p[3]) const
{
    if (!from)
        return false;
    if (isQueryMercator(from))
        return std::isfinite(p[0]) && std::isfinite(p[1]);
    Tarv::IProjection* mercator = queryMercator();
    return mercator && from->transform(mercator, p, true, 1, -1) && std::isfinite(p[0]) && std::isfinite(p[1]);
}

void MapGeometryLayer::upAt(const double p[3], double up[3]) const
{
    if (geocentric_) {
        std::copy(p, p + 3, up);
        normaliseQueryVector(up);
    } else {
        up[0] = up[1] = 0;
        up[2] = 1;
    }
}

bool MapGeometryLayer::sampleTile(const GeometryTile& tile, const double at[2], double out[3], double normal[3],
                                  double heightOffset, bool wantNormal) const
{
    const int32_t n = tile.columns, m = tile.rows;
    if (n <= 0 || m <= 0 || tile.world.size() < size_t(n + 1) * size_t(m + 1) * 3)
        return false;
    // Column and row of the cell under the point (rows from the south), the
    // point clamped into the tile; the last column and row take their far edge.
    const double fu = std::clamp((at[0] - tile.rect[0]) / (tile.rect[2] - tile.rect[0]), 0.0, 1.0) * n;
    const double fv = std::clamp((at[1] - tile.rect[1]) / (tile.rect[3] - tile.rect[1]), 0.0, 1.0) * m;
    if (!std::isfinite(fu) || !std::isfinite(fv))
        return false;
    const int32_t c = std::min(static_cast<int32_t>(fu), n - 1), r = std::min(static_cast<int32_t>(fv), m - 1);
    const double fx = fu - c, fy = fv - r;
    const int32_t stride = m + 1;
    const double* p00 = &tile.world[3 * size_t(r + c * stride)];
    const double* p10 = &tile.world[3 * size_t(r + (c + 1) * stride)];
    const double* p01 = &tile.world[3 * size_t(r + 1 + c * stride)];
    const double* p11 = &tile.world[3 * size_t(r + 1 + (c + 1) * stride)];
    // The cell's two triangles meet on its diagonal from (c, r) to (c + 1, r + 1), as the mesh has them.
    const double* e1;
    const double* e2;
    for (int i = 0; i < 3; ++i)
        out[i] = fy < fx ? (1 - fx) * p00[i] + (fx - fy) * p10[i] + fy * p11[i]
                         : (1 - fy) * p00[i] + (fy - fx) * p01[i] + fx * p11[i];
    if (fy < fx) {
        e1 = p10;
        e2 = p11;
    } else {
        e1 = p11;
        e2 = p01;
    }
    if (wantNormal) {
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = e1[i] - p00[i];
            b[i] = e2[i] - p00[i];
        }
        normaliseQueryVector(a);
        normaliseQueryVector(b);
        normal[0] = a[1] * b[2] - a[2] * b[1];
        normal[1] = a[2] * b[0] - a[0] * b[2];
        normal[2] = a[0] * b[1] - a[1] * b[0];
        normaliseQueryVector(normal);
    } else {
        upAt(out, normal);
    }
    if (heightOffset != 0)
        for (int i = 0; i < 3; ++i)
            out[i] += heightOffset * normal[i];
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

bool MapGeometryLayer::placeOnTile(const GeometryTile& tile, Tarv::IProjection* projection, double* records,
                                   size_t count, double heightOffset, bool wantNormals, bool skipNormals) const
{
    std::vector<double> layer(count * 3);
    for (size_t i = 0; i < count; ++i) {
        std::copy(records + kPlaceRecordDoubles * i, records + kPlaceRecordDoubles * i + 3, &layer[3 * i]);
        if (!toLayerProjection(projection, &layer[3 * i]))
            return false;
    }
    for (size_t i = 0; i < count; ++i) {
        double* record = records + kPlaceRecordDoubles * i;
        const double* here = &layer[3 * i];
        double normal[3], scratch[3], scratchNormal[3];
        if (!sampleTile(tile, here, record, normal, heightOffset, wantNormals))
            return false;
        // Each vertex carries the terrain normal of the middle of its following segment.
        if (i + 1 < count) {
            const double mid[2] = {(here[0] + layer[3 * i + 3]) / 2, (here[1] + layer[3 * i + 4]) / 2};
            if (!sampleTile(tile, mid, scratch, scratchNormal, heightOffset, wantNormals))
                return false;
        } else {
            std::copy(normal, normal + 3, scratchNormal);
        }
        if (!skipNormals)
            std::copy(scratchNormal, scratchNormal + 3, record + 3);
    }
    return true;
}

const GeometryTile* MapGeometryLayer::drawnTileAt(double x, double y) const
{
    const GeometryTile* best = nullptr;
    for (const TilePtr& tile : drawn_)
        if (tile->state == GeometryTile::Built && tile->heightMapsRequested && tile->contains(x, y) &&
            (!best || tile->key.lod > best->key.lod))
            best = tile.get();
    return best;
}

bool MapGeometryLayer::placePoints(const TileKey& key, Tarv::IProjection* projection, double* records, size_t count,
                                   bool anyTile, bool midpoints, double heightOffset, bool wantNormals,
                                   bool skipNormals)
{
    if (!projection || (!records && count))
        return false;
    if (!anyTile) {
        // One tile drapes the whole list; it has to be built.
        const auto it = cache_.find(key);
        return it != cache_.end() && it->second->state == GeometryTile::Built && placeOnTile(*it->second, projection, records, count, heightOffset, wantNormals, skipNormals);
    }
    bool all = true;
    if (!hasElevation_) {
        // No heights anywhere: the points lie at the offset above the ellipsoid.
        for (size_t i = 0; i < count; ++i) {
            double* record = records + kPlaceRecordDoubles * i;
            double p[3] = {record[0], record[1], record[2]};
            if (!projection->toGlobal(p, true, 1)) {
                all = false;
                continue;
            }
            // Web Mercator metres of the longitude and latitude.
            const double latitude = std::clamp(p[1], -85.05112878, 85.05112878);
            const double x = std::clamp(p[0], -180.0, 180.0) * 111319.49079327358;
            const double y = std::log(std::tan(latitude * M_PI / 360 + M_PI / 4)) * 180 / M_PI * 111319.49079327358;
            if (!std::isfinite(x) || !std::isfinite(y) || !toComposite(x, y, heightOffset, record)) {
                all = false;
                continue;
            }
            if (!skipNormals)
                upAt(record, record + 3);
        }
        return all;
    }
    std::lock_guard<std::mutex> lock(drawnLock_);
    const GeometryTile* tile = nullptr;
    for (size_t i = 0; i < count; ++i) {
        double* record = records + kPlaceRecordDoubles * i;
        double mid[3] = {0, 0, 0};
        const bool withMid = midpoints && i + 1 < count;
        if (withMid)
            for (int a = 0; a < 3; ++a)
                mid[a] = (record[a] + record[kPlaceRecordDoubles + a]) / 2;
        double p[3] = {record[0], record[1], record[2]};
        if (!toLayerProjection(projection, p)) {
            all = false;
            continue;
        }
        if (!tile || !tile->contains(p[0], p[1]))
            tile = drawnTileAt(p[0], p[1]);
        double normal[3];
        if (tile && sampleTile(*tile, p, record, normal, heightOffset, wantNormals)) {
            double scratch[3];
            if (withMid && toLayerProjection(projection, mid)) {
                const GeometryTile* midTile = tile->contains(mid[0], mid[1]) ? tile : drawnTileAt(mid[0], mid[1]);
                if (midTile)
                    sampleTile(*midTile, mid, scratch, normal, heightOffset, wantNormals);
            }
            if (!skipNormals)
                std::copy(normal, normal + 3, record + 3);
            continue;
        }
        // No built tile under the point: it keeps its height.
        all = false;
        if (!toComposite(p[0], p[1], p[2], record))
            continue;
        if (!skipNormals)
            upAt(record, record + 3);
    }
    return all;
}

bool MapGeometryLayer::covers(Tarv::IProjection* projection, const double box[6])
{
    if (!hasElevation_)
        return true;
    if (!projection)
        return false;
    // The box's rectangle in Web Mercator, from the corners that convert.
    double rect[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int corner = 0; corner < 8; ++corner) {
        double p[3] = {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
        if (!toLayerProjection(projection, p))
            continue;
        rect[0] = std::min(rect[0], p[0]);
        rect[1] = std::min(rect[1], p[1]);
        rect[2] = std::max(rect[2], p[0]);
        rect[3] = std::max(rect[3], p[1]);
    }
    if (!(rect[0] <= rect[2] && rect[1] <= rect[3]))
        return false;
    // The deepest level whose tiles are still at least as large as the box.
    const double diagonal = std::hypot(rect[2] - rect[0], rect[3] - rect[1]);
    int32_t level = 0;
    while (level <= maxLod && std::ldexp(kQueryWorldSide, -level) >= diagonal)
        ++level;
    // Only tiles built from height data count: a tile built flat (its height
    // maps failed or none was asked for) or not built yet tells nothing.
    auto builtWithHeights = [](const GeometryTile& tile) {
        if (tile.state != GeometryTile::Built || !tile.heightMapsRequested)
            return false;
        for (const auto& h : tile.heightMaps)
            if (h.second && h.second->data && h.second->data->getState() == Resource::Handler::Active &&
                h.second->data->bitmap.width > 0)
                return true;
        return false;
    };
    std::lock_guard<std::mutex> lock(drawnLock_);
    for (const TilePtr& tile : drawn_)
        if (tile->key.lod >= level - 1 && rect[2] > tile->rect[0] && rect[0] < tile->rect[2] &&
            rect[3] > tile->rect[1] && rect[1] < tile->rect[3] && builtWithHeights(*tile))
            return true;
    return false;
}

bool MapGeometryLayer::getTileBounds(const TileKey& key, double box[6])
{
    tileWorldBox(key, box);
    return true;
}

bool MapGeometryLayer::isTileReady(const TileKey& key)
{
    const auto it = cache_.find(key);
    return it != cache_.end() && it->second->shown();
}

bool MapGeometryLayer::sampleHeight(const double point[3], double out[3], int32_t& level)
{
    double x, y;
    level = 0;
    if (!fromComposite(point, x, y))
        return false;
    std::lock_guard<std::mutex> lock(drawnLock_);
    const GeometryTile* best = nullptr;
    for (const TilePtr& tile : drawn_)
        if (tile->heightMapsRequested && tile->contains(x, y) && (!best || tile->key.lod > best->key.lod))
            best = tile.get();
    if (!best || !toComposite(x, y, best->heightAt(x, y), out))
        return false;
    level = best->key.lod;
    return true;
}

bool MapGeometryLayer::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                    double normal[3], int32_t& level, double& best)
{
    double d[3] = {direction[0], direction[1], direction[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0))
        return false;
    for (double& v : d)
        v /= length;
    bool found = false;
    std::lock_guard<std::mutex> lock(drawnLock_);
    for (const TilePtr& tile : drawn_) {
        const double* b = tile->bounds;
        double nearest[3];
        for (int i = 0; i < 3; ++i)
            nearest[i] = std::clamp(origin[i], b[i], b[i + 3]);
        const double boxDistance = std::sqrt((nearest[0] - origin[0]) * (nearest[0] - origin[0]) +
                                             (nearest[1] - origin[1]) * (nearest[1] - origin[1]) +
                                             (nearest[2] - origin[2]) * (nearest[2] - origin[2]));
        if (boxDistance >= best || !Map::rayIntersectsBox(origin, d, b))
            continue;
        const std::vector<uint16_t>& idx = tile->indices;
        for (size_t t = 0; t + 2 < idx.size(); t += 3) {
            double q[3], n[3];
            if (!Map::intersectRayTriangle(origin, d, &tile->world[3 * idx[t]], &tile->world[3 * idx[t + 1]],
                                           &tile->world[3 * idx[t + 2]], q, n))
                continue;
            const double distance = std::sqrt((q[0] - origin[0]) * (q[0] - origin[0]) +
                                              (q[1] - origin[1]) * (q[1] - origin[1]) +
                                              (q[2] - origin[2]) * (q[2] - origin[2]));
            if (distance < best) {
                best = distance;
                std::copy(q, q + 3, hit);
                std::copy(n, n + 3, normal);
                level = tile->key.lod;
                found = true;
            }
        }
    }
    return found;
}

} // namespace MapGeometry
