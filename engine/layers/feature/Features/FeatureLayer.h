#pragma once

// "Features": vector features from feature blobs and GeoJSON files, bound to
// JSON styles and drawn through the feature shaders. The layer owns its
// feature data, styles, style table, feature id registry and render states;
// loaded data are read and prepared on the resource manager's workers.

#include <json/value.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Features/FeatureData.h"
#include "Features/FeatureTiles.h"
#include "Features/PolygonPatternTextures.h"
#include "Features/RenderStates.h"
#include "Features/Style.h"
#include "Features/StyleTable.h"
#include "Shaders/FeatureShaders.h"
#include "Compositing/PickedElementNames.h"
#include "Compositing/TileCache.h"
#include "Compositing/TerrainService.h"
#include "Render/ContextTypes.h"
#include "ResourceJobs/Request.h"
#include "Tarv/IBaseLayer.h"

namespace Foundation {
class Font;
}
namespace Render {
class RenderList;
}
namespace Slug {
class Slug;
struct ConversionSettings;
} // namespace Slug

namespace Features {

// One "fontMetric" report waiting for its font: the font manager's font for
// bitmap text, or a curve-text font resource for the curve text methods.
struct PendingFontMetric {
    std::string fontName;
    int32_t contextId = -1;
    int32_t pointSize = 10;
    float bitmapScale = 1.0f;
    std::shared_ptr<Foundation::Font> font;
    std::shared_ptr<Slug::Slug> curveFont;
};

// The parameter readers the commands share: a feature's "id" (a string, or
// a number written in decimal), and a "points" list (positions, with
// normals as a following entry when allowed and given).
bool readFeatureId(const Json::Value& params, Json::Value& result, std::string& id);
bool retrievePoints(const Json::Value* value, Json::Value& result, std::vector<std::array<double, 3>>& out,
                    bool normalsAllowed, bool& oriented);

class FeatureLayer : public Tarv::IBaseLayer,
                     public FeatureOwner,
                     public Compositing::IPickedElementDescription {
public:
    using Handler = bool (FeatureLayer::*)(const Json::Value& params, Json::Value& result);

    explicit FeatureLayer(int32_t id);
    ~FeatureLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    // Finds the terrain of the composite: the map layer created before this
    // layer (none when the map comes later).
    bool initialize() override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;
    // Feature data are built again in the new projection; the max extent is
    // projected anew.
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    void registerCommands() override;
    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    // With "auto-highlight", pointer moves make the features under the
    // pointer the highlight set; never consumes the event.
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    // A hidden layer leaves the composite's tile selection; shown again it
    // rejoins at its next update.
    void setVisible(bool visible) override;
    // A picked feature by its string id, for the composite's "elementClicked".
    bool describePickedElement(uint64_t hitId, Json::Value& entry) const override;
    // Flags of the named features of every active feature data: set and
    // cleared in those named, set and cleared in all others.
    void updateSelectionFlags(const std::set<std::string>& names, uint16_t inSet, uint16_t inClear, uint16_t outSet,
                              uint16_t outClear);
    // Picks of occluded elements: the picked features are hidden (and their
    // geometry rebuilt at once, for the pick's next pass) until restored.
    bool hideSelectionElements(const std::vector<uint64_t>& elementIds) override;
    void restoreSelectionElements() override;

    // --- commands ---
    bool configure(const Json::Value& params, Json::Value& result);
    bool addBlob(const Json::Value& params, Json::Value& result);
    bool setStyle(const Json::Value& params, Json::Value& result);
    bool stylesModified(const Json::Value& params, Json::Value& result);
    bool stylesInvalidated(const Json::Value& params, Json::Value& result);
    bool setDefaultStyle(const Json::Value& params, Json::Value& result);
    bool getStyleIds(const Json::Value& params, Json::Value& result);
    bool getStyles(const Json::Value& params, Json::Value& result);
    bool getFontMetrics(const Json::Value& params, Json::Value& result);
    bool setSelectionSet(const Json::Value& params, Json::Value& result);
    bool setHighlightSet(const Json::Value& params, Json::Value& result);
    bool getFeatureIds(const Json::Value& params, Json::Value& result);
    // layer and server configuration
    bool configureServer(const Json::Value& params, Json::Value& result);
    bool addServerFilter(const Json::Value& params, Json::Value& result);
    // creation and editing
    bool addObject(const Json::Value& params, Json::Value& result);
    bool addObjects(const Json::Value& params, Json::Value& result);
    bool removeObject(const Json::Value& params, Json::Value& result);
    bool clearPoints(const Json::Value& params, Json::Value& result);
    bool addPoints(const Json::Value& params, Json::Value& result);
    bool movePoint(const Json::Value& params, Json::Value& result);
    bool movePoints(const Json::Value& params, Json::Value& result);
    bool addMetaData(const Json::Value& params, Json::Value& result);
    bool setGroupParameters(const Json::Value& params, Json::Value& result);
    bool setObjectParameters(const Json::Value& params, Json::Value& result);
    // data loading
    bool requestDataLoad(const Json::Value& params, Json::Value& result);
    bool getBlobUserData(const Json::Value& params, Json::Value& result);
    bool dynamicFeatureMemoryHousekeeping(const Json::Value& params, Json::Value& result);
    bool clearAllDynamicFeatures(const Json::Value& params, Json::Value& result);
    // queries and measurements
    bool getObjects(const Json::Value& params, Json::Value& result);
    bool getObjectPoints(const Json::Value& params, Json::Value& result);
    bool getFeatureData(const Json::Value& params, Json::Value& result);
    bool getObjectArea(const Json::Value& params, Json::Value& result);
    bool getObjectLength(const Json::Value& params, Json::Value& result);
    bool getObjectSegmentLengths(const Json::Value& params, Json::Value& result);
    bool getObjectPointsBoundingBox(const Json::Value& params, Json::Value& result);
    bool getBoundingBox(const Json::Value& params, Json::Value& result);
    // picking
    bool getFeaturesAtScreenPosition(const Json::Value& params, Json::Value& result);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& result);
    bool getFeaturesIntersectingLine(const Json::Value& params, Json::Value& result);
    bool getFeaturesIntersectingBBox(const Json::Value& params, Json::Value& result);
    bool getFeaturesIntersectingScreenGeometry(const Json::Value& params, Json::Value& result);
    // selection and highlight sets
    bool clearSelection(const Json::Value& params, Json::Value& result);
    bool addToSelection(const Json::Value& params, Json::Value& result);
    bool getSelectionSet(const Json::Value& params, Json::Value& result);
    bool removeFromSelectionSet(const Json::Value& params, Json::Value& result);
    bool clearHighlight(const Json::Value& params, Json::Value& result);
    bool addToHighlight(const Json::Value& params, Json::Value& result);
    bool getHighlightSet(const Json::Value& params, Json::Value& result);
    bool removeFromHighlightSet(const Json::Value& params, Json::Value& result);

