#pragma once

// One view of a context: a rectangle of the host's target with its own camera,
// projection, layers, render options, clear settings and pending read-backs.
// The host talks to it through its command table; a filter graph's composite
// node drives its frame (updateAndRender, applyViewportAndClear), and the
// engine's frame answers its read-backs afterwards (performPendingRequests).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Compositing/DirtyRegions.h"
#include "Compositing/EnvironmentLighting.h"
#include "Compositing/TileSelection.h"
#include "Compositing/TimedValues.h"
#include "Render/ContextTypes.h"
#include "Render/IComposite.h"
#include "Render/ViewshedData.h"

namespace Json {
class Value;
}

namespace Render {
class IContext;
}

namespace Tarv {
class IBaseLayer;
struct LayerInputEvent;
}

namespace Compositing {

// The sun's azimuth and altitude (radians) at a time (ms since 1970 UTC) and a
// longitude and latitude in degrees.
void solarPosition(int64_t timeMs, double longitude, double latitude, double& azimuth, double& altitude);

class Composite : public Tarv::IComposite {
public:
    using CommandHandler = bool (*)(Composite* composite, const Json::Value& params, Json::Value& result);

    // Request flag bits.
    enum Request : uint32_t {
        ColorAtPending = 1,
        SelectionPending = 2,
        ScreenshotPending = 4,
        DebugCapturePending = 0x200,
    };

    Composite(int32_t id, int32_t contextId, bool registerCommands);
    ~Composite() override;

    int32_t getContextId() const { return contextId; }
    void setVisible(bool visible) { this->visible = visible; }

    // --- lifecycle and frame ---
    void release() override;
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void update() override;
    void render() override;
    void updateAndRender() override;
    void applyViewportAndClear(Render::RenderList& list) override;
    void performPendingRequests() override;
    // The answers that need no pixels of the target: depth clicks, element
    // picks, deferred callbacks. A composite that was not the last one of a
    // frame drawing several has only these left after it (its colour reads
    // ran when the next composite started).
    void performPickReports();
    bool selectionNeedsSecondPass() const override;
    bool hideSelectionHits(const std::vector<uint64_t>& pickIds) override;
    void restoreSelectionHits() override;
    void performColorAt() override;
    Render::RenderOptions& getRenderOptions() override { return renderOptions; }
    const Render::RenderOptions& getRenderOptions() const override { return renderOptions; }
    void projectedToGlobal(const double in[3], double out[3]) const override;
    void globalToProjected(const double in[3], double out[3]) const;
    bool isGeocentric() const override;
    bool hasProjection() const;
    void setProjection(Tarv::IProjection* projection);
    bool needsPostProcessing() const;

    // --- commands ---
    // An existing name keeps its first handler.
    void registerCommand(const std::string& name, CommandHandler handler);
    bool hasCommand(const std::string& name) const;
    // Runs the handler with a fresh result value and appends that value to
    // reply when it is not empty; false for a name the table does not hold.
    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& reply);
    // The composite side of layer-command routing; true when a layer took it.
    virtual bool executeOnLayer(const Json::Value& command, Json::Value& reply);
    // The command names in registration order.
    static const std::vector<std::string>& commandNames();
    static CommandHandler commandHandler(const std::string& name);

    // --- layers ---
    Tarv::IBaseLayer* findLayer(int32_t layerId) const;
    int32_t allocateSelectionIndex();
    void destroyAllLayers();
    // Sorts the draw order by priority when it changed.
    void sortLayers();
    // Event to every layer (-1, from the top) or to one layer id.
    bool dispatchInput(const Tarv::LayerInputEvent& event, int32_t layerId);
    // The click recorded in selectionX/Y against the clickable renderables of
    // the render list (Compositing::IRayPickable); run by the frame while
    // SelectionPending is set.
    void performSelection();

    // --- host side ---
    // Asks for a frame of this composite once per frame.
    void markDirty();
    void sendCallback(const Json::Value& value);
    void sendCallback(const std::string& text);
    void sendDataCallback(const Json::Value& value, std::vector<uint8_t>&& bytes);
    // A viewshed rendered into a texture of the size at the next frame,
    // answered with "viewshedQueryAvailable"; the composite is marked dirty.
    void requestViewshedQuery(int32_t width, int32_t height, int32_t viewshedId, int32_t layerId,
                              const Viewshed::ViewshedRecord* record = nullptr);
    void setClipWindow(int32_t x, int32_t y, int32_t width, int32_t height);
    bool containsScreenPoint(double x, double y) const;
    // Window point and depth -> world point and view direction; with intersect
    // the point where the ray meets the ground (plane z = 0 or the ellipsoid).
    bool unprojectScreenPoint(double x, double y, double depth, double point[3], double direction[3],
                              bool intersect);

    // --- read-backs ---
    void requestScreenshot(int32_t x, int32_t y, int32_t width, int32_t height, bool asPayload);
    void requestColorAt(double x, double y);
    void performScreenshot();
    // Renders the requested viewshed tile and answers "viewshedQueryAvailable".
    void performViewshedQuery();
    void performColorAtPoint(bool filterGraphPath);
    void sendElementClicked();
    void sendDepthClickedReport();
    // The "depthClicked" object for a window point and its hits.
    void sendDepthClicked(int32_t x, int32_t y, const std::vector<Render::DepthSample>& hits, Json::Value& out) const;
    void flushDeferredCallbacks();

