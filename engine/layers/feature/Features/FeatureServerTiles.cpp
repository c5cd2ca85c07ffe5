// Server tiles of the feature layer: which tiles of the feature server to
// load and draw this frame, and the requests that load them.
#include "Features/FeatureLayer.h"
#include "Resource/DataRequest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"

namespace Features {

namespace {

// At most this many tiles are chosen per frame, within this many tiles of
// the one under the camera's target in each direction.
constexpr int32_t kServerTileReach = 6;
constexpr size_t kServerTileLimit = 64;

bool serverTileInView(const Foundation::Camera& camera, const double lo[3], const double hi[3])
{
    return camera.frustum.intersectsBox({{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}});
}

} // namespace

// Mercator metres (EPSG:3857) of a composite point; false when they cannot be had.
bool FeatureLayer::compositeToMercator(const double point[3], double out[2]) const
{
    if (!mComposite || !mComposite->hasProjection()) {
        out[0] = point[0];
        out[1] = point[1];
        return true;
    }
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    if (!mercator)
        return false;
    double p[3] = {point[0], point[1], point[2]};
    if (!mComposite->projection->transform(mercator, p, true, 1, -1) || !std::isfinite(p[0]) || !std::isfinite(p[1]))
        return false;
    out[0] = p[0];
    out[1] = p[1];
    return true;
}

void FeatureLayer::mercatorToComposite(double point[3]) const
{
    if (!mComposite || !mComposite->hasProjection())
        return;
    if (Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true))
        toComposite(mercator, point);
}

// The tiles around the camera's target at the LOD whose tiles are about 256
// pixels wide there (within the server's LOD range), those in view first.
void FeatureLayer::selectTiles(const Foundation::Camera& camera)
{
    mServerTiles.clear();
    if (!mServerConfigured || !mVisible)
        return;
    const double target[3] = {camera.target.x, camera.target.y, camera.target.z};
    double centre[2];
    if (!compositeToMercator(target, centre))
        return;
    const double pixel = camera.pixelSizeAt(camera.target);
    int32_t lod = mMaxLod;
    if (pixel > 0 && std::isfinite(pixel))
        lod = static_cast<int32_t>(std::lround(std::log2(Tiles::kWorldWidth / (256.0 * pixel))));
    lod = std::max(mMinLod, std::min(mMaxLod, std::max(0, std::min(lod, 24))));
    const int32_t count = 1 << lod;
    const double size = Tiles::kWorldWidth / count;
    const int32_t cx = static_cast<int32_t>(std::floor((centre[0] + Tiles::kHalfWorld) / size));
    const int32_t cy = static_cast<int32_t>(std::floor((Tiles::kHalfWorld - centre[1]) / size));

    struct Candidate {
        int32_t x, y;
        double box[4];  // west, south, east, north (mercator metres)
        float priority;
    };
    std::vector<Candidate> chosen;
    for (int32_t dy = -kServerTileReach; dy <= kServerTileReach; ++dy)
        for (int32_t dx = -kServerTileReach; dx <= kServerTileReach; ++dx) {
            const int32_t x = cx + dx, y = cy + dy;
            if (x < 0 || y < 0 || x >= count || y >= count)
                continue;
            Candidate c{x, y, {}, 0};
            Tiles::mercatorBounds(x, y, lod, c.box);
            double corners[4][3] = {{c.box[0], c.box[1], 0}, {c.box[2], c.box[1], 0}, {c.box[2], c.box[3], 0},
                                    {c.box[0], c.box[3], 0}};
            double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
            for (auto& corner : corners) {
                mercatorToComposite(corner);
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], corner[a]);
                    hi[a] = std::max(hi[a], corner[a]);
                }
            }
            // Flat tiles: give the box some height so that the frustum test sees it.
            for (int a = 0; a < 3; ++a)
                if (hi[a] - lo[a] < 1e-6) {
                    lo[a] -= 1;
                    hi[a] += 1;
                }
            if (!serverTileInView(camera, lo, hi))
                continue;
            double nearest[3];
            double d2 = 0;
            for (int a = 0; a < 3; ++a) {
                nearest[a] = std::max(lo[a], std::min(target[a], hi[a]));
                d2 += (nearest[a] - target[a]) * (nearest[a] - target[a]);
            }
            c.priority = static_cast<float>(-std::sqrt(d2));
            chosen.push_back(c);
        }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Candidate& a, const Candidate& b) { return a.priority > b.priority; });
    if (chosen.size() > kServerTileLimit)
        chosen.resize(kServerTileLimit);

    // Tiles that left the load set and are still loading are given up.
    std::vector<TileKeyCache::Key> loadSet;
    for (const Candidate& c : chosen)
        loadSet.emplace_back(c.x, c.y, lod);
    for (const TileKeyCache::Key& key : mLastLoadTiles)
        if (std::find(loadSet.begin(), loadSet.end(), key) == loadSet.end())
            if (std::shared_ptr<TileKeyCache::Item> item = mTileCache.peek(key))
                if (item->data && item->data->getState() != Resource::Handler::Active) {
                    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
                        manager->cancel(item->data);
                    mTileCache.remove(key);
                }
    mLastLoadTiles = loadSet;

    const bool degrees = mComposite && mComposite->hasProjection();
    for (const Candidate& c : chosen) {
        const TileKeyCache::Key key(c.x, c.y, lod);
        std::shared_ptr<TileKeyCache::Item> item = mTileCache.find(key);
        if (!item) {
            double bounds[4] = {c.box[0], c.box[1], c.box[2], c.box[3]};
            if (degrees) {
                bounds[0] = Tiles::longitudeOf(c.box[0]);
                bounds[1] = Tiles::latitudeOf(c.box[1]);
                bounds[2] = Tiles::longitudeOf(c.box[2]);
                bounds[3] = Tiles::latitudeOf(c.box[3]);
            }
            const bool outside = bounds[2] <= mMaxExtent[0] || bounds[0] >= mMaxExtent[3] ||
                                 bounds[3] <= mMaxExtent[1] || bounds[1] >= mMaxExtent[4] || mMaxExtent[2] > 0 ||
                                 mMaxExtent[5] < 0;
            item = createServerTile(c.x, c.y, lod, bounds, !outside);
            if (!item)
                break;  // no request can be made: nothing more this frame
            mTileCache.insert(key, item);
        }
        if (item->data) {
            item->data->priority = c.priority;
            mServerTiles.push_back(item->data);
        }
    }
}

