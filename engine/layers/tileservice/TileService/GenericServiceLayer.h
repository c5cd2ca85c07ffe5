#pragma once

// "GenericMapService": tiles of any server whose address can be written as a
// template with positional parameters. Each "$@" of a template marks a
// position; "params" names what goes there (tile indices in XYZ or TMS order,
// the level, corners in degrees or metres, pixel-plan coordinates). The grid
// is a square power-of-two grid with configurable origin, level-0 resolution,
// level range and a level offset ("over-lod").

#include "TileService/IMap2DTileService.h"

namespace GenericWMS {

class GenericServiceLayer : public Map2D::IMap2DTileService {
public:
    enum Param : int32_t {
        X = 0, Y = 1, Z = 2, QX = 3, QY = 4, Scale = 5, TmsY = 6, Left = 7, Bottom = 8, Right = 9, Top = 10,
        MLeft = 11, MBottom = 12, MRight = 13, MTop = 14,
    };

    explicit GenericServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new GenericServiceLayer(id); }

    void registerCommands() override;
    void release() override;
    int32_t minLod() const override { return lodMin; }
    int32_t maxLod() const override { return lodMax; }
    void collectTiles(int32_t lod, const double rect[4], std::vector<Map2D::TileRequest>& list, int32_t border,
                      float inner, float outer) override;
    int32_t lodForResolution(double resolution) const override;
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureGeneric(const Json::Value& params, Json::Value& result);
    // "$@" -> %1%, %2%, ...; a single "%" is doubled, "%%" stays.
    static std::string numberTemplate(const std::string& text);

    double tileSize = 256.0;
    int32_t lodMin = 0;
    int32_t lodMax = 18;
    double originEast = Map2D::Mercator::kHalfWidth;
    double originNorth = Map2D::Mercator::kHalfWidth;
    double baseResolution = 156543.03392804062;
    std::vector<int32_t> paramTypes;
    int32_t overLod = 0;
    int32_t bitShifts = 0;
    int32_t basePixelPlanZoom = 0;
    std::vector<std::string> paramFormulas;
};

} // namespace GenericWMS
