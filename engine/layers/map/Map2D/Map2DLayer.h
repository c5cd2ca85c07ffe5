#pragma once

// "Map2D": a flat, top-down map assembled from the square image tiles that
// the tile service layers of the same composite describe. The layer claims
// the services, asks each of them every frame which tiles cover the view,
// keeps the tiles in per-service states, draws them coarse to fine, shows
// loaded neighbours while a tile loads, owns the composite's 2D camera and
// tells the host when a service has finished loading.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "Map2D/Map2DTile.h"
#include "Map2D/PermanentQuery.h"
#include "Map2D/TileTree.h"
#include "Compositing/CurrentLODService.h"
#include "Shaders/CommandShader.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class TextureResource;
}

namespace Map2D {

class IMap2DTileService;
class Map2DGenericInputLayer;

struct TileIndexEntry {
    TileRequest request;
    Map2DTilePtr tile;
};

// The tiles of one service's map type.
struct ServiceTileState {
    std::vector<Map2DTilePtr> tiles;
    std::map<std::pair<uint64_t, uint32_t>, TileIndexEntry> index;
    TileTree tree;
    int32_t currentLevel = 0;
    bool useDepthTest = false;
};

class Map2DLayer : public Tarv::IBaseLayer, public Services::ICurrentLODService {
public:
    using Handler = bool (Map2DLayer::*)(const Json::Value& params, Json::Value& result);
    static constexpr double kDegreeMetres = 111319.26815429199;

    explicit Map2DLayer(int32_t id);
    ~Map2DLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new Map2DLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    bool initialize() override;
    void onLayerAdded(Tarv::IBaseLayer* layer) override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;
    void onLayerPriorityChanged(Tarv::IBaseLayer* layer) override;
    void onVisibilityChanged() override { requestUpdate(); }
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;

    int32_t getCurrentLOD() const override;
    int32_t getLodForResolution(double resolution) const;
    double getResolutionForLod(int32_t level) const;
    int32_t getMinLod() const;
    int32_t getMaxLod() const;
    IMap2DTileService* findService(int32_t layerId) const;

    // The level chosen for a service at a view resolution, with the dead zone
    // of the state's current level.
    int32_t chooseLod(IMap2DTileService& service, double resolution, int32_t& current) const;
    Map2DTilePtr getOrCreateTile(IMap2DTileService& service, const TileRequest& request);
    void selectTiles(std::vector<Map2DTilePtr>& list, IMap2DTileService& service,
                     const std::vector<TileRequest>& requests, TileTree& tree, int32_t level);
    // One service's map type in one update; false when it was left unchanged
    // (nothing to report). complete tells whether every tile has settled.
    bool selectServiceTiles(IMap2DTileService& service, const Foundation::Camera& camera, bool& complete);
    bool reloadServiceTiles(int32_t id, bool onlyMask, bool onlyDiffuse);
    ServiceTileState& stateOf(uint32_t mapTypeIndex) { return states_[mapTypeIndex]; }
    const std::vector<Map2DTilePtr>& drawList() const { return drawList_; }
    const std::vector<IMap2DTileService*>& services() const { return services_; }
    Map2DGenericInputLayer* camera() const { return camera_.get(); }

    // --- commands ---
    bool configure(const Json::Value& params, Json::Value& result);
    bool setMapType(const Json::Value& params, Json::Value& result);
    bool cameraCommand(const char* name, const Json::Value& params, Json::Value& result);
    bool reloadTiles(const Json::Value& params, Json::Value& result);
    bool setCameraMatrices(const Json::Value& params, Json::Value& result);
    bool getServicesAt(const Json::Value& params, Json::Value& result);
    bool estimatePermanentCaching(const Json::Value& params, Json::Value& result);
    bool startPermanentCaching(const Json::Value& params, Json::Value& result);
    bool stopPermanentCaching(const Json::Value& params, Json::Value& result);
    bool getPermanentCacheList(const Json::Value& params, Json::Value& result);
    bool registerPermanentCache(const Json::Value& params, Json::Value& result);

    // Settings ("configure").
    uint64_t blendingTime = 500;
    uint64_t updateDelta = 250;
    bool useFiltering = true;
    float visibleLoadPriority = 2.0f;
    float hiddenLoadPriority = 1.5f;
    int32_t childTileMaxLevelDifference = 3;
    int32_t tileLoadMaxQuery = 40;

private:
    void claim(IMap2DTileService& service);
    void orderServices();
    void reportLoading(IMap2DTileService& service, bool complete, Json::Value& callback);
    void rebuildDrawList();
    void permanentQueryStep();
    bool viewFootprint(const Foundation::Camera& camera, double corners[8], double box[4]) const;
    void dropState(uint32_t index);
    void fillLoadSettings(IMap2DTileService& service, float depth, TileLoadSettings& settings) const;
    bool createBackgroundMesh();
    void renderBackground(const Tarv::LayerRenderArgs& args);
    int32_t serviceLoadingState(IMap2DTileService& service) const;

    std::map<std::string, Handler> commands_;
    std::unique_ptr<Map2DGenericInputLayer> camera_;
    std::vector<TileRequest> frameRequests_;
    std::vector<Map2DTilePtr> drawList_;
    uint32_t mapTypeCount_ = 0;
    std::vector<IMap2DTileService*> services_;
    std::map<uint32_t, ServiceTileState> states_;
    std::unique_ptr<Render::TextureResource> defaultTexture_;
    std::unique_ptr<Render::RenderableMesh> background_;
    bool cameraMatricesGiven_ = false;
    double projectionMatrix_[16] = {};
    double viewMatrix_[16] = {};
    int32_t viewport_[4] = {0, 0, 0, 0};
    int32_t tileCreationsLeft_ = 0;
    bool orderingFlag_ = true;
    int32_t frameCounter_ = 0;
    bool updatedThisFrame_ = false;
    // The footprint of the frame being selected.
    double footprint_[8] = {};
    double footprintBox_[4] = {};
    PermanentQuery query_;
    // Between the tiles of two services: the later service's tiles test depth
    // against its own tiles only when it uses the depth test.
    Render::RenderCommand depthClear_;
    // Around the background and the tiles: the map's culling and stencil
    // state on, then the usual state back (per eye in anaglyph stereo).
    Render::Map2DPushState pushState_;
    Render::Map2DPopState popState_;
};

} // namespace Map2D
