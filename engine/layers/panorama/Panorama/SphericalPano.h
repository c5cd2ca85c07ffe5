#pragma once

// Equirectangular panoramas: one bitmap whose columns are azimuth and whose
// rows are polar angle, shown on a sphere around the viewer, served as a
// pyramid of tiles ("SphericalPano"). The tile service is shared with the
// kinds that orient each image from navigation data.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Panorama/PanoLayer.h"
#include "Panorama/PanoTileService.h"

namespace Pano {

struct SphericalPanoConfig {
    double hotspotX = 180, hotspotY = 90;
    double widthMin = 0, widthMax = 360;    // azimuth (degrees) at the bitmap's left and right edges
    double heightMin = 0, heightMax = 180;  // polar angle from the nadir at the bottom and top edges
    double sphereRadius = 100;
    double bitmapWidth = 7068, bitmapHeight = 3534;
    double tileWidth = -1, tileHeight = -1;  // negative: the whole bitmap
    std::string tilePath;                    // "%IMAGENAME" stands for the image name
};

class SphericalTileService : public PanoTileService {
public:
    SphericalTileService(const PanoRootSet& rootSet, int32_t baseLevel, int32_t compositeId);

    void configure(const SphericalPanoConfig& config, const double matrix[16]);
    void collectTileRequests(const Foundation::Camera& view, const double panoPosition[3],
                             std::vector<PanoTileRequest>& requests) override;
    void getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t compositeId) override;
    void setMatrix(const double matrix[16]) override;
    virtual void tileUrl(const PanoTileRequest& request, std::string& url) const;

    // Angular range (radians: azimuth min, polar min, azimuth max, polar max)
    // and texture range (0, 0, uMax, vMax) of a tile.
    void tileRange(int32_t x, int32_t y, int32_t level, double angles[4], double texture[4]) const;
    void tileBox(const double angles[4], int32_t level, double box[6]) const;
    void fillTileInfo(const PanoTileRequest& request, PanoTileInfo& info) const;
    int32_t maxLevel() const { return static_cast<int32_t>(levels_.size()) - 1; }
    int32_t targetLevel(const Foundation::Camera& view) const;
    const SphericalPanoConfig& config() const { return config_; }

private:
    void buildLevels();
    void collectTile(const Foundation::Camera& view, PanoTileRequest request, int32_t target,
                     std::vector<PanoTileRequest>& requests);
    void spherePoint(double phi, double theta, double out[3]) const;

    struct CachedTile {
        PanoTileInfo info;
    };
    std::map<std::pair<uint64_t, int32_t>, CachedTile> cache_;
    double matrix_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double centre_[3] = {0, 0, 0};
    double sphereBox_[6] = {0, 0, 0, 0, 0, 0};
    SphericalPanoConfig config_;
    std::vector<int32_t> levels_ = {1};
};

class SphericalPano : public PanoLayer {
public:
    using Handler = bool (SphericalPano::*)(const Json::Value& params, Json::Value& result);

    explicit SphericalPano(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    std::shared_ptr<PanoTileService> createTileService(const std::string& url, const std::string& suffix,
                                                       double position[3]) override;

    SphericalPanoConfig sphericalConfig;
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

private:
    bool cmdSphericalConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSphericalSetImage(const Json::Value& params, Json::Value& result);
    bool cmdSetMatrix(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> ownCommands_;
};

// The image name of a tile path template: "%IMAGENAME" replaced by the url up
// to its last '.'.
std::string sphericalImageName(const std::string& tilePath, const std::string& url);

} // namespace Pano
