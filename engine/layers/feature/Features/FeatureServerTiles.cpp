// Server tiles of the feature layer: which tiles of the feature server to
// load and draw this frame, and the requests that load them.
#include "Features/FeatureLayer.h"
#include "Resource/DataRequest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"

namespace Features {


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

void FeatureLayer::registerTileClient()
{
    if (!mComposite)
        return;
    unregisterTileClient();
    // The server's levels; any coarser tile of them may stand in, finer
    // ones down to two levels deeper.
    mComposite->registerTileConsumer(mMinLod, mMaxLod, mMaxLod, 2, mPatchBelowMinLod, &mTileCache);
    mTileClientOf = mComposite;
}

void FeatureLayer::unregisterTileClient()
{
    if (mTileClientOf)
        mTileClientOf->unregisterTileConsumer(&mTileCache);
    mTileClientOf = nullptr;
}

void FeatureLayer::setVisible(bool visible)
{
    IBaseLayer::setVisible(visible);
    // Hidden, its tiles must not hold back what the other consumers draw.
    unregisterTileClient();
    if (visible)
        requestUpdate();
}

// The composite's load set is requested (tiles below the server's levels or
// outside the max extent as empty tiles), its draw set drawn.
void FeatureLayer::selectTiles(const Foundation::Camera& camera)
{
    mServerTiles.clear();
    if (!mServerConfigured || !mVisible || !mComposite)
        return;
    std::vector<Map::Tile::TileKey> loadSet;
    mComposite->visibleTiles(loadSet);

    // Tiles that left the load set and are still loading are given up (the
    // cache item cancels the load when it goes). A wide view holds tens of
    // thousands of keys: looked up, not searched.
    std::vector<Map::Tile::TileKey> sortedLoadSet = loadSet;
    std::sort(sortedLoadSet.begin(), sortedLoadSet.end());
    for (const Map::Tile::TileKey& key : mLastLoadTiles)
        if (!std::binary_search(sortedLoadSet.begin(), sortedLoadSet.end(), key))
            if (const Utils::TileKeyCache::ItemPtr item = mTileCache.peek(key); item && !item->isActive())
                mTileCache.erase(key);
    mLastLoadTiles = loadSet;
    // Tiles still to be made, the nearest made first and at most a frame's
    // worth of them: the rest come in the frames after.
    struct PendingServerTile {
        Map::Tile::TileKey key;
        double bounds[4];
        bool load;
        float priority;
    };
    std::vector<PendingServerTile> pending;

    const double target[3] = {camera.target.x, camera.target.y, camera.target.z};
    const bool degrees = mComposite->hasProjection();
    for (const Map::Tile::TileKey& key : loadSet) {
        double box[4];
        Tiles::mercatorBounds(key.x, key.y, key.lod, box);
        // Priority: the distance from the camera's target to the tile's box,
        // a thousand times farther for tiles out of view.
        double corners[4][3] = {{box[0], box[1], 0}, {box[2], box[1], 0}, {box[2], box[3], 0}, {box[0], box[3], 0}};
        double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (auto& corner : corners) {
            mercatorToComposite(corner);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], corner[a]);
                hi[a] = std::max(hi[a], corner[a]);
            }
        }
        double d2 = 0;
        for (int a = 0; a < 3; ++a) {
            const double nearest = std::max(lo[a], std::min(target[a], hi[a]));
            d2 += (nearest - target[a]) * (nearest - target[a]);
        }
        const float distance = static_cast<float>(std::sqrt(d2));
        const bool inView = camera.frustum.intersectsBox({{lo[0], lo[1], lo[2] - 1}, {hi[0], hi[1], hi[2] + 1}});
        const float priority = inView ? -distance : -1000.0f * distance;

        double bounds[4] = {box[0], box[1], box[2], box[3]};
        if (degrees) {
            bounds[0] = Tiles::longitudeOf(box[0]);
            bounds[1] = Tiles::latitudeOf(box[1]);
            bounds[2] = Tiles::longitudeOf(box[2]);
            bounds[3] = Tiles::latitudeOf(box[3]);
        }
        if (const Utils::TileKeyCache::ItemPtr item = mTileCache.find(key); item && item->handler) {
            const int32_t state = item->handler->getState();
            if (state == Resource::Handler::Failed) {
                // A tile the server could not give stands in as an empty tile
                // that is not drawn: the tiles of the other consumers are not
                // held back by it, and it is not asked for again.
                if (std::shared_ptr<Map::Tile::CacheableItem> empty =
                        createServerTile(key.x, key.y, key.lod, bounds, false)) {
                    std::static_pointer_cast<FeatureData>(empty->handler)->mLoadFailed = true;
                    mTileCache.insert(key, empty);
                }
                continue;
            }
            if (state != Resource::Handler::Idle) {
                item->handler->priority = priority;
                continue;
            }
        }
        // The max extent is geographic, whatever the server's projection.
        const double geo[4] = {Tiles::longitudeOf(box[0]), Tiles::latitudeOf(box[1]), Tiles::longitudeOf(box[2]),
                               Tiles::latitudeOf(box[3])};
        const bool outside = geo[2] <= mMaxExtent[0] || geo[0] >= mMaxExtent[3] || geo[3] <= mMaxExtent[1] ||
                             geo[1] >= mMaxExtent[4] || mMaxExtent[2] > 0 || mMaxExtent[5] < 0 || key.lod < mMinLod;
        // Features on a terrain lie on its tile: the tile is asked for once
        // the terrain has built it.
        if (!outside && !terrainTileReady(key.x, key.y, key.lod))
            continue;
        pending.push_back({key, {bounds[0], bounds[1], bounds[2], bounds[3]}, !outside, priority});
    }
    if (pending.size() > kServerTilesPerFrame) {
        std::partial_sort(pending.begin(), pending.begin() + kServerTilesPerFrame, pending.end(),
                          [](const PendingServerTile& a, const PendingServerTile& b) { return a.priority > b.priority; });
        pending.resize(kServerTilesPerFrame);
        requestUpdate();
    }
    for (const PendingServerTile& tile : pending) {
        std::shared_ptr<Map::Tile::CacheableItem> item =
            createServerTile(tile.key.x, tile.key.y, tile.key.lod, tile.bounds, tile.load);
        if (!item) {
            // No request can be made: nothing more this frame.
            mServerTiles.clear();
            return;
        }
        item->handler->priority = tile.priority;
        mTileCache.insert(tile.key, item);
    }

    // The draw set: tiles still loading, tiles with features, and with a
    // visible base colour also empty tiles; never stand-ins of failed loads.
    std::vector<Map::Tile::TileKey> drawSet;
    mComposite->renderTiles(drawSet);
    std::set<const FeatureData*> drawn;
    for (const Map::Tile::TileKey& key : drawSet) {
        const Utils::TileKeyCache::ItemPtr item = mTileCache.find(key);
        if (!item || !item->handler)
            continue;
        std::shared_ptr<FeatureData> data = std::static_pointer_cast<FeatureData>(item->handler);
        if (data->mLoadFailed || !drawn.insert(data.get()).second)
            continue;
        if (data->getState() != Resource::Handler::Active || data->hasFeatures() || mTerrainBaseColor[3] != 0)
            mServerTiles.push_back(std::move(data));
    }
}

