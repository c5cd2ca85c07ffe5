#include "Compositing/TileSelection.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"

namespace Map::Tile {

namespace {

constexpr double kSelectionHalfWorld = 20037508.342789244;
constexpr double kSelectionWorld = 40075016.68557849;
constexpr double kSelectionMetresPerDegree = 111319.49079327358;

bool isMercatorSelectionName(const std::string& n)
{
    return n == "EPSG:3857" || n == "EPSG:900913" || n == "EPSG:102100" || n == "EPSG:102113";
}

void selectionRectangle(const TileKey& k, double r[4])
{
    const double size = kSelectionWorld / std::ldexp(1.0, k.lod);
    r[0] = k.x * size - kSelectionHalfWorld;
    r[2] = (k.x + 1) * size - kSelectionHalfWorld;
    r[3] = kSelectionHalfWorld - k.y * size;
    r[1] = kSelectionHalfWorld - (k.y + 1) * size;
}

// Web Mercator metres and height to earth-centred coordinates on WGS84.
void selectionMercatorToEcef(const double p[3], double out[3])
{
    const double x = p[0], y = std::clamp(p[1], -kSelectionHalfWorld, kSelectionHalfWorld);
    const double g[3] = {
        std::clamp(x * 8.983152841195214e-6, -180.0, 180.0),
        std::clamp((2 * std::atan(std::exp(y * 8.983152841195214e-6 * M_PI / 180)) - M_PI / 2) * 180 / M_PI, -90.0,
                   90.0),
        p[2]};
    Foundation::Geodesy::geodeticToEcef(g, out);
}

struct Walk {
    const SelectionInput& in;
    const Foundation::Camera& camera;
    Tarv::IProjection* webMercator = nullptr;
    bool geocentric = false;
    bool identity = false;  // the composite world is Web Mercator metres already
    double pixelAngle = 0.0004;
    double cameraMercator[3] = {0, 0, 0};
    std::vector<TileKey>& visible;
    std::vector<TileKey>& leaves;

    bool boxInView(const TileKey& k, bool& known)
    {
        double box[6];
        known = in.terrain && in.terrain->getTileBounds(k, box);
        if (!known)
            return true;
        return camera.frustum.intersectsBox(
            Foundation::AABB3<double>({box[0], box[1], box[2]}, {box[3], box[4], box[5]}));
    }

    bool toComposite(double p[3]) const
    {
        if (identity)
            return std::isfinite(p[0]) && std::isfinite(p[1]);
        return webMercator && webMercator->transform(in.compositeProjection, p, true, 1, -1);
    }

