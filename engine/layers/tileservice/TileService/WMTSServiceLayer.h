#pragma once

// "WMTSMapService": an OGC Web Map Tile Service described by hand in the
// configuration (tile matrices, layer, style, matrix set, format, REST or
// key-value encoding), no capabilities document read. One resolution per
// level, from the matrices' scale denominators or generated from a
// resolution range; each level uses the matrix whose scale fits it best.

#include <vector>

#include "TileService/IMap2DTileService.h"

namespace WMTS {

struct TileMatrix {
    static constexpr double kUnset = 1.7976931348623157e308;
    std::string identifier;
    double scaleDenominator = 0;
    double tileWidth = kUnset, tileHeight = kUnset;
    double topLeftCorner[2] = {kUnset, kUnset};
};

class WMTSServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit WMTSServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new WMTSServiceLayer(id); }

    void registerCommands() override;
    int32_t maxLod() const override { return static_cast<int32_t>(resolutions.size()) - 1; }
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    bool isVisibleFrom(const Foundation::Camera& camera) const override;
    void describe(Json::Value& out) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureWmts(const Json::Value& params, Json::Value& result);

    std::vector<TileMatrix> matrices;
    std::string layerName, style, matrixSet, fileExtension;
    std::string mimeFormat = "image/jpeg";
    std::string protocolVersion;
    int32_t zoomLevels = 0;
    double maxResolution = 0, minResolution = 0;
    double metresPerUnit = 1.0;
    std::vector<double> resolutions;  // the coarsest first
    // The grid in use, replaced by the values of each chosen matrix.
    mutable double tileWidth = 256.0, tileHeight = 256.0;
    mutable double tileOrigin[2] = {TileMatrix::kUnset, TileMatrix::kUnset};
    mutable const TileMatrix* currentMatrix = nullptr;
    mutable int32_t currentMatrixLod = -1;
    int32_t unitIndex = 1;
    int32_t requestEncoding = 1;  // 1 REST, 0 KVP

private:
    void selectMatrix(int32_t lod) const;
};

} // namespace WMTS
