#pragma once

// "OpenStreetMapService": an XYZ tile server on the web-mercator grid, 2^n by
// 2^n tiles of "texture-size" pixels at level n, addressed by a URL template
// with "%l" (level), "%x" (column), "%y" (row from the north unless
// "flip-index-y" is false) and "%q" (quadkey).

#include "TileService/IMap2DTileService.h"

namespace OpenStreetMap {

class OpenStreetMapServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit OpenStreetMapServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new OpenStreetMapServiceLayer(id); }

    void registerCommands() override;
    int32_t minLod() const override { return lodMin; }
    int32_t maxLod() const override { return lodMax; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4], double matrix[16]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    bool isVisibleFrom(const Foundation::Camera& camera) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureOsm(const Json::Value& params, Json::Value& result);

    double tileSize = 256.0;
    int32_t lodMax = 18;
    int32_t lodMin = 0;
    bool flipIndexY = true;
};

// Replaces every occurrence of pattern, left to right, without rescanning inserted text.
void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
std::string quadKey(int32_t x, int32_t y, int32_t level);

} // namespace OpenStreetMap
