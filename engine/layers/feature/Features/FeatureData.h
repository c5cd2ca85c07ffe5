#pragma once

// One unit of vector data of a feature layer: a server tile, a feature blob or
// GeoJSON file, or a dynamic group. All features live in flat arrays that the
// feature records index into; per style a render set holds the renderables
// geometry building fills. A resource handler: the manager fetches the
// bytes, `process` reads and prepares them on a worker thread, `activate`
// uploads on the render thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Features/FeatureGeometry.h"
#include "Features/FeatureIcon.h"
#include "Features/FeatureLabelAtlas.h"
#include "Features/FeatureTypes.h"
#include "ResourceJobs/Handler.h"
#include "Render/RenderableMesh.h"
#include "Filters/PolygonTessellator.h"
#include "Shaders/ShaderRecords.h"

namespace Json {
class Value;
}

namespace Utils {
class MemoryStream;
}
namespace Tarv {
class IProjection;
namespace RenderCore {
class IDevice;
}
}
namespace MapObject {
class Text;
}
namespace Slug {
class SlugMesh;
class AtlasTextMesh;
}

namespace Features {

class Style;

// Why the last feature blob read on this thread was refused.
std::string lastFeatureBlobFailure();
class FeatureData;
class FeatureIdRegistry;

// What a data object needs of its layer. The layer implements it; the data
// holds it through a pointer the layer clears (under the data lock) when it
// goes away.
class FeatureOwner {
public:
    virtual ~FeatureOwner() = default;
    virtual FeatureIdRegistry& idRegistry() = 0;
    virtual int32_t ownerSelectionIndex() const = 0;
    // The style id of a feature (class name, string id, metadata pairs as
    // StyleTable::resolveStyleId takes them).
    virtual uint16_t resolveStyle(const std::string& className, const std::string& featureName,
                                  const char* metadata, int32_t count, const int32_t* keyOffsets,
                                  const int32_t* valueOffsets) = 0;
    // The style of an id, created and filled from its JSON on first use.
    virtual std::shared_ptr<Style> styleFor(uint16_t styleId) = 0;
    // Maps a point of the data's coordinates into the composite's.
    virtual void toComposite(double point[3]) const = 0;
    // The same for data in a projection of their own (none: as toComposite).
    virtual void toComposite(const Tarv::IProjection* from, double point[3]) const { toComposite(point); }
    // The composite's projection (null without one): data are built for it.
    virtual const Tarv::IProjection* compositeProjection() const { return nullptr; }
    // The local up direction at a composite point.
    virtual void upVector(const double point[3], double up[3]) const
    {
        up[0] = up[1] = 0;
        up[2] = 1;
    }
    // Render thread, when the data turns active: the owner applies what it
    // holds for all its data (selection and highlight sets).
    virtual void onActivated(FeatureData&) {}
    // Whether the composite has a terrain that ground-snapped features follow.
    virtual bool hasTerrain() const { return false; }
    // Drapes a run of records (nine doubles: position in `projection`, or in
    // the composite's when null, normal, three more) over the terrain: each
    // position becomes the composite point of the terrain under it lifted by
    // `lift`, each normal (unless skipNormals) the terrain's there. With
    // anyTile false only terrain tile (x, y, lod) is used and the result is
    // false while it is not built; with anyTile true points no terrain tile
    // holds keep their height (the result is true once all are placed).
    // False without a terrain or when a position came out unusable. Any thread.
    virtual bool drapeOnTerrain(int32_t x, int32_t y, int32_t lod, Tarv::IProjection* projection, double* records,
                                int32_t count, bool anyTile, bool midpoints, double lift, bool skipNormals) const
    {
        return false;
    }
    // Whether the terrain has heights in enough detail for a box (min x, y, z,
    // max x, y, z in `projection`); true without a terrain or its heights.
    virtual bool terrainCovers(Tarv::IProjection* projection, const double box[6]) const { return true; }
    // Whether terrain tile (x, y, lod) is built; true without a terrain.
    virtual bool terrainTileReady(int32_t x, int32_t y, int32_t lod) const { return true; }
    // Cells per side of the terrain grid over a tile; false without a terrain.
    virtual bool subdivideFactor(const Geometry::GridTile& tile, int32_t& cells) const { return false; }
    // The layer's polygon pattern texture `index` (0 to 16); 0 when there is
    // none. Render thread.
    virtual uint32_t patternTexture(int32_t index) const { return 0; }
    // The composite point of a geographic one (longitude, latitude, height).
    virtual void geographicToComposite(const double in[3], double out[3]) const
    {
        for (int a = 0; a < 3; ++a)
            out[a] = in[a];
    }
    // The colour of the base geometry's outline mesh and of its skirts (red,
    // green, blue, alpha); nothing of it is drawn while alpha is 0. Render thread.
    virtual void terrainBaseColor(float out[4]) const { out[0] = out[1] = out[2] = out[3] = 0; }
};

// Vertex records of feature geometry as the feature shaders read them.
#pragma pack(push, 1)
struct PointVertex {
    float position[3];
    float normal[3];
    uint8_t id[4];
    uint8_t attribs[4];  // colour index, colour fraction, corner, unused
};
struct LineVertex {
    float previous[3];
    float a[3];
    float b[3];
    uint8_t id[4];
    float accumulatedLength;
    uint8_t attribs[4];  // colour index, colour fraction, corner | 16 at the segment's end, 0
    uint8_t normal[4];
};
struct ArcVertex {
    float a[3];
    float b[3];
    float normal[3];
    uint8_t id[4];
    uint8_t attribs[4];  // colour index, colour fraction, corner, sweep (1: as given)
    float radius;
};
struct PolygonVertex {
    float origin[3];
    uint8_t normal[4];
    uint8_t id[4];
    uint8_t attribs[4];
};
#pragma pack(pop)
static_assert(sizeof(PointVertex) == 32, "point vertex layout");
static_assert(sizeof(LineVertex) == 52, "line vertex layout");
static_assert(sizeof(PolygonVertex) == 24, "polygon vertex layout");
static_assert(sizeof(ArcVertex) == 48, "arc vertex layout");
// A vertex of the skirts hung under the silhouette of the base geometry: the
// skirt shader keeps it where its normal faces the eye and drops it below
// the world where it does not.
#pragma pack(push, 1)
struct BaseSkirtVertex {
    float position[3];
    float normal[3];  // not normalised
    uint8_t color[4];
};
#pragma pack(pop)
static_assert(sizeof(BaseSkirtVertex) == 28, "skirt vertex layout");

// Vertices and 16-bit indices of one chunk, with the per-vertex state words.
template <class Vertex>
struct GeometryChunk {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> states;
    std::vector<uint16_t> indices;
    std::vector<int32_t> owners;  // feature index of each vertex
};

template <class Vertex>
struct GeometryList {
    std::vector<GeometryChunk<Vertex>> chunks;
    // A chunk with room for n more vertices.
    GeometryChunk<Vertex>& room(size_t n)
    {
        if (chunks.empty() || chunks.back().vertices.size() + n > 65535)
            chunks.emplace_back();
        return chunks.back();
    }
    bool empty() const { return chunks.empty(); }
    void clear() { chunks.clear(); }
};

// One label of a feature: its text, anchor frame in composite coordinates
// and the text that draws it, in the engines the render context offers
// (bitmap text, curve text, atlas text); the layer makes the texts on the
// render thread once the style's font is there.
struct LabelRecord {
    std::string text;
    double position[3] = {0, 0, 0};
    double up[3] = {0, 0, 1};
    double forward[3] = {0, 1, 0};
    uint8_t alignment = 9;
    int32_t feature = -1;
    float rotation = 0;
    uint32_t pickId = 0;
    uint32_t selection = 0;  // 1 selected, 2 highlighted
    // A text that could not be made is not tried again until the next build.
    bool failed = false;
    std::shared_ptr<FeatureAtlasLabel> bitmapLabel;
    std::shared_ptr<Slug::SlugMesh> slugText;
    std::shared_ptr<Slug::AtlasTextMesh> atlasText;
};

struct FeatureRenderSet {
    enum : uint32_t { NeedsRebuild = 0x01, NeedsUpload = 0x04 };
    FeatureRenderSet();
    uint32_t flags = NeedsRebuild;
    std::shared_ptr<Style> style;
    Render::RenderableFeatureGeometry points[2];
    Render::RenderableFeatureGeometry arcs[2];
    Render::RenderableFeatureGeometry polylines[3];  // inner, outer, polygon outline
    Render::RenderablePolygons polygons[3];          // flat, main, skirted
    GeometryList<PointVertex> pointGeometry;
    GeometryList<ArcVertex> arcGeometry;
    GeometryList<LineVertex> lineGeometry;
    GeometryList<LineVertex> outlineGeometry;
    GeometryList<PolygonVertex> polygonGeometry;
    GeometryList<PolygonVertex> extrudedGeometry;  // walls and roofs
    GeometryList<PolygonVertex> skirtGeometry;     // hung below ring edges without segments
    std::vector<LabelRecord> labels;
    // What the text shaders read of the label batches.
    Render::TextParameters labelDraw;
    // Icons of the style's point features, and the group that draws them.
    std::vector<FeatureIconRecord> icons;
    FeatureIconGroup iconGroup;
    // The bitmap labels, drawn together.
    FeatureLabelBatch labelBatch;
};

class FeatureData : public Resource::Handler {
public:
    enum SourceKind : uint8_t { ServerTile = 0, Blob = 1, DynamicGroup = 2 };
    static constexpr uint32_t kNoDataFlag = 0x20;
    // Node flag: no line segment, outline or wall starts at this position;
    // polygons with "flat-polygon-skirts" hang a skirt under its edge.
    static constexpr uint8_t kNodeNoSegment = 0x04;

