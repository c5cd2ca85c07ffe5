#pragma once

// "OGCWMSServiceLayer": the layers of an OGC Web Map Service (1.1.x, 1.3.0)
// drawn as tiles. The extent of a layer's CRS is cut into a quadtree of
// square tiles, each fetched with one GetMap request 256 pixels wide. Every
// Layer element of the capabilities document, nested ones included, is one
// map type.

#include "TileService/OGCServiceLayer.h"
#include "TileService/WMSServerConfigParser.h"

namespace OGC {

class OGCWMSServiceLayer : public OGCServiceLayer {
public:
    explicit OGCWMSServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new OGCWMSServiceLayer(id); }

    void registerCommands() override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    bool hasMapType(int32_t position) override;
    int32_t maxLod() const override;
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    bool useParentTile() const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureWms(const Json::Value& params, Json::Value& result);
    bool describeLayers(const Json::Value& params, Json::Value& result);
    bool updateLayers(const Json::Value& params, Json::Value& result);
    bool describeRequest(const Json::Value& params, Json::Value& result);
    bool updateRequest(const Json::Value& params, Json::Value& result);

    WMSServerConfigParser* parser() const { return static_cast<WMSServerConfigParser*>(capabilities.get()); }
    WMSLayerInfo* currentLayer() const;

    bool keepAspect = false;

protected:
    int32_t capabilityLayerCount() const override;
    CapabilityLayerState* layerState(int32_t index) const override;
    const char* capabilitiesAction() const override { return "wms-getcapabilities"; }

private:
    bool updateLayerTree(const Json::Value& update, std::vector<WMSLayerInfo>& layers, Json::Value& result);
    Json::Value describeLayerTree(const std::vector<WMSLayerInfo>& layers) const;
    // Grid origin (min x, min y of the extents) and tile edge at a level; false
    // without a current layer and CRS.
    bool gridAt(int32_t lod, double& minX, double& minY, double& edge) const;
};

} // namespace OGC