std::shared_ptr<TileKeyCache::Item> FeatureLayer::createServerTile(int32_t x, int32_t y, int32_t lod,
                                                                   const double bounds[4], bool load)
{
    Resource::Request request;
    if (load) {
        const std::vector<std::string>* filters = nullptr;
        std::map<int32_t, std::vector<std::string>> lists;
        for (const auto& entry : mServerFilters)
            lists[entry.first].assign(entry.second.begin(), entry.second.end());
        filters = Tiles::filtersFor(lists, lod);
        switch (mQueryType) {
        case 0: {
            if (mServerAddress.empty())
                return nullptr;
            const double lo[2] = {bounds[0], bounds[1]}, hi[2] = {bounds[2], bounds[3]};
            request.url = mServerAddress;
            request.options.body = Tiles::wfsBody(mQueryTemplate, mTypenameQueryTemplate, lo, hi, filters);
            break;
        }
        case 1:
            if (mServerAddress.empty())
                return nullptr;
            request.url = Tiles::tarvTileUrl(mServerAddress, bounds, filters);
            break;
        case 3:
            if (mServerAddress.empty())
                return nullptr;
            request.url = Tiles::templateTileUrl(mServerAddress, lod, x, y);
            if (request.url.empty())
                return nullptr;
            break;
        case 2: {
            // The host answers the tile through a virtual source: the request
            // names the layer, the tile's box and level and the source.
            auto ask = std::make_shared<Tarv::DataRequest>(mName);
            ask->type = 2;
            ask->ownerId = compositeId();
            ask->layerId = mId;
            ask->minX = bounds[0];
            ask->minY = bounds[1];
            ask->maxX = bounds[2];
            ask->maxY = bounds[3];
            ask->lod = lod;
            ask->sourceId = mSourceId;
            request.url = mName + "/" + std::to_string(x) + "/" + std::to_string(y) + "/" + std::to_string(lod);
            request.userData = ask;
            break;
        }
        default:
            return nullptr;
        }
    }
    auto data = std::make_shared<FeatureData>();
    data->mOwner = this;
    data->mSourceKind = FeatureData::ServerTile;
    data->mProjection = mServerProjection && mServerProjection->name != "NONE" ? mServerProjection : nullptr;
    data->mNameKey = mNameKey;
    data->mCaseInsensitiveKey = mCaseInsensitiveKey;
    data->mTile.x = x;
    data->mTile.y = y;
    data->mTile.lod = lod;
    data->mTile.west = bounds[0];
    data->mTile.south = bounds[1];
    data->mTile.east = bounds[2];
    data->mTile.north = bounds[3];
    data->mTile.key = TileRecord::packKey(x, y, lod);
    data->mAddress = request.url;
    auto item = std::make_shared<TileKeyCache::Item>();
    item->data = data;
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (!manager)
        return item;
    if (load) {
        request.flags = static_cast<uint8_t>(request.flags & ~Resource::Request::StoreInCache);
        manager->load(data, compositeId(), request);
    } else {
        // An empty tile: there, activated, with no features.
        request.flags = static_cast<uint8_t>(FeatureData::kNoDataFlag);
        manager->load(data, compositeId(), request);
    }
    return item;
}

// Gives up every server tile: their loads, feature ids, owner and buffers.
void FeatureLayer::dropServerTiles()
{
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    for (const TileKeyCache::Key& key : mTileCache.recency()) {
        const std::shared_ptr<TileKeyCache::Item> item = mTileCache.peek(key);
        if (!item || !item->data)
            continue;
        FeatureData& data = *item->data;
        if (manager)
            manager->cancel(item->data);
        {
            std::lock_guard<Threading::CriticalSection> hold(data.stateLock);
            data.releaseFeatureIds();
            data.mOwner = nullptr;
        }
        data.releaseGpuResources();
    }
    mTileCache.clear();
    mLastLoadTiles.clear();
    mServerTiles.clear();
}

} // namespace Features
