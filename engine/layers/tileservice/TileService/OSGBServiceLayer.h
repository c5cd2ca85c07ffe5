#pragma once

// "PagedLODServiceLayer": the scene files of a photogrammetric mesh kept as
// scene-graph binary tiles in a quad-key folder layout. The dataset is cut
// into blocks at one quad-key level (the split level), each block a folder
// named by its quad key; each file holds one tile's mesh and names the files
// of its finer tiles. The service only addresses files: the top file of a
// block from the server template ("%l" level, "%q" block quad key, "%c" the
// quad key inside the block), and a child file found in a loaded tile from
// "base-url", the child's own name and its block folder. The map layer loads
// and draws the files with the offset and mesh projection given here.

#include <string>

#include "TileService/OpenStreetMapServiceLayer.h"

namespace OSGB {

class OSGBServiceLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    explicit OSGBServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new OSGBServiceLayer(id); }

    void registerCommands() override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    // address holds a child file name on entry (empty for the top file of a block).
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configurePagedLod(const Json::Value& params, Json::Value& result);

    // Levels from "quad-key-min-level" up to the split level use the split level's tiling.
    int32_t tilingLevel(int32_t lod) const;

    int32_t quadKeySplitLevel = 0;
    double offset[3] = {0, 0, 0};
    std::string baseUrl;
    std::string urlPostfix;
    Tarv::IProjection* meshProjection = nullptr;  // not owned (the projection registry)
};

// The quad key of (x, y) with `digits` digits, left-padded with "0" to `length` characters.
std::string paddedQuadKey(int64_t x, int64_t y, int32_t digits, int32_t length);

} // namespace OSGB