    FeatureData();
    ~FeatureData() override;

    // --- resource life ---
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    int64_t memoryBytes() override;
    // The load steps after the bytes are there; false when they fail.
    bool loadBytes(Utils::MemoryStream& bytes, const std::string& address, uint32_t requestFlags,
                   const std::atomic<bool>* cancel);
    // The GeoJSON of a load in place of its blob, in the coordinate system
    // its "crs" names; false (with the load's messages) when it is refused.
    bool convertGeoJson(Utils::MemoryStream& bytes, const std::string& address);
    static void logGeoJsonLeftOut(const std::vector<std::string>& leftOut, const std::string& address);
    // False (with one message for the file) when a position of data in
    // longitude and latitude is none.
    bool coordinatesInRange(const std::string& address);
    // The first reason the positions do not fit the data's projection, or
    // empty: degrees beyond any place, degrees under a projected system,
    // positions with no place on the earth.
    std::string positionBeyondDegrees() const;
    std::string positionMisfitsProjected() const;
    static std::string positionText(const std::array<double, 3>& p);

    // --- reading ---
    bool readBlob(Utils::MemoryStream& stream);
    bool readBlob(const uint8_t* data, size_t size);
    void checkHierarchy();
    // The origin: the first position mapped into the composite, which also
    // notes the composite projection the data are built for.
    void computeOrigin();
    // When the composite's projection is no longer the one the data were
    // built for: a new origin, and every render set and the base geometry
    // are built again before the next draw. True when that happened.
    bool followProjection();
    // Data in longitude and latitude drawn on a flat map: lines and rings
    // that cross the antimeridian are cut there.
    bool flatGeographic() const;
    void computeBounds();
    void updateBoundsAndOrigin()
    {
        computeOrigin();
        computeBounds();
    }
    void prepareRootFeatures(const std::atomic<bool>* cancel);
    void rebuildGeometry(const std::atomic<bool>* cancel);
    // Uploads every render set that needs it; render thread with a current context.
    void upload();
    // Render thread: a fill whose style names an image takes the image once
    // it has arrived.
    void refreshFillImage(FeatureRenderSet& set);
    // Adds the label texts the render sets hold to out, so that a rebuild
    // within a frame does not free what that frame's render list still draws.
    void keepLabelTexts(std::vector<std::shared_ptr<FeatureAtlasLabel>>& out) const;
    void releaseGpuResources();
    void releaseGeometry();
    void releaseFeatureIds();

