#pragma once

// "TileCacheMapService": tiles laid out as a tile cache on a server or disk:
// a folder per layer and level, the column and row each split into three
// folders of three digits. The grid starts at the south-west corner of the
// configured "maxExtent"; its levels come from a resolution range.

#include <vector>

#include "TileService/IMap2DTileService.h"

namespace TileCache {

class TileCacheServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit TileCacheServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new TileCacheServiceLayer(id); }

    void registerCommands() override;
    int32_t maxLod() const override { return static_cast<int32_t>(resolutions.size()) - 1; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureTileCache(const Json::Value& params, Json::Value& result);
    // The origin of the grid: the south-west corner of the extents, or the
    // web-mercator corner while no extents were given.
    void gridOrigin(double& x, double& y) const;

    std::string fileExtension;
    std::string mimeFormat = "image/jpeg";
    double tileWidth = 256.0, tileHeight = 256.0;
    int32_t zoomLevels = 0;
    double maxResolution = 0, minResolution = 0;
    std::vector<double> resolutions;
    std::string layerName;
};

} // namespace TileCache