    void traverse(const TileKey& k)
    {
        if (k.lod >= in.minLod)
            visible.push_back(k);
        const int32_t c = k.lod + 1;
        const double size = kSelectionWorld / std::ldexp(1.0, c);
        const double pixel = size / in.refSize;
        bool inView = true;
        // Forced refinement above minLod only goes on in view: the keys of
        // a deep minLod would otherwise be the whole world's.
        if (in.terrain && (k.lod >= in.minLod || in.force)) {
            bool known;
            inView = boxInView(k, known);
        }
        bool skipped[4] = {false, false, false, false};
        bool anySkipped = false, refine = false;
        if (c <= in.maxLod && inView) {
            bool removed = false;
            for (int q = 0; q < 4; ++q) {
                const TileKey child{2 * k.x + (q & 1), 2 * k.y + (q >> 1), c};
                double r[4];
                selectionRectangle(child, r);
                const double qx = std::clamp(cameraMercator[0], r[0], r[2]);
                const double qy = std::clamp(cameraMercator[1], r[1], r[3]);
                double p[3] = {(qx + (r[0] + r[2]) / 2) / 2, (qy + (r[1] + r[3]) / 2) / 2, 0};
                double p2[3] = {p[0] + pixel, p[1], 0};
                bool ok = true;
                if (geocentric) {
                    if (std::fabs(cameraMercator[0] - p[0]) > kSelectionHalfWorld) {
                        p[0] = p[0] - r[0] >= 2.220446049250313e-16 ? r[0] + pixel : r[2] - pixel;
                        p2[0] = p[0] + pixel;
                    }
                    double a[3], b[3];
                    selectionMercatorToEcef(p, a);
                    selectionMercatorToEcef(p2, b);
                    std::copy(a, a + 3, p);
                    std::copy(b, b + 3, p2);
                } else {
                    ok = toComposite(p) && toComposite(p2);
                }
                if (!ok) {
                    if (!removed && k.lod >= in.minLod && !visible.empty() && visible.back() == k)
                        visible.pop_back();
                    removed = true;
                    skipped[q] = anySkipped = true;
                    continue;
                }
                if (refine)
                    continue;
                const Foundation::Vector3<double> at(p[0], p[1], p[2]);
                const double h = std::sqrt((p[0] - p2[0]) * (p[0] - p2[0]) + (p[1] - p2[1]) * (p[1] - p2[1]) +
                                           (p[2] - p2[2]) * (p[2] - p2[2]));
                const double distance = (at - camera.eye).length();
                if (camera.isOrthographic()) {
                    const int32_t side = std::max(static_cast<int32_t>(camera.viewportWidth),
                                                  static_cast<int32_t>(camera.viewportHeight));
                    refine = h > camera.pixelScale && side * h > distance;
                } else {
                    refine = h > distance * pixelAngle && camera.frustum.distanceTo(at) < 0.5 * in.refSize * h;
                }
                refine = refine || (c <= in.minLod && in.force);
            }
        }
        if (refine) {
            for (int q = 0; q < 4; ++q)
                if (!skipped[q])
                    traverse({2 * k.x + (q & 1), 2 * k.y + (q >> 1), c});
            return;
        }
        if (k.lod >= in.minLod && !anySkipped)
            leaves.push_back(k);
    }
};

} // namespace

double referenceSize(double viewportWidth, double viewportHeight)
{
    const double side = std::max(viewportWidth, viewportHeight);
    if (!(side > 0))
        return 1024;
    double p = 1;
    while (p < side)
        p *= 2;
    return std::max(1024.0, p / 2);
}

void startKeys(const SelectionInput& in, std::vector<TileKey>& out)
{
    out.clear();
    Tarv::IProjection* projection = in.compositeProjection;
    // A projection without a geographic extent (a user's proj string, say)
    // starts from the whole world's keys of minLod: a walk from the root
    // would list nothing whenever the root's view does not refine it. Past
    // kSelectionWorldStartLevels the world holds too many keys to test each.
    constexpr int32_t kSelectionWorldStartLevels = 8;
    if (in.minLod <= 0 || !projection || (!projection->hasBounds && in.minLod > kSelectionWorldStartLevels)) {
        out.push_back({0, 0, 0});
        return;
    }
    const int32_t n = std::min(in.minLod, 28);
    double west = projection->bounds[0], south = projection->bounds[1], east = projection->bounds[2],
           north = projection->bounds[3];
    if (Tarv::IProjection* m = Convertion::getProjection("EPSG:3857", true); m && m->hasBounds) {
        west = std::clamp(west, m->bounds[0], m->bounds[2]);
        east = std::clamp(east, m->bounds[0], m->bounds[2]);
        south = std::clamp(south, m->bounds[1], m->bounds[3]);
        north = std::clamp(north, m->bounds[1], m->bounds[3]);
    }
    const float s = static_cast<float>(std::ldexp(1.0, n));
    auto column = [s](double lon) { return static_cast<int32_t>((static_cast<float>(lon) / 360.0f + 0.5f) * s); };
    auto row = [s](double lat) {
        const float phi = static_cast<float>(lat * M_PI / 180);
        const float l = std::log(1.0f / std::cos(phi) + std::tan(phi));
        return static_cast<int32_t>((1.0f - l / static_cast<float>(M_PI)) * s * 0.5f);
    };
    // Keys stay on the grid: an extent reaching 180 degrees east (or the
    // poles) does not add a column (row) beyond it.
    const int32_t last = static_cast<int32_t>(std::ldexp(1.0, n)) - 1;
    const bool world = !projection->hasBounds;
    const int32_t x0 = world ? 0 : std::clamp(column(west), 0, last);
    const int32_t x1 = world ? last : std::clamp(column(east), 0, last);
    const int32_t y0 = world ? 0 : std::clamp(row(north), 0, last);
    const int32_t y1 = world ? last + 1 : std::clamp(row(south), 0, last + 1);
    // An extent of more keys than that is walked from the root as well.
    if (static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0) > (int64_t{1} << (2 * kSelectionWorldStartLevels))) {
        out.push_back({0, 0, 0});
        return;
    }
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t y = y0; y < y1; ++y) {
            const TileKey k{x, y, n};
            double box[6];
            if (!in.terrain || !in.camera || !in.terrain->getTileBounds(k, box) ||
                in.camera->frustum.intersectsBox(
                    Foundation::AABB3<double>({box[0], box[1], box[2]}, {box[3], box[4], box[5]})))
                out.push_back(k);
        }
}

