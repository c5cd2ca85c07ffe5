#pragma once

// "OrientedLocalMapService": one photograph of an oriented camera draped on
// the ground plane. The image is cut into a tile pyramid like the local map
// service's; a tile is placed by casting rays from the camera through the
// image, with an interior orientation (focal length and an inner matrix) and
// an exterior one (position and omega, phi, kappa, or an outer matrix), or
// with a pair of named projections the host supplies. Tile pixels always come
// from the host through a data request.

#include <string>
#include <vector>

#include "TileService/IMap2DTileService.h"

namespace OrientedLocalMap {

class OrientedLocalMapServiceLayer : public Map2D::IMap2DTileService {
public:
    using OrientedHandler = bool (OrientedLocalMapServiceLayer::*)(const Json::Value& params, Json::Value& result);

    explicit OrientedLocalMapServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new OrientedLocalMapServiceLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    int32_t maxLod() const override { return maxLevel; }
    double finestResolution() const override;
    double coarsestResolution() const override;
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4], double matrix[16]) const override;
    bool projectVertex(const double in[3], double out[3]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    bool isVisibleFrom(const Foundation::Camera& camera) const override;
    bool containsPoint(const double point[3]) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureOriented(const Json::Value& params, Json::Value& result);

    // Map point -> image pixel (z of the output 0).
    void mapToPixel(const double in[3], double out[3]) const;
    // Image pixel -> map point on the ground plane (or the ray's direction
    // when the ray does not point down to the ground).
    void pixelToMap(double x, double y, double out[3]) const;
    // Refreshes the ground matrix, camera offset and plane distance.
    void followCamera();
    void rebuildResolutions();
    void computeExtents();
    void pixelRect(const Map2D::TileRequest& tile, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const;

    std::map<std::string, OrientedHandler> commands;
    double cameraX = 0, cameraY = 0, cameraZ = 0;
    double innerMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double inverseInnerMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double imageWidth = 0, imageHeight = 0;
    double outerMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double inverseOuterMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t tileWidth = 256, tileHeight = 256;
    std::vector<double> levelResolutions;
    int32_t maxLevel = 0;
    int32_t sourceId = -1;
    double ux = 1, uy = 0, vx = 0, vy = 1;
    double omega = 0, phi = 0, kappa = 0;
    double ppx = 0, ppy = 0;
    double focalLength = 0;
    Tarv::IProjection* projectProjection = nullptr;    // not owned (the registry)
    Tarv::IProjection* unprojectProjection = nullptr;  // not owned (the registry)

private:
    bool cameraModelChanged_ = false;  // configured since the last frame's camera follow
};

} // namespace OrientedLocalMap