std::shared_ptr<Map::Tile::CacheableItem> FeatureLayer::createServerTile(int32_t x, int32_t y, int32_t lod,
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
            if (mServerAddress.empty()) {
                Tarv::printMessage(Tarv::LogError, "Features::FeatureLayer::getWFSTileRequest()",
                                   "Trying to load without a valid URL and post data");
                return nullptr;
            }
            // The box is asked for in the server's projection (its answer is
            // read in it too, see below). Without a composite projection the
            // box is in the composite's units, which are the data's.
            double lo[3] = {bounds[0], bounds[1], 0}, hi[3] = {bounds[2], bounds[3], 0};
            if (mComposite && mComposite->hasProjection() && mServerProjection &&
                mServerProjection->name != "NONE") {
                // A corner that cannot be converted stays as the conversion left it.
                mServerProjection->fromGlobal(lo, true, 1);
                mServerProjection->fromGlobal(hi, true, 1);
            }
            request.url = mServerAddress;
            request.options.body = Tiles::wfsBody(mQueryTemplate, mTypenameQueryTemplate, lo, hi, filters);
            request.options.requestHeaders.emplace_back("Content-Type", "text/xml");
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
    data->mIdScope = "t" + std::to_string(lod) + "." + std::to_string(x) + "." + std::to_string(y);
    auto item = std::make_shared<Map::Tile::CacheableItem>();
    item->handler = data;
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
    for (const Map::Tile::TileKey& key : mTileCache.recency()) {
        const Utils::TileKeyCache::ItemPtr item = mTileCache.peek(key);
        if (!item || !item->handler)
            continue;
        const std::shared_ptr<FeatureData> data = std::static_pointer_cast<FeatureData>(item->handler);
        if (manager)
            manager->cancel(data);
        {
            std::lock_guard<Threading::CriticalSection> hold(data->stateLock);
            data->releaseFeatureIds();
            data->mOwner = nullptr;
        }
        data->releaseGpuResources();
    }
    mTileCache.clear();
    mLastLoadTiles.clear();
    mServerTiles.clear();
}

} // namespace Features
