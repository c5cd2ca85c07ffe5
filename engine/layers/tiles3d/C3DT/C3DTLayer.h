#pragma once

// The layer type "3DTiles": streams one 3D Tiles tileset. Commands queue
// their effects on the tileset; every frame the tree is walked by
// screen-space error, content is requested, activated within a byte budget
// and unloaded again, and the drawable tiles go to the render list. Tilesets
// divided into cells (the "georadar" extension) get a cell lookup texture per
// tileset, a colour table, a selected cell and cell picking.

#include "C3DT/PointCloudLoader.h"
#include "C3DT/Tileset.h"
#include "Compositing/PickedElementNames.h"
#include "Render/RenderableLineCloud.h"
#include "Shaders/CommandShader.h"
#include "Shaders/ModelShader.h"
#include "Styling/StylingExpression.h"
#include "Tarv/IBaseLayer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Render {
class TextureCubeMapResource;
}

namespace C3DT {

class C3DTLayer;

// The tileset object of one "add".
struct BaseTile {
    double maximumScreenSpaceError = -1;
    double maximumScreenSpaceError2 = 1;
    int32_t ownerId = -1;
    Render::ModelShadingSettings shading;
    // Lighting off: models are drawn by the model shader's flat variant.
    bool unlit = true;
    uint32_t colorTableTexture = 0;
    Mat4 tilesetMatrix;
    std::shared_ptr<C3DTStyle::StylingExpression> style;
    int32_t selectedCell = -1;
    std::shared_ptr<Tile> root;

    void resetRoot(const std::string& url);
};

struct TilesetOperation {
    enum Kind : int32_t { SetRootTransform = 2, ChangeSettings = 5, SelectCell = 6 };
    int32_t kind = ChangeSettings;
    double maximumScreenSpaceError = -1;
    double exposure = -1;
    uint8_t hasDirection = 0, hasColor = 0;
    float lightDirection[3] = {0, 0, 1};
    float lightColor[3] = {1, 1, 1};
    std::shared_ptr<C3DTStyle::StylingExpression> style;
    int32_t enableLighting = -1, useSun = -1, forceDoubleSided = -1, styleChanged = -1;
    Mat4 rootTransform;
    int32_t cellId = -1;
};

class LookupLoader;

struct LookupTextureEntry {
    uint32_t texture = 0;
    std::shared_ptr<LookupLoader> pendingLoader;
};

// One "updateLookupTexture" answer: a JSON header and a texel rectangle.
class LookupLoader : public Resource::Handler {
public:
    explicit LookupLoader(LookupTextureEntry* entry) : Resource::Handler(100), entry(entry) {}
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    // The process step over a body (tests and the worker thread).
    void readBody(const uint8_t* data, size_t size);

    LookupTextureEntry* entry;
    std::vector<uint8_t> bytes;
    int32_t dataOffset = 0;
    int32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
};

class C3DTLayer : public Tarv::IBaseLayer, public Compositing::IPickedElementDescription {
public:
    explicit C3DTLayer(int32_t id);
    ~C3DTLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new C3DTLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;

    bool configure(const Json::Value& params, Json::Value& result);
    bool setMatrix(const Json::Value& params, Json::Value& result);
    bool add(const Json::Value& params, Json::Value& result);
    bool setLight(const Json::Value& params, Json::Value& result);
    bool configureTileset(const Json::Value& params, Json::Value& result);
    bool setStyle(const Json::Value& params, Json::Value& result);
    bool getBoundingBox(const Json::Value& params, Json::Value& result);
    bool updateLookupTexture(const Json::Value& params, Json::Value& result);
    bool selectCell(const Json::Value& params, Json::Value& result);
    bool setColorTable(const Json::Value& params, Json::Value& result);

    // A pick value of this layer as a global cell index.
    int32_t cellIdFromPick(uint64_t pick) const;
    // A click reports the global cell index as the element's id.
    bool describePickedElement(uint64_t hitId, Json::Value& entry) const override;
    bool isPickable() const { return hasGeoradar_; }
    // A cell-divided tileset was attached: its id and first cell index.
    void noteGeoradarTileset(uint32_t tilesetId, int32_t firstCell);
    bool applyPendingOperations();