    // --- per feature ---
    void bindStyle(Feature& feature);
    void applyFeatureStyle(Feature& feature);
    void computeCentre(Feature& feature, double out[3]);
    bool getMetadataValue(const Feature& feature, const std::string& key, std::string& value) const;
    bool positionCount(const Feature& feature, int32_t& count) const;
    std::string stringId(const Feature& feature) const;
    std::string text(const Feature& feature) const;
    // Sets (or clears) a flag bit on every feature whose string id is named.
    void applyNamedFlags(const std::set<std::string>& names, uint16_t bit);
    // Flags of the named features (in-set set, then clear) and of the others
    // (out-of-set set, then clear); changed render sets are rebuilt on the
    // render thread before their next draw.
    void applyStateFlags(const std::set<std::string>& names, uint16_t inSet, uint16_t inClear, uint16_t outSet,
                         uint16_t outClear);

    // --- dynamic features ---
    // Appends entries to a feature (a polygon container: to its first ring),
    // laying the position arrays out again in feature order.
    bool appendFeaturePoints(Feature& feature, const std::vector<std::array<double, 3>>& entries);
    // Copies a record with its points, text, metadata and string id into a
    // new record of the target (children are appended by the caller).
    static void copyFeature(const Feature& source, const FeatureData& from, Feature& target, FeatureData& to);
    // Gives a removed feature the lazy-deletion id and hides it.
    void releaseDynamicFeature(Feature& feature);
    // Brings a feature to the ready state (style applied, render set marked).
    void prepareFeature(Feature& feature);
    // Features of the data in the order of the searches: Root, with this id.
    bool matches(const Feature& feature, const std::string& id) const;
    void markRenderSet(uint16_t styleId);
    // Maps a data point into composite coordinates.
    void mapToComposite(double point[3]) const;
    // The composite position of a data point drawn with a style: at height 0
    // with "snap-to-sea", on the terrain with "snap-to-ground" (when the owner
    // has one), else at its own height; then raised by the style's
    // "height-offset" plus `extra`. Null style: mapped as it is.
    void placePoint(const Style* style, const double point[3], double out[3], double extra = 0) const;
    // placePoint for a run of points; on the terrain the run is draped in one
    // go (normals from the middles of its segments).
    void placeRun(const Style* style, const std::vector<std::array<double, 3>>& run,
                  std::vector<std::array<double, 3>>& out, double extra = 0) const;
    // The terrain under points of the data lifted by `lift` (server tiles: of
    // their own terrain tile, with tileLift a little higher); false where the terrain had
    // none, which then leaves the data waiting for height data (mHeightPending).
    bool drapeRecords(std::vector<double>& records, double lift, bool tileLift) const;
    // Whether the terrain the data waits for has arrived: for server tiles
    // their terrain tile, for other data heights in enough detail for its bounds.
    bool terrainArrived() const;
    // With the style's "subdivide", a run of a server tile's positions is cut
    // where it crosses the lines of the terrain grid of the tile, so that
    // placed on the terrain it follows it; marks are the no-segment flags.
    void subdivideRun(const Style* style, std::vector<std::array<double, 3>>& run, std::vector<bool>& marks,
                      bool closed) const;
    // The base geometry: the triangle grid of a server tile's own tile
    // placed on the terrain, relative to the origin (none for other data). Its
    // welded triangles make the outline mesh; each edge with the triangles on
    // both sides makes one skirt quad (six vertices), which only the edges of
    // the grid's silhouette show.
    void buildBaseGeometry();
    // How far a server tile's features and base geometry float above the
    // terrain (0 for other data).
    double serverTileLift() const;
    std::vector<BuildPart> mBaseParts;
    std::vector<BuildVertex> mBaseVertices;
    Geometry::Positions mOutlinePositions;
    std::vector<uint32_t> mOutlineIndices;
    std::vector<BaseSkirtVertex> mBaseSkirtVertices;  // colour filled at upload
    bool mBaseNeedsUpload = false;
    bool mBaseNeedsRebuild = false;  // its colour changed: built and uploaded again
    // An empty server tile in place of one whose load failed: it stands in
    // for the composite's tile selection and is never drawn.
    bool mLoadFailed = false;
    Render::RenderableSkirts mBaseSkirts;
    Render::RenderableMesh mOutlineMesh;
    // Set by a build that placed features on a terrain without the height
    // data they need; the owner rebuilds the data once they are there.
    mutable std::atomic<bool> mHeightPending{false};