    // The dynamic group of a level-12 tile and projection, made on first use.
    std::shared_ptr<FeatureData> getDynamicGroup(const std::string& name, int32_t key, const TileRecord& tile,
                                                 Tarv::IProjection* projection);
    bool lookupTileKeyFromJson(const Json::Value& params, TileRecord& tile, Tarv::IProjection*& projection) const;
    const std::vector<std::shared_ptr<FeatureData>>& dynamicGroups() const { return mDynamicGroups; }
    const std::set<std::string>& selectionSet() const { return mSelectedFeatures; }
    const std::set<std::string>& highlightSet() const { return mHighlightedFeatures; }

    // A blob data for an address (empty: none, the host may answer it); `setup`
    // sets its members before it goes to the resource manager.
    std::shared_ptr<FeatureData> createBlobData(const std::string& address,
                                                const std::function<void(FeatureData&, Resource::Request&)>& setup = {});
    // The max extent (geographic) in the composite's projection: unbounded
    // when a corner cannot be converted, the extent itself without projection.
    void computeProjectedMaxExtent();
    // The "projection" of a data loading command into `projection`: EPSG:4326
    // when absent; named is set when the command named one. A name no
    // projection answers to is refused with an error naming it (false):
    // data read as longitude and latitude would land elsewhere.
    static bool readDataProjection(const Json::Value& params, Json::Value& result, const char* command,
                                   Tarv::IProjection** projection, bool* named = nullptr);
    void requestFontMetrics(const std::string& font, int32_t contextId, int32_t pointSize, float bitmapScale);
    void requestCurveFontMetrics(const std::string& font, int32_t contextId, const Slug::ConversionSettings& settings);
    void sendFontMetrics();