    const std::shared_ptr<BaseTile>& tileset() const { return tileset_; }
    const std::vector<Tile*>& opaqueList() const { return opaque_; }
    const std::vector<Tile*>& pointList() const { return points_; }
    const std::vector<Tile*>& transparentList() const { return transparent_; }
    double projectionFactor() const { return k_; }
    Tarv::IProjection* layerProjection() const { return layerProjection_; }
    const std::map<uint32_t, LookupTextureEntry>& lookupTextures() const { return lookupTextures_; }
    uint32_t colorTableTexture() const { return colorTableTexture_; }

    // The walk's per-frame counters.
    struct Counters {
        int32_t expanded = 0, activated = 0, requested = 0, unloaded = 0;
    };
    const Counters& counters() const { return counters_; }

private:
    using Handler = bool (C3DTLayer::*)(const Json::Value&, Json::Value&);

    void walk(Tile& tile, int32_t parentRefine, const std::shared_ptr<Tileset>& context, BaseTile& base,
              const Foundation::Camera& camera);
    void computeScreenSpaceError(Tile& tile, const Foundation::Camera& camera) const;
    bool requestContent(Tile& tile, BaseTile& base, const std::shared_ptr<Tileset>& context, float priority);
    bool activate(Tile& tile, BaseTile& base);
    // Tells the host of a tile whose content type is recognised but not drawn.
    void reportContentNotDrawn(const Tile& tile, const C3DTDataLoader& loader);
    bool expandTileset(Tile& tile);
    // A tile whose document was read and is no tileset: finished, true.
    bool finishUnreadable(Tile& tile);
    int32_t unloadContent(Tile& tile, uint64_t& bytes, uint64_t& contextBytes);
    int32_t unloadSubtree(Tile& tile, uint64_t& bytes, uint64_t& contextBytes);
    float priorityOf(const Tile& tile) const;
    // Content comes in the layer projection and is shown in another one.
    bool reprojecting() const;
    void noteGeoradar(Tile& tile, const std::shared_ptr<Tileset>& context);
    void applyRootTransform(Tile& tile, const Mat4& parentWorld);
    void applyStyle(Tile& tile, BaseTile& base);
    void invalidateLighting(Tile& tile);
    void cancelLoader(Tile& tile);
    void rebuildBoundingBoxes();
    void discardBoundingBoxes();
    void markDirty();
    int32_t ownerId() const;

    std::map<std::string, Handler> commands_;
    std::vector<Tile*> opaque_, points_, transparent_;
    std::shared_ptr<BaseTile> tileset_;
    std::vector<std::unique_ptr<Render::RenderableLineCloud>> boxes_;
    bool clearDepth_ = false;
    // Clears the depth buffer ahead of the tiles ("clear-depth").
    Render::RenderCommand depthClear_;
    double k_ = 0, k2_ = 0;
    Counters counters_;
    bool continuousRendering_ = false;
    double revealFraction_ = 0.05;
    bool pointsRevealing_ = false, budgetExhausted_ = false, loadsOpen_ = false;
    std::vector<TilesetOperation> pending_;
    TilesetOperation addDefaults_;
    bool skipNextUpdate_ = false;
    double budget_ = 4194304.0;
    uint64_t activatedThisFrame_ = 0, totalBytes_ = 0;
    int32_t cameraMoving_ = 0;
    ShaderConfigCache shaderConfigs_;
    double nearest_ = 0, farthest_ = 0, previousNearest_ = 0, previousFarthest_ = 1;
    bool drawBoundingBoxes_ = false, hasGeoradar_ = false;
    std::map<uint32_t, int32_t> georadar_;
    std::map<uint32_t, LookupTextureEntry> lookupTextures_;
    uint32_t colorTableTexture_ = 0;
    // Image-based lighting of lit models ("environment-map-url").
    std::shared_ptr<Render::TextureCubeMapResource> diffuseEnvironment_, specularEnvironment_;
    // The projection of the tileset's coordinates.
    Tarv::IProjection* layerProjection_ = nullptr;
    Foundation::Vector3<double> cameraPosition_;
};

// Colours every batch of a batched model by the style: hidden features get
// the colour 0 and are cut away by the model shader's alpha test.
void applyStyleToModel(Model::B3dm& model, C3DTStyle::StylingExpression& style);

} // namespace C3DT
