#pragma once

// Three services for outside tile servers with grids of their own:
// "FinnMapService" (UTM zone 33 with a fixed resolution table),
// "OnYourMapService" (web mercator, levels counted down from the finest and
// indices counted from the grid's centre) and "GigaPanoService" (a pyramid
// over one very large panorama image in image pixels).

#include <vector>

#include "TileService/IMap2DTileService.h"

namespace Finn {

class FinnMapServiceLayer : public Map2D::IMap2DTileService {
public:
    static constexpr double kOriginX = -3150000.0;
    static constexpr double kOriginY = 3440000.0;
    static constexpr int32_t kTopLevel = 21;

    explicit FinnMapServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new FinnMapServiceLayer(id); }

    void registerCommands() override;
    int32_t maxLod() const override { return kTopLevel; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureFinn(const Json::Value& params, Json::Value& result);
};

} // namespace Finn

namespace OnYourMap {

class OnYourMapServiceLayer : public Map2D::IMap2DTileService {
public:
    static constexpr int32_t kTopLevel = 18;
    static constexpr double kLevelZeroResolution = 156543.03392804097;

    explicit OnYourMapServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new OnYourMapServiceLayer(id); }

    void registerCommands() override;
    int32_t maxLod() const override { return kTopLevel; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureOnYourMap(const Json::Value& params, Json::Value& result);
};

} // namespace OnYourMap

namespace GigaPano {

class GigaPanoServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit GigaPanoServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new GigaPanoServiceLayer(id); }

    void registerCommands() override;
    int32_t maxLod() const override { return maxLevel; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureGigaPano(const Json::Value& params, Json::Value& result);

    // Tile spans in image pixels at a level (levels above the top count as the top).
    double spanX(int32_t lod) const;
    double spanY(int32_t lod) const;

    double overlapX = 0, overlapY = 0;
    double textureWidth = 256, textureHeight = 256;
    double imageWidth = 43468, imageHeight = 10276;
    int32_t maxLevel = 8;
    std::vector<double> densities;
};

} // namespace GigaPano
