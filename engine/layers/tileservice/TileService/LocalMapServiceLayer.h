#pragma once

// "LocalMapService" (also "FaldenMapService"): one large raster image shown as
// map imagery. An affine transform places the pixel grid in the service
// projection; the image is cut into a pyramid of tiles whose pixels the host
// serves: through a printf-style address template, a "json://" address that a
// host data source answers, a data request the host's callback executors
// answer, or an "archive://" address into an SQLite archive whose entry
// "configuration.json" configures the layer. Annotation masks go back to the
// host as pixel images; a radiometric grid (contrast and brightness per cell)
// becomes two textures the map shader applies.

#include <memory>
#include <string>
#include <vector>

#include "TileService/IMap2DTileService.h"

namespace Render {
class TextureResource;
}

namespace Tarv {
class Bitmap;
}

namespace LocalMap {

// One conversion of a printf-style address template: the literal text
// before it and its specification ("%05d"); an empty specification ends the
// list with the trailing text.
struct AddressPiece {
    std::string literal;
    std::string spec;
};

// Splits a template into literal text and at most three integer conversions
// (flags, width, precision and one of d, i, u, x, X, o). False, with the
// reason, for anything else: a template is configuration, never a format
// string handed to printf as it stands.
bool parseAddressTemplate(const std::string& text, std::vector<AddressPiece>& pieces, std::string& reason);
// The template with the arguments in order (missing ones count as 0).
std::string formatAddress(const std::vector<AddressPiece>& pieces, const int64_t args[3]);

class LocalMapServiceLayer : public Map2D::IMap2DTileService {
public:
    using LocalHandler = bool (LocalMapServiceLayer::*)(const Json::Value& params, Json::Value& result);

    explicit LocalMapServiceLayer(int32_t id);
    ~LocalMapServiceLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new LocalMapServiceLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;
    int32_t maxLod() const override { return maxLevel; }
    double finestResolution() const override;
    double coarsestResolution() const override;
    bool collectChildTiles(const Map2D::TileRequest& tile, std::vector<Map2D::TileRequest>& list,
                           float priority) override;
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4], double matrix[16]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    bool isVisibleFrom(const Foundation::Camera& camera) const override;
    bool containsPoint(const double point[3]) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    // --- commands ---
    bool configureLocal(const Json::Value& params, Json::Value& result);
    bool configureTransform(const Json::Value& params, Json::Value& result);
    bool configureUsingArchive(const Json::Value& params, Json::Value& result);
    bool getAnnotationMask(const Json::Value& params, Json::Value& result);
    bool getMaxLod(const Json::Value& params, Json::Value& result);
    bool setRadiometricAdjustmentGrid(const Json::Value& params, Json::Value& result);

    // --- shared steps ---
    void readTransformKeys(const Json::Value& params, Json::Value& result, const char* tag);
    // Matrix, inverse, extents, display extents, levels; marks the composite dirty.
    void applyTransform();
    void rebuildLevels();
    // Map point -> pixel (column, row) through the inverse transform.
    void mapToPixel(double x, double y, double z, double& column, double& row) const;
    // The tile's pixel rectangle at native resolution, the level clamped.
    void pixelRect(const Map2D::TileRequest& tile, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const;
    int32_t compositeId() const;
    // reloadState as the host's request flag (3 for a plain load).
    int32_t requestFlag(bool annotationsAsPlain) const;
    bool readArchiveConfig(const std::string& path, Json::Value& result);

    std::map<std::string, LocalHandler> commands;
    double startX = 0, startY = 0;
    double scaleX = 1.0, scaleY = -1.0;
    double rotateX = 0, rotateY = 0;
    double pixelBounds[6] = {0, 0, 0, 0, 0, 0};  // max x, max y: the bitmap's width and height
    double inverseTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t tileWidth = 256, tileHeight = 256;
    std::vector<double> levelResolutions;
    int32_t maxLevel = 0;
    std::string archiveName;
    int32_t sourceId = -1;
    bool useDataSource = false;
    std::string urlTemplate;
    std::vector<AddressPiece> addressPieces;
    std::shared_ptr<Render::TextureResource> brightnessTexture, contrastTexture;
    std::shared_ptr<Render::TextureResource> pendingBrightnessTexture, pendingContrastTexture;
    float contrastRange = 1, contrastMin = 0, brightnessRange = 1, brightnessMin = 0;
    bool radiometricEnabled = true;
    bool radiometricDirty = false;
    std::string gridFormat = "rgb";
};

// The bytes of a grid array as an 8-bit bitmap: each value v becomes
// (v - min) / (max - min) in 0..255; range and minimum are the decode factors.
void encodeRadiometricGrid(const std::vector<float>& values, int32_t width, int32_t height, int32_t bands,
                           Tarv::Bitmap& out, float& range, float& minimum);

} // namespace LocalMap
