#pragma once

// One tile of one tile service as the map layer keeps and draws it: its
// request, the handler that holds its loaded data and a second handler used
// while it reloads (swapped in once active, so a refreshed tile never goes
// blank). The base class is itself the tile without data that stands below a
// service's first data level; the image kind draws one image on a quad.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TileService/TileRequest.h"

namespace Resource {
class Handler;
struct Request;
}

namespace Render {
class RenderableMesh;
}

namespace Tarv {
class IProjection;
}

namespace Map2D {
class IMap2DTileService;
}

namespace Map3D {
class Tile3Dv2Loader;
}

namespace OSGB {
struct PagedChild;
}

namespace Map {

class EpipolarTileData;

class MapTile {
public:
    MapTile(int32_t contextId, const Map2D::TileRequest& request);
    virtual ~MapTile();
    MapTile(const MapTile&) = delete;
    MapTile& operator=(const MapTile&) = delete;

    // The kind for the service: image tiles for services drawn by the map
    // layer itself, nothing for draped ones (the terrain drapes those).
    static std::shared_ptr<MapTile> create(int32_t contextId, Tarv::IProjection* compositeProjection,
                                           Map2D::IMap2DTileService& service, const Map2D::TileRequest& request,
                                           const std::string& sourceName);

    virtual void reload(int32_t contextId, Map2D::IMap2DTileService& service, const Map2D::TileRequest& request) {}
    virtual bool isReady();
    virtual void applyAppearance() {}
    virtual int32_t pixelWidth() { return 512; }
    virtual int32_t pixelHeight() { return 512; }
    virtual void prepare(Map2D::IMap2DTileService& service) {}
    // The service's placement moved: a tile that follows it takes the new
    // place at its next prepare (the map layer clears the service's flag
    // once it told every tile).
    virtual void placementMoved() {}
    virtual bool wantsReload(bool pendingBefore) { return false; }
    virtual bool boundingBox(double box[6]) { return false; }
    // Tiles that bring their own hierarchy (paged scene tiles) name their
    // children themselves: the map layer asks them instead of the service.
    virtual bool hasOwnChildren() const { return false; }
    virtual bool collectChildren(std::vector<OSGB::PagedChild>& out, const double eye[3], float baseWeight)
    {
        return false;
    }
    // True when no replacement is pending any more (after committing a finished one).
    virtual bool commitPending() { return true; }
    bool reloadInFlight() { return !commitPending(); }
    int32_t dataState() const;
    // Hands a tile's loader to the resource manager under the tile's
    // context, at the request's priority; without a manager (tests) the
    // loader itself comes back, owned by the context.
    std::shared_ptr<Resource::Handler> submitLoad(const std::shared_ptr<Resource::Handler>& handler,
                                                  const Map2D::TileRequest& r, const Resource::Request& address);

    Map2D::TileRequest request;
    Render::RenderableMesh* renderable = nullptr;  // the active data's mesh
    int32_t contextId;
    std::shared_ptr<Resource::Handler> data;
    std::shared_ptr<Resource::Handler> pendingData;
    bool isHeightMap = false;
    std::string sourceName;
    int32_t lastUsedFrame = -1;
    // The world box of the paged child this tile stands for, set by the map layer.
    double childBox[6] = {0, 0, 0, 0, 0, 0};
    bool hasChildBox = false;
};

class MapTileEpipolar : public MapTile {
public:
    MapTileEpipolar(int32_t contextId, Tarv::IProjection* compositeProjection, Map2D::IMap2DTileService& service,
                    const Map2D::TileRequest& request);

    void reload(int32_t contextId, Map2D::IMap2DTileService& service, const Map2D::TileRequest& request) override;
    bool isReady() override;
    void applyAppearance() override;
    int32_t pixelWidth() override;
    int32_t pixelHeight() override;
    void prepare(Map2D::IMap2DTileService& service) override;
    void placementMoved() override;
    bool wantsReload(bool pendingBefore) override;
    bool commitPending() override;

    EpipolarTileData* tileData = nullptr;
    int32_t appliedGeneration = -1;
    // The quad stands where the service put the tile before it last moved;
    // likewise for the reload in flight, made before the move.
    bool placementStale = false;
    bool pendingPlacementStale = false;

private:
    std::shared_ptr<Resource::Handler> load(Map2D::IMap2DTileService& service, const Map2D::TileRequest& request,
                                            bool unique);
    Tarv::IProjection* compositeProjection_;
};

// A tile of a service with its own geometry: a tile v2 mesh.
class MapTile3D : public MapTile {
public:
    MapTile3D(int32_t contextId, Tarv::IProjection* compositeProjection, Map2D::IMap2DTileService& service,
              const Map2D::TileRequest& request);

    void reload(int32_t contextId, Map2D::IMap2DTileService& service, const Map2D::TileRequest& request) override;
    void prepare(Map2D::IMap2DTileService& service) override;
    bool boundingBox(double box[6]) override;
    bool commitPending() override;

    Map3D::Tile3Dv2Loader* loader = nullptr;

private:
    std::shared_ptr<Resource::Handler> load(Map2D::IMap2DTileService& service, const Map2D::TileRequest& request);
};

using MapTilePtr = std::shared_ptr<MapTile>;

} // namespace Map