void selectTiles(const SelectionInput& in, std::vector<TileKey>& visible, std::vector<TileKey>& leaves)
{
    visible.clear();
    leaves.clear();
    if (!in.camera)
        return;
    const Foundation::Camera& camera = *in.camera;
    Walk walk{in, camera, Convertion::getProjection("EPSG:3857", true), false, false, 0.0004, {0, 0, 0},
              visible, leaves};
    Tarv::IProjection* projection = in.compositeProjection;
    walk.geocentric = projection && projection->geocentric;
    walk.identity = !projection || projection->name == "NONE" || isMercatorSelectionName(projection->name);
    walk.pixelAngle = std::max(camera.pixelScale, 0.0004);
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    if (walk.identity) {
        std::copy(eye, eye + 3, walk.cameraMercator);
    } else {
        double g[3] = {eye[0], eye[1], eye[2]};
        bool ok = true;
        if (walk.geocentric)
            Foundation::Geodesy::ecefToGeodetic(eye, g);
        else
            ok = projection->toGlobal(g, true, 1);
        if (ok) {
            const double lat = std::clamp(g[1], -85.05112878, 85.05112878);
            walk.cameraMercator[0] = std::clamp(g[0], -180.0, 180.0) * kSelectionMetresPerDegree;
            walk.cameraMercator[1] = std::log(std::tan(lat * 0.008726646259971648 + 0.7853981633974483)) *
                                     57.29577951308232 * kSelectionMetresPerDegree;
            walk.cameraMercator[2] = g[2];
        } else {
            std::copy(eye, eye + 3, walk.cameraMercator);
        }
    }
    std::vector<TileKey> starts;
    startKeys(in, starts);
    for (const TileKey& k : starts)
        walk.traverse(k);
}

// --- the consumer registry ---