    // The render context of this composite's context, current on this thread; null without one.
    static Render::IContext* currentContext();
    // The longest window side a composite may have: the current device's
    // largest render target, else the smallest limit of the devices started so
    // far, else 16384. Larger sizes fail inside some drivers.
    static int32_t largestWindowSide();

    // --- dirty regions ---
    // Hands a changed region of a layer's data to the process-wide store; the
    // next update has the map layers recompute lists A and B.
    void addDirtyRegion(int32_t a, int32_t b, int32_t c, int32_t d, bool geographic,
                        const DirtyRegionSource* source);
    void removeDirtyRegion(const DirtyRegionSource* source);
    void copyDirtyRegionsA(std::vector<DirtyRegionEntry>& out) const { out = dirtyRegionsA; }
    void copyDirtyRegionsB(std::vector<DirtyRegionEntry>& out) const { out = dirtyRegionsB; }
    // List B composed by the map layers' service (empty without one).
    void composeDirtyRegions(std::vector<DirtyRegionEntry>& out) const;

    // --- shared tile selection ---
    // A layer that fetches tiles by Web Mercator tile key registers its cache;
    // from then on every update in which the camera or the terrain's drawn
    // tiles changed selects the tiles for all consumers at once. force (once
    // given, kept) refines down to the lowest level whatever the view.
    void registerTileConsumer(int32_t minLod, int32_t maxLod, int32_t levelsUp, int32_t levelsDown, bool force,
                              Utils::TileKeyCache* cache);
    bool unregisterTileConsumer(Utils::TileKeyCache* cache);
    // The keys of the last selection: every key to load (parents included),
    // the keys to draw, and the keys to draw that every consumer has loaded.
    void visibleTiles(std::vector<Map::Tile::TileKey>& out) const { out = visibleTileList; }
    void leafTiles(std::vector<Map::Tile::TileKey>& out) const { out = leafTileList; }
    void renderTiles(std::vector<Map::Tile::TileKey>& out) const;
    // A tile of the Web Mercator tiling (level 0 = one tile, rows from the north).
    struct TerrainTile {
        int32_t x = 0, y = 0, level = 0;
    };
    // The terrain tiles the shared selection chose to draw for the view.
    virtual void terrainTilesInView(std::vector<TerrainTile>& out) const;
    // The terrain the selection culls against and follows; the map layer sets
    // it while it lives.
    Map::Tile::ITileBounds* terrainSlot = nullptr;
    // The update's selection step: runs when a consumer is registered and the
    // camera moved, the terrain's drawn tiles changed or a consumer came or went.
    void selectSharedTiles();

    // --- state the commands read and write ---
    std::map<std::string, CommandHandler> commands;
    uint8_t activeIo = 0;
    Tarv::vmath::Mat44<double> previousViewProjection;
    int32_t cameraMovedCountdown = 0;
    Render::RenderOptions renderOptions;
    double viewportScale = 1024;
    bool clearColor = true;
    bool clearDepth = true;
    bool clearChannel[4] = {false, false, false, false};
    bool allowMultipleSelection = false;
    bool alwaysClear = true;
    Render::RenderList renderList;
    double colorAtX = 0, colorAtY = 0;
    int32_t screenshotX = 0, screenshotY = 0, screenshotWidth = 0, screenshotHeight = 0;
    uint32_t requestFlags = 0;
    Render::ViewshedFrame viewshedFrame;  // filled by the viewshed layers' update
    double selectionX = 0, selectionY = 0;
    bool screenshotAsPayload = false;
    Tarv::vmath::Mat44<double> eyeProjection[2];
    uint32_t renderEye = 0;
    float clearValues[4] = {0, 0, 0, 0};
    int32_t selectionCounter = 0;
    std::vector<int32_t> freeSelectionIndices;
    std::vector<Json::Value> deferredCallbacks;
    // Layers that hid elements for a pick of occluded ones, until restored.
    std::vector<int32_t> hiddenForSelection;
    bool parametricRender = false;
    bool renderInHololens = false;
    // The built-in image-based lighting, loaded on the device by the first
    // update after a layer set needsEnvironmentTextures; its texture ids go to
    // the render options' environment B and BRDF lookup texture.
    EnvironmentLighting environmentLighting;
    void updateEnvironmentLighting(Tarv::RenderCore::IDevice* device);
    // Render option values on their way to a new value (control value, blur fade).
    TimedValues timedValues;
    bool dirtyRegionPending = false;
    bool dirtyRegionGeographic = false;
    std::vector<DirtyRegionEntry> dirtyRegionsA, dirtyRegionsB;
    // The change counter of the map data a map layer installs (not owned;
    // null: counts as 0), and the value the last recomputation saw.
    const int32_t* mapChangeCounter = nullptr;
    int32_t lastMapChangeCount = -1;

    bool tileSelectionEnabled = false;
    bool tileSelectionForce = false;
    bool tileSelectionPending = false;  // a consumer came or went since the last selection
    int32_t tileSelectionRevision = 0;  // the terrain's drawn-tile revision the last selection saw
    std::vector<Map::Tile::TileKey> visibleTileList, leafTileList;

private:
    void setClear();
    void applyTemporalJitter();
    void finishTemporalFrame();
    void updateHdrRange(const Render::ColorReadTransform& t, bool subtractOffset);
    void renderLayers();
    void runUpdate();
    void recomputeDirtyRegions();
};

} // namespace Compositing