    // --- measurements ---
    double computeFeatureArea(Feature& feature);
    double computeFeatureLength(const Feature& feature, bool haveZ) const;
    void appendSegmentLengths(Json::Value& target, const Feature& feature, bool haveZ) const;
    // Positions of a feature and its descendants, converted into the target projection when given.
    void collectFeaturePositions(std::vector<std::array<double, 3>>& out, const Feature& feature,
                                 Tarv::IProjection* target) const;
    // One ring list element per part with positions (feature and descendants).
    void writeFeaturePoints(Json::Value& target, const Feature& feature, Tarv::IProjection* projection,
                            bool skipNonHoles, bool skipHoles, bool withNormals) const;
    const Feature* child(const Feature& feature, int32_t i) const;
    Feature* child(const Feature& feature, int32_t i);

    bool isComplete() const { return complete_.load(); }
    void setComplete() { complete_ = true; }
    bool hasFeatures() const { return !mFeatures.empty(); }

    std::vector<Feature> mFeatures;
    std::string mMetaStr;
    std::string mTextStr;
    std::vector<std::array<double, 3>> mPoints;
    std::vector<uint8_t> mNodeFlags;
    std::vector<int32_t> mChildLists;
    std::vector<int32_t> mMetaKeys;
    std::vector<int32_t> mMetaValues;
    std::string mStringIDStr;
    std::vector<std::string> mLayerNames;
    TileRecord mTile;
    std::string mName;
    int32_t mId = -1;
    std::string mUserData;
    uint8_t mSourceKind = Blob;
    FeatureOwner* mOwner = nullptr;
    double mOrigin[3] = {0, 0, 0};
    double mBoundsMin[3];
    double mBoundsMax[3];
    std::map<uint16_t, FeatureRenderSet> mRenderSets;
    // The composite projection the origin (and so the geometry) was made for.
    std::atomic<const Tarv::IProjection*> mBuiltFor{nullptr};
    // Coordinates of the data (not owned; from the projection registry); null: composite coordinates.
    Tarv::IProjection* mProjection = nullptr;
    // The loading command named the projection: a GeoJSON "crs" does not
    // replace it.
    bool mProjectionGiven = false;
    // The projection is the one a GeoJSON "crs" names.
    bool mProjectionFromCrs = false;
    // Sets the ids a GeoJSON import assigns apart from those of the owner's
    // other data (empty for the owner's first file).
    std::string mIdScope;
    std::string mNameKey = "name";
    // "height-sample-lod" of the loading command: sampling on, and its level.
    bool mHeightSampling = false;
    int32_t mHeightSampleLod = 8;
    bool mCaseInsensitiveKey = true;
    std::string mAddress;
    // Set once by the loader: the message of the last failed load.
    std::string mLoadError;
    // What the last failed load found wrong with the bytes, for the load's report.
    std::string mInvalidReason;

private:
    // The steps of readBlob; each reads from `at` on and moves it.
    struct BlobCounts;
    bool countBlobSections(const uint8_t* data, size_t size, size_t& at, int32_t version, BlobCounts& counts);
    void reserveBlobContent(const BlobCounts& counts, size_t size);
    bool readBlobSections(const uint8_t* data, size_t size, size_t& at, int32_t version);
    bool readBlobLayerNames(const uint8_t* data, size_t size, size_t& at);
    bool readBlobFeatures(const uint8_t* data, size_t size, size_t& at, int32_t version);
    void inheritParentIds();
    bool readFeature(const uint8_t* data, size_t size, size_t& at, size_t position, int32_t version);
    void clearContent();
    bool checkReferences();
    void buildFeature(const Feature& feature, FeatureRenderSet& set, bool insidePolygon);
    void buildPoints(const Feature& feature, FeatureRenderSet& set);
    void buildArcs(const Feature& feature, FeatureRenderSet& set);
    void buildLine(const Feature& feature, const Style* style, int32_t first, int32_t count, bool closed,
                   GeometryList<LineVertex>& out);
    void buildPolygon(const Feature& feature, FeatureRenderSet& set);
    // Data in longitude and latitude drawn on the globe.
    bool onGlobeInDegrees() const;
    // On the globe: a run's longitudes made continuous across the
    // antimeridian and its long edges given points in between, so that they
    // follow the surface.
    void followGlobe(std::vector<std::array<double, 3>>& run, std::vector<bool>& marks, bool closed) const;
    // On the globe, a polygon larger than a grid cell: its fill triangles,
    // made in longitude and latitude and cut at a grid, as corners relative
    // to the origin; false when the polygon is filled from its corners.
    bool globeFillCorners(const Feature& feature, const Style* style, int32_t windingRule,
                          std::vector<float>& corners) const;
    // The rings of a polygon feature: the feature itself when it is a line
    // not flagged a polyline, then its children that are lines.
    std::vector<const Feature*> polygonRings(const Feature& feature) const;
    // Rings of a polygon feature in floats relative to the origin, outer rings
    // counter-clockwise and holes clockwise about the polygon's normal; false
    // when unusable. With a style the positions are placed as the style
    // says (placePoint); without one they are only mapped.
    bool polygonContours(const Feature& feature, std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                         double normal[3], const Style* style = nullptr) const;
    void buildExtrusion(const Feature& feature, FeatureRenderSet& set, const std::vector<float>& triangles,
                        const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours, float height,
                        const double* ground, double offset);
    // Vertical skirts below the ring edges whose start node has no segment.
    void buildSkirts(const Feature& feature, FeatureRenderSet& set,
                     const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours);
    void buildLabels(Feature& feature, FeatureRenderSet& set);
    void reserveTextLabels();
    void buildIcons(Feature& feature, FeatureRenderSet& set);
    // Anchor of an icon: composite position, north-pointing forward and local
    // up (or, with a normal override that differs from up, forward = up and
    // up = the override).
    void computeAnchorFrame(const Style& style, const double point[3], const double* normalOverride,
                            double position[3], double forward[3], double up[3]) const;
    uint32_t vertexState(const Feature& feature) const;
    uint32_t buildPickId(const Feature& feature) const;
    void uploadRenderSet(FeatureRenderSet& set);
    void uploadBaseGeometry();
    void releaseBaseBuffers(Tarv::RenderCore::IDevice* device);
    void refreshStates(FeatureRenderSet& set);
    void applyFillPattern(Render::RenderablePolygons& fill, const Style& style);

    std::atomic<bool> complete_{false};
    const Feature* mBuildRoot = nullptr;  // the top-level feature being built
};

} // namespace Features
