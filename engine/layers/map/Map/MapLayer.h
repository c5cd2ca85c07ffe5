#pragma once

// "Map": the terrain and imagery map layer of 3D views and globes. It fetches
// nothing by itself: the tile services are layers of the same composite. The
// map layer gathers them, walks a tile tree per service every frame (refining
// where the camera is near, keeping parents drawn under children that still
// load), requests and keeps the tiles, reports loading progress, draws the
// tiles in the services' draw order, answers height and ray queries against
// the drawn tiles and switches the composite's map input layers by input type.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "LayerBase/HeightSampling.h"
#include "Map/MapTile.h"
#include "Shaders/CommandShader.h"
#include "Compositing/CurrentLODService.h"
#include "Compositing/TerrainService.h"
#include "Tarv/IBaseLayer.h"

namespace Map2D {
class IMap2DTileService;
}

namespace MapGeometry {
class MapGeometryLayer;
}

namespace Map {

class BaseMapInputLayer;

class MapLayer : public Tarv::IBaseLayer,
                 public ITerrainService,
                 public Services::IHeightSamplingService,
                 public Services::ICurrentLODService {
public:
    using Handler = bool (MapLayer::*)(const Json::Value& params, Json::Value& result);

    struct TileNode {
        MapTilePtr tile;
        std::vector<TileNode> children;
        uint32_t flags = 0;  // 2 reload the subtree at the next visit, 4 the top node
        Map2D::TileRequest request;
    };

    struct ServiceTiles {
        std::map<std::pair<uint64_t, uint32_t>, MapTilePtr> cache;
        TileNode top;
        uint32_t drawOrder = 0;
        ServiceTiles() { top.flags = 4; }
    };

    struct TraversalContext {
        const Foundation::Camera* camera = nullptr;
        double eyeService[3] = {0, 0, 0};
        double eyeGlobal[3] = {0, 0, 0};
        Map2D::IMap2DTileService* service = nullptr;
        float resourcePriority = 1000000.0f;
        double viewBounds[4] = {0, 0, 0, 0};
    };

    explicit MapLayer(int32_t id);
    ~MapLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new MapLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool initialize() override;
    void onLayerAdded(Tarv::IBaseLayer* layer) override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;
    void onLayerPriorityChanged(Tarv::IBaseLayer* layer) override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;

    // Height sampling: against the drawn tiles.
    bool sampleHeight(const double point[3], Services::HeightSampleResult& result) override;
    bool intersectRay(const double origin[3], const double direction[3], Services::HeightSampleResult& result) override;
    // The terrain of the composite for the layers created after this one: its
    // tiles and, for heights, the terrain first, then the drawn tiles.
    bool getTileBounds(int32_t x, int32_t y, int32_t lod, double box[6]) override;
    bool isTileReady(int32_t x, int32_t y, int32_t lod) override;
    bool terrainHeightAt(const double point[3], double out[3], int32_t& level) override;
    bool placePoints(int32_t x, int32_t y, int32_t lod, Tarv::IProjection* projection, double* records, int32_t count,
                     bool anyTile, bool midpoints, double heightOffset, bool wantNormals, bool skipNormals) override;
    bool covers(Tarv::IProjection* projection, const double box[6]) override;
    // The finest level of the tiles drawn in the last frame.
    int32_t getCurrentLOD() const override { return currentLod_; }

    // --- tile tree ---
    void sortServices();
    // True when the service's moved placement reached every tile of the tree.
    bool tilePass(Map2D::IMap2DTileService& service, std::vector<MapTilePtr>& frameList, Json::Value& callback);
    void tellPlacementMoved(TileNode& node);
    bool selectProgressive(TraversalContext& context, TileNode& node);
    // Services with their own geometry: children wait for their parent's data.
    bool selectComplete(TraversalContext& context, TileNode& node);
    bool childUpkeep(TraversalContext& context, TileNode& node);
    int32_t desiredLod(const TraversalContext& context, const TileNode& node) const;
    bool buildChildren(TraversalContext& context, TileNode& node, int32_t lod, bool createTiles);
    MapTilePtr tileFor(const Map2D::TileRequest& request, Map2D::IMap2DTileService& service,
                       const std::string& name = std::string());
    void collectDrawTiles(TileNode& node, std::vector<MapTilePtr>& list, bool fill);
    void clearChildren(TileNode& node, Map2D::IMap2DTileService& service);
    void reloadSubtree(TileNode& node, Map2D::IMap2DTileService& service);
    void purgeStaleTiles(ServiceTiles& entry);
    void refreshTiles(uint32_t index);
    void reloadTiles(int64_t index);
    bool eyeInServiceProjection(const Foundation::Camera& camera, Map2D::IMap2DTileService& service,
                                TraversalContext& context) const;
    void viewBounds(const Foundation::Camera& camera, Map2D::IMap2DTileService& service, double bounds[4]) const;
    std::vector<Map2D::IMap2DTileService*> servicesAt(const double point[3]) const;
    bool pickGround(double x, double y, double out[3]);
    void sendLoadingInformation(Map2D::IMap2DTileService& service, bool complete, Json::Value& callback);

    const std::vector<Map2D::IMap2DTileService*>& services() const { return tileServices_; }
    std::vector<MapTilePtr> frameTiles();
    ServiceTiles* entryOf(uint32_t index);

    // --- commands ---
    bool configure(const Json::Value& params, Json::Value& result);
    bool setMapType(const Json::Value& params, Json::Value& result);
    bool setInputType(const Json::Value& params, Json::Value& result);
    bool reloadTilesCommand(const Json::Value& params, Json::Value& result);
    bool getServicesAt(const Json::Value& params, Json::Value& result);
    bool getTilesAt(const Json::Value& params, Json::Value& result);
    bool getTileServices(const Json::Value& params, Json::Value& result);
    bool updateTileServices(const Json::Value& params, Json::Value& result);
    bool reloadTileServices(const Json::Value& params, Json::Value& result);
    bool annotate(const Json::Value& params, Json::Value& result);

    uint64_t blendingTime = 500;
    int32_t inputType = 0;
    int32_t mapType = 0;
    bool clearDepth = false;
    float resourcePriority = 1000000.0f;

    // The terrain that drapes the elevation and "snap-to-ground" services.
    MapGeometry::MapGeometryLayer* geometry() { return geometry_.get(); }

private:
    bool isDraped(const Map2D::IMap2DTileService& service) const;
    void activateInputLayers();
    bool drawTerrain(const Tarv::LayerRenderArgs& args);
    bool rayThroughTiles(const double origin[3], const double vector[3], Services::HeightSampleResult& result,
                         double& best);

    std::map<std::string, Handler> commands_;
    std::map<uint32_t, ServiceTiles> serviceTiles_;
    std::vector<BaseMapInputLayer*> inputLayers_;
    std::mutex frameLock_;
    std::vector<MapTilePtr> frameTiles_;
    std::vector<Map2D::IMap2DTileService*> tileServices_;
    uint32_t nextMapTypeIndex_ = 0;
    bool servicesChanged_ = false;
    bool terrainScanned_ = false;  // the composite's layers were searched for old terrain settings
    int32_t frameCounter_ = 0;
    int32_t currentLod_ = 0;
    const Foundation::Camera* camera_ = nullptr;  // the frame's camera during update
    std::unique_ptr<MapGeometry::MapGeometryLayer> geometry_;
    // Depth clears: right after the terrain (also in shadow passes) when the
    // terrain asks for it, and after all tiles with "clear-depth".
    Render::RenderCommand terrainDepthClear_;
    Render::RenderCommand finalDepthClear_;
    uint32_t terrainDrawOrder_ = 0;  // of the last draped sub-layer met by update
    int32_t seenTerrainRevision_ = 0;  // the terrain's draw list revision last seen by update
};

} // namespace Map