    // --- FeatureOwner ---
    FeatureIdRegistry& idRegistry() override { return mIdRegistry; }
    int32_t ownerSelectionIndex() const override { return mSelectionIndex < 0 ? 0 : mSelectionIndex; }
    uint16_t resolveStyle(const std::string& className, const std::string& featureName, const char* metadata,
                          int32_t count, const int32_t* keyOffsets, const int32_t* valueOffsets) override;
    std::shared_ptr<Style> styleFor(uint16_t styleId) override;
    void toComposite(double point[3]) const override {}
    void toComposite(const Tarv::IProjection* from, double point[3]) const override;
    const Tarv::IProjection* compositeProjection() const override;
    void upVector(const double point[3], double up[3]) const override;
    void onActivated(FeatureData& data) override;
    // The terrain is the map layer found at initialisation.
    bool hasTerrain() const override;
    bool drapeOnTerrain(int32_t x, int32_t y, int32_t lod, Tarv::IProjection* projection, double* records,
                        int32_t count, bool anyTile, bool midpoints, double lift, bool skipNormals) const override;
    bool terrainCovers(Tarv::IProjection* projection, const double box[6]) const override;
    bool terrainTileReady(int32_t x, int32_t y, int32_t lod) const override;
    // Render: whether a server tile's terrain box (when the terrain has one)
    // meets the camera's frustum.
    bool serverTileOnTerrainInView(const Foundation::Camera& camera, const FeatureData& data) const;
    // The cell count of the terrain's tile grids: 48, 36 and 28 at levels 0
    // to 2, 16 deeper.
    bool subdivideFactor(const Geometry::GridTile& tile, int32_t& cells) const override;
    void terrainBaseColor(float out[4]) const override { std::copy(mTerrainBaseColor, mTerrainBaseColor + 4, out); }
    uint32_t patternTexture(int32_t index) const override { return mPatternTextures.texture(index); }
    void geographicToComposite(const double in[3], double out[3]) const override;

    const std::vector<std::shared_ptr<FeatureData>>& staticBlobs() const { return mStaticBlobs; }
    StyleTable& styleTable() { return mStyleTable; }
    int32_t loadingState() const { return mLoadingState; }

    static Json::Value builtInDefaultStyle();

private:
    int32_t compositeId() const;
    int32_t contextId() const;
    bool allLoaded() const;
    void sendLayerCallback(const char* action, const char* state);
    // Data placed on the terrain are built again when the terrain under them
    // has changed (loaded, refined, come or gone) since their last build.
    void followTerrain();
    void applySelectionColors();
    // Visits the data that are active (the others still belong to their loader).
    void forEachData(const std::function<void(FeatureData&)>& visit);
    // Puts the rebuilt geometry of the active data on the device within a
    // frame: the label texts it replaces stay until the next frame is
    // collected, since that frame's render list still draws them.
    void uploadKeepingLabelTexts();
    static void readFeatureIdList(const Json::Value& value, std::set<std::string>& out);
    bool addFeature(const Json::Value& params, Json::Value& result, std::shared_ptr<FeatureData>& group);
    void addHole(FeatureData& group, Feature& container, const Json::Value& hole, Json::Value& result);
    bool movePointOnce(const Json::Value& params, Json::Value& result);
    bool findGroupForMovedFeature(const Feature& feature, FeatureData& data, std::shared_ptr<FeatureData>& target);
    // Runs a visit over the three lists (server tiles, loaded data, dynamic groups).
    void forAllData(const std::function<void(FeatureData&)>& visit);
    void applyStateToAll(const std::set<std::string>& names, uint16_t inSet, uint16_t inClear, uint16_t outSet,
                         uint16_t outClear, bool skipPendingUpload);
    bool changeSet(const Json::Value& params, Json::Value& result, std::set<std::string>& set, const char* command,
                   int mode, uint16_t flag);
    bool queuePick(const Render::PickRequest& request);
    // The text engines labels are drawn with: those the render context offers
    // and the layer's "dev-show-*-text" switches allow.
    struct LabelEngines {
        bool legacy = false, curve = false, atlas = false;
    };
    LabelEngines labelEngines() const;
    // Makes the label texts of a render set that still lack them (at most
    // budget of them) once their fonts are in; false while the budget holds
    // some back or their meshes wait for activation.
    bool prepareLabels(uint16_t styleId, FeatureRenderSet& set, const LabelEngines& engines, uint32_t& budget);
    // The steps of prepareLabels and of render.
    struct LabelWork;
    struct FrameList;
    void selectVisibleData(const Tarv::LayerRenderArgs& args);
    void sortFrameStyles();
    void uploadVisibleData();
    void gatherFrameSets();
    void prepareFrameLabels();
    void addFramePass(FrameList& out, int h);
    void addFlatStyle(FrameList& out, size_t i, int h);
    void updateFillImage(Style& style);
    // Tells the host that a label's font lacks some of its characters.
    void reportMissingGlyphs(const std::string& text, uint16_t styleId, const std::string& font);
    // Places a label's ready meshes and adds those of one engine (0 bitmap,
    // 1 curve, 2 atlas) to the list.
    void addLabelMeshes(int engine, const std::vector<FeatureRenderSet*>& sets, int pass, Render::RenderList& list);
    void drawLabelTexts(int engine, int pass, Render::RenderList& list);
    std::shared_ptr<Slug::Slug> labelCurveFont(const std::string& url);
    // Server tiles: the composite's shared selection chooses them. The layer
    // requests the tiles of its load set (priority by distance to the
    // camera's target) and draws those of its draw set; tiles that left the
    // load set while still loading are given up.
    void selectTiles(const Foundation::Camera& camera);
    std::shared_ptr<Map::Tile::CacheableItem> createServerTile(int32_t x, int32_t y, int32_t lod,
                                                               const double bounds[4], bool load);
    void dropServerTiles();
    // The layer's tile cache as a consumer of the composite's selection, with
    // the server's levels; dropped while the layer is hidden or released.
    void registerTileClient();
    void unregisterTileClient();
    bool compositeToMercator(const double point[3], double out[2]) const;
    void mercatorToComposite(double point[3]) const;
    // Makes, remakes or drops the styles' icons and watches their fonts;
    // false while an icon's image is still coming, fontsReady false while a
    // font is.
    bool updateStyleIcons(bool& fontsReady);
    void drawIcons(int pass, Render::RenderList& list);
    std::shared_ptr<Foundation::Font> labelFont(const std::string& url);
    // Asks for the fonts of the styles that features use, so that they load
    // while the host goes on, not from the next frame's update on.
    void requestStyleFonts();

