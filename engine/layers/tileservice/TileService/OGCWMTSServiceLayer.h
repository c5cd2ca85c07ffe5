#pragma once

// "OGCWMTSServiceLayer": the tiles of an OGC Web Map Tile Service whose
// layers, tile matrix sets and encodings come from its capabilities
// document. Every layer of the document is one map type; its selected tile
// matrix set is the tiling scheme, one level per tile matrix, the coarsest
// first. Tiles are addressed in REST, resource-template or key-value form.

#include "TileService/OGCServiceLayer.h"
#include "TileService/WMTSServerConfigParser.h"

namespace OGC {

class OGCWMTSServiceLayer : public OGCServiceLayer {
public:
    explicit OGCWMTSServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new OGCWMTSServiceLayer(id); }

    void registerCommands() override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    bool hasMapType(int32_t position) override;
    int32_t maxLod() const override;
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4], double matrix[16]) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureWmts(const Json::Value& params, Json::Value& result);
    bool describeLayers(const Json::Value& params, Json::Value& result);
    bool updateLayers(const Json::Value& params, Json::Value& result);

    WMTSServerConfigParser* parser() const { return static_cast<WMTSServerConfigParser*>(capabilities.get()); }
    WMTSLayerInfo* currentLayer() const;

    std::string protocolVersion = "1.0.0";
    std::string urlLogin, urlPassword;
    WMTSTileMatrixSet* currentTileMatrixSet = nullptr;
    int32_t currentMaxLod = -1;

protected:
    int32_t capabilityLayerCount() const override;
    CapabilityLayerState* layerState(int32_t index) const override;
    const char* capabilitiesAction() const override { return "wmts-getcapabilities"; }
    void forgetCapabilityRecords() override
    {
        currentTileMatrixSet = nullptr;
        currentMaxLod = -1;
    }

private:
    // The matrix of a level (chosen anew when the level changes); null when the
    // set has none.
    const WMTSTileMatrix* matrixFor(int32_t lod) const;
    double unitFactor() const;
    void matrixOrigin(const WMTSTileMatrix& m, double& ox, double& oy) const;
};

} // namespace OGC
