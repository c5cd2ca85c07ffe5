#include "Map/MapTile.h"

#include <algorithm>

#include "Map/EpipolarTileData.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "OSGB/MapTileOSGB.h"
#include "Resource/Manager.h"
#include "TileService/IMap2DTileService.h"
#include "TileService/VidizErirServiceLayer.h"

namespace Map {

namespace {

void cancelMapTileLoad(const std::shared_ptr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (auto& manager = Resource::Manager::instance())
        manager->cancel(handler);
}

} // namespace

MapTile::MapTile(int32_t context, const Map2D::TileRequest& r) : request(r), contextId(context) {}

MapTile::~MapTile()
{
    cancelMapTileLoad(data);
    cancelMapTileLoad(pendingData);
}

int32_t MapTile::dataState() const
{
    return data ? data->getState() : -1;
}

bool MapTile::isReady()
{
    return data && data->getState() == Resource::Handler::Active;
}

std::shared_ptr<MapTile> MapTile::create(int32_t contextId, Tarv::IProjection* compositeProjection,
                                         Map2D::IMap2DTileService& service, const Map2D::TileRequest& request,
                                         const std::string& sourceName)
{
    using S = Map2D::IMap2DTileService;
    std::shared_ptr<MapTile> tile;
    if (service.mType == "PagedLODServiceLayer")
        tile = std::make_shared<OSGB::MapTileOSGB>(contextId, compositeProjection, service, request, sourceName);
    else if (service.hasFlag(S::HaveGeometry))
        tile = std::make_shared<MapTile3D>(contextId, compositeProjection, service, request);
    else if (service.hasFlag(S::CustomVertices) || !service.hasFlag(S::SnapToGround))
        tile = std::make_shared<MapTileEpipolar>(contextId, compositeProjection, service, request);
    if (tile && tile->data) {
        float weight = request.priority;
        __atomic_store(&tile->data->priority, &weight, __ATOMIC_RELAXED);
    }
    return tile;
}

MapTileEpipolar::MapTileEpipolar(int32_t context, Tarv::IProjection* compositeProjection,
                                 Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
    : MapTile(context, r), compositeProjection_(compositeProjection)
{
    data = load(service, r, true);
    tileData = dynamic_cast<EpipolarTileData*>(data.get());
    renderable = tileData;
}

std::shared_ptr<Resource::Handler> MapTileEpipolar::load(Map2D::IMap2DTileService& service,
                                                         const Map2D::TileRequest& r, bool unique)
{
    Resource::Request address;
    service.getTileRequest(r, address);
    if (address.url.empty())
        return nullptr;
    if (unique)
        address.flags |= Resource::Request::NoShare;
    auto handler = std::make_shared<EpipolarTileData>(service, r, compositeProjection_);
    return submitLoad(handler, r, address);
}

void MapTileEpipolar::reload(int32_t context, Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
{
    contextId = context;
    if (pendingData)
        cancelMapTileLoad(pendingData);
    pendingData = load(service, r, true);
    pendingPlacementStale = false;
}

bool MapTileEpipolar::isReady()
{
    return tileData && data && data->getState() == Resource::Handler::Active;
}

void MapTileEpipolar::applyAppearance()
{
    if (tileData)
        tileData->applyAppearance();
}

int32_t MapTileEpipolar::pixelWidth()
{
    return tileData ? static_cast<int32_t>(tileData->imageWidth) : 512;
}

int32_t MapTileEpipolar::pixelHeight()
{
    return tileData ? static_cast<int32_t>(tileData->imageHeight) : 512;
}

void MapTileEpipolar::prepare(Map2D::IMap2DTileService& service)
{
    if (!tileData)
        return;
    if (placementStale || service.hasFlag(Map2D::IMap2DTileService::GeometryChanged)) {
        double lo[2], hi[2];
        service.tileBounds(request, lo, hi);
        const double box[4] = {lo[0], lo[1], hi[0], hi[1]};
        std::copy(box, box + 4, request.box);
        tileData->setBounds(service, box);
        placementStale = false;
    }
    if (service.renderOptionsVersion != appliedGeneration && data && data->getState() == Resource::Handler::Active) {
        appliedGeneration = service.renderOptionsVersion;
        tileData->applyColours(service);
    }
}

void MapTileEpipolar::placementMoved()
{
    placementStale = true;
    pendingPlacementStale = pendingData != nullptr;
}

bool MapTileEpipolar::wantsReload(bool)
{
    return tileData && tileData->reloadWanted;
}

bool MapTileEpipolar::commitPending()
{
    if (!pendingData)
        return true;
    if (pendingData->getState() != Resource::Handler::Active)
        return false;
    cancelMapTileLoad(data);
    data = std::move(pendingData);
    pendingData.reset();
    tileData = dynamic_cast<EpipolarTileData*>(data.get());
    renderable = tileData;
    appliedGeneration = -1;  // the new data takes the service's colour settings
    placementStale = pendingPlacementStale;
    pendingPlacementStale = false;
    return true;
}

// ---------------------------------------------------------------- 3D kind

MapTile3D::MapTile3D(int32_t context, Tarv::IProjection*, Map2D::IMap2DTileService& service,
                     const Map2D::TileRequest& r)
    : MapTile(context, r)
{
    isHeightMap = service.hasFlag(Map2D::IMap2DTileService::IsHeightmap);
    data = load(service, r);
    loader = dynamic_cast<Map3D::Tile3Dv2Loader*>(data.get());
    renderable = loader;
}

std::shared_ptr<Resource::Handler> MapTile::submitLoad(const std::shared_ptr<Resource::Handler>& handler,
                                                       const Map2D::TileRequest& r, const Resource::Request& address)
{
    handler->priority = r.priority;
    auto& manager = Resource::Manager::instance();
    if (!manager) {
        handler->ownerId = contextId;
        return handler;
    }
    return manager->loadWithHandler(handler, contextId, address);
}

std::shared_ptr<Resource::Handler> MapTile3D::load(Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
{
    Resource::Request address;
    service.getTileRequest(r, address);
    if (address.url.empty())
        return nullptr;
    auto handler = std::make_shared<Map3D::Tile3Dv2Loader>(r, true, isHeightMap, 0.0, false);
    return submitLoad(handler, r, address);
}

void MapTile3D::reload(int32_t context, Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
{
    contextId = context;
    if (pendingData)
        cancelMapTileLoad(pendingData);
    pendingData = load(service, r);
}

void MapTile3D::prepare(Map2D::IMap2DTileService& service)
{
    if (!loader || loader->ownerFlag)
        return;
    // Once per loaded file: the smart tile service's face culling for every batch.
    if (const auto* smart = dynamic_cast<const VidizErir::VidizErirServiceLayer*>(&service))
        for (Render::MeshBatch& batch : loader->batches)
            batch.material.cullMode = smart->cullMode;
    // Once per loaded file: the tile's world box for culling and picking.
    loader->updateBounds();
    loader->ownerFlag = 1;
}

bool MapTile3D::boundingBox(double box[6])
{
    if (!loader || !data || data->getState() != Resource::Handler::Active)
        return false;
    std::copy(loader->bounds, loader->bounds + 6, box);
    return true;
}

bool MapTile3D::commitPending()
{
    if (!pendingData)
        return true;
    if (pendingData->getState() != Resource::Handler::Active)
        return false;
    cancelMapTileLoad(data);
    data = std::move(pendingData);
    pendingData.reset();
    loader = dynamic_cast<Map3D::Tile3Dv2Loader*>(data.get());
    renderable = loader;
    return true;
}

} // namespace Map