    std::map<std::string, Handler> mFeatureCommands;
    std::vector<std::shared_ptr<FeatureData>> mServerTiles;  // to draw this frame
    Utils::TileKeyCache mTileCache{20, 500};
    std::vector<Map::Tile::TileKey> mLastLoadTiles;
    // Server tiles made (and requested) in one frame at most: a wide view
    // of fine tiles holds tens of thousands, which would make one frame
    // last for minutes.
    static constexpr size_t kServerTilesPerFrame = 256;
    // The composite the tile cache is registered with (null when it is not).
    Compositing::Composite* mTileClientOf = nullptr;
    std::vector<std::shared_ptr<FeatureData>> mStaticBlobs;
    // Files created so far: each after the first gets its own id scope.
    uint64_t mBlobsCreated = 0;
    std::vector<std::shared_ptr<FeatureData>> mDynamicGroups;

    std::mutex mStyleLock;
    // Held by the commands that add features and points for their whole run.
    std::mutex mEditLock;
    std::map<uint16_t, std::shared_ptr<Style>> mStyles;
    StyleTable mStyleTable;
    FeatureIdRegistry mIdRegistry;
    Json::Value mDefaultStyle;
    bool mUseCustomStyle = false;
    bool mUseWidthAsRadius = false;

    std::set<std::string> mSelectedFeatures;
    std::set<std::string> mHighlightedFeatures;
    std::set<std::string> mPickHidden;  // features a pick of occluded elements hid
    // Label texts of the frame a pick rebuilt the geometry in: its render list
    // still draws them; released when the next frame is collected.
    std::vector<std::shared_ptr<FeatureAtlasLabel>> mPickRetiredTexts;
    float mSelectionInner[4] = {0, 1, 1, 1}, mSelectionInnerBlend = 0.75f;
    float mHighlightInner[4] = {1, 1, 0, 1}, mHighlightInnerBlend = 0.75f;
    // The outer set: the outlines (second point, arc and line states).
    float mSelectionOuter[4] = {0.25f, 0.25f, 0.5f, 1}, mSelectionOuterBlend = 0.75f;
    float mHighlightOuter[4] = {0, 1, 1, 1}, mHighlightOuterBlend = 0.75f;
    float mSelectionScale = 1.0f, mHighlightScale = 1.0f;
    float mPointSelectionInner[4] = {1, 0, 0, 1}, mPointSelectionInnerBlend = 0.75f;
    float mPointSelectionOuter[4] = {1, 1, 1, 1}, mPointSelectionOuterBlend = 0.75f;
    float mTerrainBaseColor[4] = {0, 0, 0, 0};
    // Created on the render thread at initialisation (or the first frame
    // with a context), released with the layer's GPU resources.
    PolygonPatternTextures mPatternTextures;
    // What a frame draws, kept from frame to frame so that drawing allocates
    // nothing once the lists have grown: the visible data, the styles by
    // priority and, per style (same order), the render sets of the visible
    // data that use it. Render thread.
    std::vector<FeatureData*> mFrameData;
    std::vector<std::pair<uint16_t, std::shared_ptr<Style>>> mFrameStyles;
    std::vector<std::vector<FeatureRenderSet*>> mFrameSets;
    std::vector<int32_t> mFrameStyleSlot;  // style id -> index in mFrameStyles, -1 none
    // The frame's horizon plane: icons and labels anchored beyond it are
    // hidden by the globe (on a flat map it hides nothing).
    double mFrameHorizon[4] = {0, 0, 0, 1};
    // The composite's terrain; cleared (under the lock) when its layer goes,
    // while workers building data may be asking it for heights.
    Map::ITerrainService* mTerrain = nullptr;
    mutable std::shared_mutex mTerrainLock;
    // The revision of the terrain's drawn tiles at the last look; 0 while it
    // has drawn none.
    std::atomic<int32_t> mTerrainRevision{0};
    bool mClearDepth = false;
    bool mAutoHighlight = false;
    bool mDevShowText[3] = {true, true, true};
    int32_t mMinLod = 0, mMaxLod = 16;
    bool mHeightSampleDynamic = true;
    bool mSelectionShowPoints = false;
    uint32_t mMaxFontUploads = 0xFFFFFFFFu;
    // Feature server.
    std::string mServerAddress, mQueryTemplate, mTypenameQueryTemplate;
    int32_t mQueryType = 1, mSourceId = -1;
    bool mPatchBelowMinLod = false, mServerConfigured = false;
    std::string mNameKey = "name";
    bool mCaseInsensitiveKey = true;
    Tarv::IProjection* mServerProjection = nullptr;
    std::map<int32_t, std::set<std::string>> mServerFilters;
    std::map<std::string, std::shared_ptr<Foundation::Font>> mLabelFonts;
    std::map<std::string, std::shared_ptr<Slug::Slug>> mLabelCurveFonts;
    // The bitmap labels' atlas pages.
    std::shared_ptr<FeatureLabelAtlas> mLabelAtlas = std::make_shared<FeatureLabelAtlas>();
    std::set<std::pair<std::string, uint16_t>> mReportedUnsupportedFonts;  // (font, style id)
    double mMaxExtent[6];
    double mProjectedMaxExtent[6];
    // The composite projection mProjectedMaxExtent was made for.
    const Tarv::IProjection* mExtentProjectedFor = nullptr;

