#pragma once

// The map tile of a paged scene service: one scene-graph binary file, loaded
// and drawn by its OSGB loader, with the finer files it names as the tile's
// own children. A top tile of a block is addressed by its tile key; a child
// by the file name its parent named (the source name), also when it reloads.

#include <string>
#include <vector>

#include "Map/MapTile.h"
#include "OSGB/OSGBLoader.h"

namespace OSGB {

class MapTileOSGB : public Map::MapTile {
public:
    MapTileOSGB(int32_t contextId, Tarv::IProjection* compositeProjection, Map2D::IMap2DTileService& service,
                const Map2D::TileRequest& request, const std::string& sourceName);
    ~MapTileOSGB() override;

    void reload(int32_t contextId, Map2D::IMap2DTileService& service, const Map2D::TileRequest& request) override;
    void prepare(Map2D::IMap2DTileService& service) override;
    bool hasOwnChildren() const override { return true; }
    bool collectChildren(std::vector<PagedChild>& out, const double eye[3], float baseWeight) override;
    bool boundingBox(double box[6]) override;
    bool commitPending() override;

    OSGBLoader* loader = nullptr;
    bool childrenCopied = false;
    std::vector<PagedChild> children;

private:
    std::shared_ptr<Resource::Handler> load(Map2D::IMap2DTileService& service, const Map2D::TileRequest& request,
                                            bool unique);
    Tarv::IProjection* compositeProjection_;
};

} // namespace OSGB
