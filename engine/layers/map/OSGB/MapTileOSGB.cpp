#include "OSGB/MapTileOSGB.h"

#include <algorithm>
#include <cmath>

#include "Resource/Manager.h"
#include "TileService/OSGBServiceLayer.h"

namespace OSGB {

namespace {

void cancelPagedTileLoad(const std::shared_ptr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (auto& manager = Resource::Manager::instance())
        manager->cancel(handler);
}

// Distance from a point to a box (0 inside).
double pagedBoxDistance(const double lo[3], const double hi[3], const double p[3])
{
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        const double d = std::max({lo[c] - p[c], 0.0, p[c] - hi[c]});
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace

MapTileOSGB::MapTileOSGB(int32_t context, Tarv::IProjection* compositeProjection, Map2D::IMap2DTileService& service,
                         const Map2D::TileRequest& r, const std::string& name)
    : Map::MapTile(context, r), compositeProjection_(compositeProjection)
{
    sourceName = name;
    isHeightMap = service.hasFlag(Map2D::IMap2DTileService::IsHeightmap);
    data = load(service, r, false);
    loader = dynamic_cast<OSGBLoader*>(data.get());
    renderable = loader;
}

MapTileOSGB::~MapTileOSGB()
{
    children.clear();
}

std::shared_ptr<Resource::Handler> MapTileOSGB::load(Map2D::IMap2DTileService& service,
                                                     const Map2D::TileRequest& r, bool unique)
{
    auto* paged = dynamic_cast<OSGBServiceLayer*>(&service);
    if (!paged)
        return nullptr;
    Resource::Request address;
    // A child's file name seeds the address; a block's top file is found by its key.
    address.url = sourceName;
    service.getTileRequest(r, address);
    if (address.url.empty())
        return nullptr;
    if (unique)
        address.flags |= Resource::Request::NoShare;
    auto handler = std::make_shared<OSGBLoader>(r, paged->meshProjection, compositeProjection_);
    std::copy(paged->offset, paged->offset + 3, handler->origin);
    return submitLoad(handler, r, address);
}

void MapTileOSGB::reload(int32_t context, Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
{
    contextId = context;
    if (pendingData)
        cancelPagedTileLoad(pendingData);
    pendingData = load(service, r, true);
}

void MapTileOSGB::prepare(Map2D::IMap2DTileService&)
{
    if (childrenCopied || !loader)
        return;
    children = loader->children;
    childrenCopied = true;
}

bool MapTileOSGB::collectChildren(std::vector<PagedChild>& out, const double eye[3], float baseWeight)
{
    if (!childrenCopied)
        return false;
    for (PagedChild& child : children) {
        const double d = pagedBoxDistance(child.boxMin, child.boxMax, eye);
        child.request.priority =
            1.0f - static_cast<float>(std::min(d, 10000.0) * 0.0001) + baseWeight;
    }
    out = children;
    return true;
}

bool MapTileOSGB::boundingBox(double box[6])
{
    if (loader && data && data->getState() == Resource::Handler::Active) {
        std::copy(loader->bounds, loader->bounds + 6, box);
        return true;
    }
    if (hasChildBox) {
        std::copy(childBox, childBox + 6, box);
        return true;
    }
    return false;
}

bool MapTileOSGB::commitPending()
{
    if (!pendingData)
        return true;
    if (pendingData->getState() != Resource::Handler::Active)
        return false;
    cancelPagedTileLoad(data);
    data = std::move(pendingData);
    pendingData.reset();
    loader = dynamic_cast<OSGBLoader*>(data.get());
    renderable = loader;
    children.clear();
    childrenCopied = false;
    return true;
}

} // namespace OSGB