    int32_t mLoadingState = 0;
    bool mForceLoadingReport = false;
    bool mReportedHidden = false;
    std::vector<PendingFontMetric> mPendingFontMetrics;

    // Layer render states, [0] normal passes, [1] overlay pass.
    Render::FeatureRenderState mFLPush[2] = {Render::FeatureRenderState(Render::FeatureRenderState::FLPush),
                                             Render::FeatureRenderState(Render::FeatureRenderState::FLPush)};
    Render::FeatureRenderState mFLPop[2] = {Render::FeatureRenderState(Render::FeatureRenderState::FLPop),
                                            Render::FeatureRenderState(Render::FeatureRenderState::FLPop)};
    Render::FeatureRenderState mFlatPush[2] = {
        Render::FeatureRenderState(Render::FeatureRenderState::FlatGeometryPush),
        Render::FeatureRenderState(Render::FeatureRenderState::FlatGeometryPush)};
    Render::FeatureRenderState mFlatPop[2] = {Render::FeatureRenderState(Render::FeatureRenderState::FlatGeometryPop),
                                              Render::FeatureRenderState(Render::FeatureRenderState::FlatGeometryPop)};
    Render::FeatureRenderState mClearStencil[2] = {
        Render::FeatureRenderState(Render::FeatureRenderState::ClearStencil),
        Render::FeatureRenderState(Render::FeatureRenderState::ClearStencil)};
    Render::FeatureRenderState mTileSkirtsPush[2] = {
        Render::FeatureRenderState(Render::FeatureRenderState::TileSkirtsPush),
        Render::FeatureRenderState(Render::FeatureRenderState::TileSkirtsPush)};
    Render::FeatureRenderState mTileSkirtsPop[2] = {
        Render::FeatureRenderState(Render::FeatureRenderState::TileSkirtsPop),
        Render::FeatureRenderState(Render::FeatureRenderState::TileSkirtsPop)};
    Render::BillboardPushState mBillboardPush[2];
    Render::BillboardPopState mBillboardPop[2];
    Render::SlugMeshPushState mSlugPush[2];
    Render::SlugMeshPopState mSlugPop[2];
    Render::AtlasTextMeshPushState mAtlasPush[2];
    Render::AtlasTextMeshPopState mAtlasPop[2];
    Render::SetShaderStatePoint mPointState[2][2];  // [pass][first, second]
    Render::SetShaderStateArc mArcState[2][2];
    Render::SetShaderStateLine mLineState[2][2];
};

} // namespace Features