namespace {

std::map<int32_t, ConsumerRecord>& consumerRegistry()
{
    static std::map<int32_t, ConsumerRecord> registry;
    return registry;
}

// The largest lists seen so far: the output lists are reserved to them.
size_t gLargestVisibleSelection = 0;
size_t gLargestLeafSelection = 0;

void combineConsumer(ConsumerRecord& r, const TileConsumer& c)
{
    r.minLod = std::min(r.minLod, c.minLod);
    r.maxLod = std::max(r.maxLod, c.maxLod);
    if (c.cache)
        r.minCapacity = std::min(r.minCapacity, c.cache->maximumEntries());
    r.levelsUp = std::max(r.levelsUp, c.levelsUp);
    r.levelsDown = std::max(r.levelsDown, c.levelsDown);
}

bool loadedInCache(Utils::TileKeyCache* cache, const TileKey& key)
{
    if (!cache)
        return false;
    const Utils::TileKeyCache::ItemPtr item = cache->find(key);
    return item && item->isLoaded();
}

bool loadedEverywhere(const ConsumerRecord& r, const TileKey& key)
{
    for (const TileConsumer& c : r.consumers)
        if (!loadedInCache(c.cache, key))
            return false;
    return true;
}

// The key alone when it is loaded everywhere, else its four children's tiles,
// each found the same way, none deeper than limit.
bool collectReadyTiles(const ConsumerRecord& r, const TileKey& k, int32_t limit, std::vector<TileKey>& out)
{
    if (k.lod > limit)
        return false;
    if (loadedEverywhere(r, k)) {
        out.push_back(k);
        return true;
    }
    const size_t mark = out.size();
    for (int q = 0; q < 4; ++q)
        if (!collectReadyTiles(r, {2 * k.x + (q & 1), 2 * k.y + (q >> 1), k.lod + 1}, limit, out)) {
            out.resize(mark);
            return false;
        }
    return true;
}

bool keyBelow(const TileKey& k, const TileKey& a)
{
    if (k.lod <= a.lod)
        return false;
    const int32_t d = k.lod - a.lod;
    return d < 32 && (k.x >> d) == a.x && (k.y >> d) == a.y;
}

} // namespace

void addConsumer(int32_t compositeId, int32_t minLod, int32_t maxLod, int32_t levelsUp, int32_t levelsDown,
                 Utils::TileKeyCache* cache)
{
    ConsumerRecord& r = consumerRegistry()[compositeId];
    const TileConsumer c{cache, minLod, maxLod, levelsUp, levelsDown};
    combineConsumer(r, c);
    r.consumers.push_back(c);
}

bool removeConsumer(int32_t compositeId, Utils::TileKeyCache* cache)
{
    auto& registry = consumerRegistry();
    const auto it = registry.find(compositeId);
    if (it == registry.end())
        return false;
    ConsumerRecord& r = it->second;
    const size_t before = r.consumers.size();
    r.consumers.erase(std::remove_if(r.consumers.begin(), r.consumers.end(),
                                     [cache](const TileConsumer& c) { return c.cache == cache; }),
                      r.consumers.end());
    const bool removed = r.consumers.size() != before;
    ConsumerRecord combined;
    for (const TileConsumer& c : r.consumers)
        combineConsumer(combined, c);
    combined.consumers.swap(r.consumers);
    r = std::move(combined);
    if (r.consumers.empty())
        registry.erase(it);
    return removed;
}

int32_t consumerMinLod(int32_t compositeId)
{
    return consumerRegistry()[compositeId].minLod;
}

int32_t consumerMaxLod(int32_t compositeId)
{
    return consumerRegistry()[compositeId].maxLod;
}

uint64_t consumerMinCapacity(int32_t compositeId)
{
    return consumerRegistry()[compositeId].minCapacity;
}

ConsumerRecord consumerRecord(int32_t compositeId)
{
    const auto& registry = consumerRegistry();
    const auto it = registry.find(compositeId);
    return it == registry.end() ? ConsumerRecord() : it->second;
}

void raiseCapacity(int32_t compositeId, uint64_t count)
{
    // Only ever raised: a consumer that keeps more than the view needs keeps
    // its larger maximum.
    ConsumerRecord& r = consumerRegistry()[compositeId];
    uint64_t smallest = count;
    bool first = true;
    for (const TileConsumer& c : r.consumers)
        if (c.cache) {
            const uint64_t kept = std::max(c.cache->maximumEntries(), count);
            c.cache->setMaximumEntries(kept);
            smallest = first ? kept : std::min(smallest, kept);
            first = false;
        }
    r.minCapacity = smallest;
}

