#pragma once

// "QuorvelWMSService": map images from a WMS-like server, one request per
// tile of the web-mercator grid, with the tile's box filled into the address
// template (and into a POST body) in the service projection, in degrees and
// in web-mercator metres, plus the image size.

#include "TileService/IMap2DTileService.h"

namespace QuorvelWMS {

class QuorvelWMSServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit QuorvelWMSServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new QuorvelWMSServiceLayer(id); }

    void registerCommands() override;
    int32_t minLod() const override { return lodMin; }
    int32_t maxLod() const override { return lodMax; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureQuorvel(const Json::Value& params, Json::Value& result);
    // Fills every placeholder of text with the tile's box.
    void fillPlaceholders(const Map2D::TileRequest& tile, std::string& text) const;
    // A coordinate as the templates get it: up to 24 significant digits.
    static std::string coordinateText(double v);

    Tarv::IProjection* mercatorProjection = nullptr;  // not owned (the registry)
    int32_t lodMax = 18;
    int32_t lodMin = 0;
    bool keepAspect = false;
    double tileSize = 256.0;
};

} // namespace QuorvelWMS