bool FlatTileBounds::getTileBounds(const TileKey& key, double box[6])
{
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    const bool identity = !projection_ || projection_->name == "NONE" || isMercatorSelectionName(projection_->name);
    if ((projection_ && projection_->geocentric) || (!identity && !mercator))
        return false;
    double r[4];
    selectionRectangle(key, r);
    for (int a = 0; a < 3; ++a) {
        box[a] = HUGE_VAL;
        box[3 + a] = -HUGE_VAL;
    }
    // Corners, edge middles and centre: a projection may bend the edges.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double p[3] = {r[0] + (r[2] - r[0]) * i / 2, r[1] + (r[3] - r[1]) * j / 2, 0};
            if (!identity && !mercator->transform(projection_, p, true, 1, -1))
                return false;
            for (int a = 0; a < 3; ++a) {
                if (!std::isfinite(p[a]))
                    return false;
                box[a] = std::min(box[a], p[a]);
                box[3 + a] = std::max(box[3 + a], p[a]);
            }
        }
    box[2] -= 1;
    box[5] += 1;
    return true;
}

void selectTiles(int32_t compositeId, ITileBounds* terrain, const Foundation::Camera& camera, bool force,
                 Tarv::IProjection* compositeProjection, double refSize, std::vector<TileKey>& visible,
                 std::vector<TileKey>& leaves)
{
    visible.clear();
    leaves.clear();
    visible.reserve(gLargestVisibleSelection);
    leaves.reserve(gLargestLeafSelection);
    const ConsumerRecord& r = consumerRegistry()[compositeId];
    // Without consumers there is no level range to walk.
    if (r.consumers.empty() || r.minLod > r.maxLod)
        return;
    // Forced refinement without a terrain culls against the flat boxes of the
    // keys: uncull, it would list every key of the world down to minLod.
    FlatTileBounds flat(compositeProjection);
    SelectionInput in;
    in.terrain = terrain ? terrain : force ? &flat : nullptr;
    in.camera = &camera;
    in.compositeProjection = compositeProjection;
    in.force = force;
    in.refSize = refSize;
    in.minLod = r.minLod;
    in.maxLod = r.maxLod;
    const uint64_t capacity = r.minCapacity;
    selectTiles(in, visible, leaves);
    if (visible.size() > capacity)
        raiseCapacity(compositeId, visible.size());
    gLargestVisibleSelection = std::max(gLargestVisibleSelection, visible.size());
    gLargestLeafSelection = std::max(gLargestLeafSelection, leaves.size());
}

void resolveRenderSet(int32_t compositeId, const std::vector<TileKey>& leaves, std::vector<TileKey>& renderSet)
{
    renderSet.clear();
    const auto& registry = consumerRegistry();
    const auto found = registry.find(compositeId);
    if (found == registry.end())
        return;
    const ConsumerRecord r = found->second;
    std::vector<TileKey> queue(leaves.rbegin(), leaves.rend());  // taken from the back
    std::vector<TileKey> ready;
    while (!queue.empty()) {
        const TileKey k = queue.back();
        queue.pop_back();
        ready.clear();
        if (collectReadyTiles(r, k, std::min(r.maxLod, k.lod + r.levelsDown), ready)) {
            renderSet.insert(renderSet.end(), ready.begin(), ready.end());
            continue;
        }
        const int32_t limit = std::max(r.minLod, k.lod - r.levelsUp);
        bool standIn = false;
        for (TileKey a{k.x / 2, k.y / 2, k.lod - 1}; a.lod >= limit && a.lod >= 0;
             a = {a.x / 2, a.y / 2, a.lod - 1}) {
            if (!loadedEverywhere(r, a))
                continue;
            // The ancestor stands in for every leaf below it.
            const auto under = [&a](const TileKey& t) { return keyBelow(t, a); };
            queue.erase(std::remove_if(queue.begin(), queue.end(), under), queue.end());
            renderSet.erase(std::remove_if(renderSet.begin(), renderSet.end(), under), renderSet.end());
            renderSet.push_back(a);
            standIn = true;
            break;
        }
        if (standIn)
            continue;
        for (const TileConsumer& c : r.consumers)
            if (c.cache)
                if (const Utils::TileKeyCache::ItemPtr item = c.cache->find(k); item && item->isActive())
                    renderSet.push_back(k);
    }
}

} // namespace Map::Tile
