#pragma once

// The terrain of the map layer: one mesh per tile of a fixed Web Mercator
// quadtree, its heights sampled from the height maps of the "is-heightmap"
// services, the imagery of the draped ("snap-to-ground") services laid over
// it. The map layer owns it, updates it first in every frame, draws it under
// its own tiles and asks it first for heights and ray hits.
//
// Tiles are chosen by the shared quadtree walk (Compositing/TileSelection.h:
// every visited key is loaded, the unrefined ones are drawn), built once every
// height map they asked for has arrived or failed, and kept in a cache of at
// least 20 and at most 350 tiles. The requested keys are followed (tiles made,
// imagery refined) only when something could have changed them: the list of
// keys, the view starting or stopping to move, the services or the draw list;
// building, activating and drawing run in every update. A tile that is not built yet is stood in for
// by its nearest built ancestor. The imagery of the draped services is refined
// below the terrain's own levels (up to 8 deeper) where the camera sees it in
// more detail; a tile draws each imagery tile over the part it covers.

#include <atomic>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Image/Bitmap.h"
#include "Compositing/TileSelection.h"
#include "Render/RenderableMesh.h"
#include "Shaders/CommandShader.h"
#include "Shaders/ShaderRecords.h"
#include "ResourceJobs/Handler.h"
#include "TileService/AnnotationManager.h"
#include "TileService/TileRequest.h"

namespace Foundation {
class Camera;
}

namespace Tarv {
class IProjection;
}

namespace Render {
class RenderList;
struct RenderOptions;
class TextureResource;
}

namespace Map2D {
class IMap2DTileService;
}

namespace Json {
class Value;
}

namespace Compositing {
class Composite;
}

namespace MapGeometry {

// x from the west, y from the north, level; ordered by x, then y, then lod.
using TileKey = Map::Tile::TileKey;

// Web Mercator rectangle of a key: min x, min y, max x, max y.
void keyRectangle(const TileKey& key, double rect[4]);
// The earth-centred point of a Web Mercator point at a height.
void mercatorToEcef(double x, double y, double h, double out[3]);

// Cells per axis of a tile: 48, 36, 28 at levels 0 to 2, 16 deeper; halved
// while the finest elevation data is coarser than a cell; then clamped.
int32_t subdivisionsFor(int32_t lod, double finestElevation, int32_t minSubdivide, int32_t maxSubdivide);

// Skirts hang from a grid's four edges down to a base height, hiding the
// cracks between neighbouring tiles of different levels. The grid's vertex
// (column c, row r) is c x (rows + 1) + r; the skirt vertices follow the grid's:
// left edge (rows 0..rows), right, bottom (columns 0..columns), top. Appends
// the skirt triangles (12 x (columns + rows) indices).
void appendSkirtIndices(int32_t columns, int32_t rows, std::vector<uint16_t>& indices);

// One height map of an elevation service: decoded to one f32 channel on a
// loader thread, kept with the service's placement of its tile.
class HeightMapData : public Resource::Handler {
public:
    HeightMapData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& request);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override { return true; }
    int64_t memoryBytes() override;
    bool settled() { return getState() == Active || getState() == Failed; }

    Map2D::TileRequest request;
    Tarv::Bitmap bitmap;
    double box[4] = {0, 0, 0, 0};     // placement rectangle in the service's local frame
    double window[4] = {0, 0, 1, 1};  // u, v at the min corner, u, v at the max corner
    double matrix[16];                // local frame to the service projection
    double inverse[16];
};

// One imagery tile of a draped service: decoded on a loader thread, uploaded
// as a texture on the render thread.
class RasterTileData : public Resource::Handler {
public:
    RasterTileData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& request);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool retrySameSource(Resource::Job& job) override;
    int64_t memoryBytes() override;
    // The rectangle, texture window and frame of the service's tile now.
    void place(Map2D::IMap2DTileService& service);

    Map2D::TileRequest request;
    double box[4] = {0, 0, 0, 0};     // the image's rectangle in the service projection
    double window[4] = {0, 0, 1, 1};  // texture window of that rectangle
    uint32_t texture = 0;
    // The tile's mask (the first one-channel 8-bit image of the payload): its
    // value is the imagery's opacity, so what lies below shows where it is 0.
    uint32_t maskTexture = 0;
    bool hasAlpha = false;
    int32_t imageFormat = 0;  // of the decoded image; its batches' format flags follow it
    // The blend of the imagery's batches (an ImageBlend of Map2D/ImageTileStyle.h):
    // high dynamic range, premultiplied colour or alpha blending.
    int32_t blend = 1;
    // Imagery of a service in another projection than Web Mercator: each
    // terrain vertex gets its texture coordinates through the service's
    // projection and placement, and the shader clips to the texture window.
    bool webMercator = true;
    Tarv::IProjection* projection = nullptr;  // the service's
    double inverse[16];                       // the service projection to the placement frame
    // What the batches draw with: the service's colour settings and, for
    // imagery in another projection, the texture window (uvClip).
    Render::Map2DTileSettings style;
    int32_t retriesLeft;
    int32_t imageWidth = 0, imageHeight = 0;  // of the decoded image

    // The mask keeps its pixels after the upload (unless the service discards
    // masks) so that the service's mask and unmask annotations can be painted
    // into it; the annotation mask caps what unmasking may reveal.
    Tarv::Bitmap& mask() { return mask_; }
    const Tarv::Bitmap* annotationMask() const { return annotationMask_.width > 0 ? &annotationMask_ : nullptr; }
    // Where the mask lies in the service's tile frame: the placement
    // rectangle and the texture window.
    Map2D::TileFrame frame() const;
    // Uploads the painted mask again (render thread).
    bool reuploadMask();

private:
    Tarv::Bitmap image_;
    Tarv::Bitmap mask_;            // first mask image
    Tarv::Bitmap annotationMask_;  // a later mask image: the limits of annotations
    bool anySize_ = false;
    bool filtering_;
    bool discardMask_;
    bool premultiplied_;
};

// The drawing order of an imagery tile on the terrain: each service owns a
// band of 28 levels above those of the services drawn before it (its draw
// order), finer tiles low in the band; column and row break the ties.
uint64_t rasterSortKey(int32_t drawOrder, const Map2D::TileRequest& request);

// Holders of one load each: the last holder to go cancels the load.
struct HeightMap {
    std::shared_ptr<HeightMapData> data;
    ~HeightMap();
};
// A reloaded imagery tile keeps drawing its current data until the newer
// load is active, which then takes its place.
struct RasterTile {
    std::shared_ptr<RasterTileData> data;     // drawn now
    std::shared_ptr<RasterTileData> pending;  // a newer load of the same tile
    // The sequence of the service's annotations last painted into the
    // drawn data's mask (-1: none).
    int32_t maskRevision = -1;
    ~RasterTile();
};

// One triangle corner of a tile's mesh: its tile fractions (u from the west,
// v from the south) and its position in the composite projection.
struct TileCorner {
    double u, v, x, y, z;
};

// Appends the part of triangle (a, b, c) inside the tile-fraction rectangle
// [u0, u1] x [v0, v1] as a fan of triangles of the same winding. Points on an
// edge shared by two rectangles come out the same from both sides.
void clipTriangleToRect(const TileCorner& a, const TileCorner& b, const TileCorner& c, const double rect[4],
                        std::vector<TileCorner>& out);

// A terrain tile's state as the composite's shared tile selection reads it
// from the terrain's tile cache: active once the tile is built, failed when
// it cannot be.
class GeometryTileState : public Resource::Handler {
public:
    GeometryTileState() : Handler(0) {}
};

struct GeometryTile {
    enum State { Waiting, Built, Failed };
    TileKey key;
    double rect[4];
    State state = Waiting;
    std::vector<std::pair<Map2D::IMap2DTileService*, std::shared_ptr<HeightMap>>> heightMaps;
    std::vector<std::pair<Map2D::IMap2DTileService*, std::shared_ptr<RasterTile>>> rasters;
    bool heightMapsRequested = false;
    // The same tile built from heights fetched again: it takes this one's
    // place once built, so the terrain never shows a gap meanwhile.
    std::shared_ptr<GeometryTile> replacement;
    // The grid: (columns + 1) x (rows + 1) Web Mercator points with their
    // heights, column-major as the mesh indexes them.
    int32_t columns = 0, rows = 0;
    std::vector<double> heights;
    std::vector<double> world;  // the same points in the composite projection (x, y, z)
    // Unit normals of the grid points in the local east, north, up frame
    // (three floats a point), from the slope of the sampled heights.
    std::vector<float> normals;
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    double skirtBase = 0;  // height of the skirts' lower edge
    bool stale = false;    // placed anew; the device buffers are not yet
    Render::RenderableMesh mesh;
    uint32_t vertexBuffer = 0, indexBuffer = 0;
    std::vector<uint16_t> indices;
    uint32_t lastUsed = 0;  // the selection that last asked for the tile
    // Handed to drawing once built and its own imagery has arrived (or the
    // drawn terrain lags far behind and the default texture stands in);
    // only such tiles are drawn and count as loaded for the tile selection.
    bool activated = false;
    bool shown() const { return state == Built && activated; }
    std::shared_ptr<Resource::Handler> readiness = std::make_shared<GeometryTileState>();
    std::vector<const void*> batchesFor;  // the active rasters when the batches were made
    std::vector<uint32_t> batchBuffers;   // vertex buffers of batches that draw part of the tile
    uint32_t positionBuffer = 0;          // x, y, z only (overlays, normal pass), made when first needed
    uint32_t normalBuffer = 0;            // the vertices' normals in the composite projection, while shadows are on
    std::vector<size_t> bareBatches;      // batches of the parts no imagery covers

    ~GeometryTile();
    // Gives the device buffers back and forgets the batches made from them.
    void releaseBuffers();
    // The x, y, z buffer of the mesh vertices (relative to the mesh origin).
    uint32_t positions();
    bool contains(double x, double y) const
    {
        return x >= rect[0] && x <= rect[2] && y >= rect[1] && y <= rect[3];
    }
    // Height of the mesh surface at a Web Mercator point inside the tile.
    double heightAt(double x, double y) const;
};

// A local displacement of the terrain surface: vertices within `radius` of
// `position` move along the up direction by value x (1 - distance / radius).
struct TerrainAnnotation {
    float value = 0;
    int32_t kind = 0;  // 0: "circle-float", the only kind
    double servicePosition[2] = {0, 0};  // in the terrain grid's projection (Web Mercator)
    double position[3] = {0, 0, 0};      // in the composite projection
    float radius = 40.0f;
};

// What the rest of the engine asks of the terrain.
class IMapGeometryService : public Map::Tile::ITileBounds {
public:
    virtual ~IMapGeometryService() = default;
    // point in the composite projection; out: the terrain point below or above it.
    virtual bool sampleHeight(const double point[3], double out[3], int32_t& level) = 0;
    virtual bool isTileReady(const TileKey& key) = 0;
    virtual bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3],
                              int32_t& level, double& best) = 0;

    // Records of placePoints: position (3), normal (3), three doubles left alone.
    static constexpr size_t kPlaceRecordDoubles = 9;
    // Drapes points given in `projection` over the terrain: each position
    // becomes the terrain point below it in the composite projection, lifted
    // by heightOffset along the normal (the terrain's with wantNormals, else
    // the up direction); unless skipNormals the record's normal becomes the
    // terrain normal at the middle of the segment to the next record. With
    // anyTile false only the built tile of the key is used (false while it is
    // not built); with anyTile true every drawn tile is, points under none
    // keep their height (and make the result false), and without elevation
    // data the points lie at heightOffset above the ellipsoid.
    virtual bool placePoints(const TileKey& key, Tarv::IProjection* projection, double* records, size_t count,
                             bool anyTile, bool midpoints, double heightOffset, bool wantNormals,
                             bool skipNormals) = 0;
    // Whether the drawn tiles hold heights for a box (min x, y, z, max x, y,
    // z in `projection`) in enough detail: a drawn tile overlapping it at most
    // one level coarser than the deepest level whose tiles are as large as the
    // box. Always true without elevation data.
    virtual bool covers(Tarv::IProjection* projection, const double box[6]) = 0;
};

class MapGeometryLayer : public IMapGeometryService {
public:
    explicit MapGeometryLayer(int32_t contextId);
    ~MapGeometryLayer() override;

    // Whether the terrain takes a service: elevation ("is-heightmap") or
    // draped ("snap-to-ground"), never one with its own geometry.
    static bool accepts(const Map2D::IMap2DTileService& service);
    static bool isElevation(const Map2D::IMap2DTileService& service);

    // Registers the tile cache with the composite's shared tile selection,
    // whose lists the updates then follow; without a composite the terrain
    // walks the quadtree itself.
    void attachComposite(Compositing::Composite* composite);
    void detachComposite();

    // Per frame on the API thread: the accepted services (ascending by draw
    // priority), the camera and the composite projection.
    void update(const std::vector<Map2D::IMap2DTileService*>& services, const Foundation::Camera& camera,
                Tarv::IProjection* compositeProjection);
    // Queues the drawn tiles the camera sees and, when the composite's
    // "marker-radius" is above 0, an overlay of each drawn tile that meets the
    // marker (drawn by the "tile_overlay" shader). True when a tile was queued.
    bool render(Render::RenderList& list, int32_t layerId, const Foundation::Camera* camera = nullptr,
                const Render::RenderOptions* options = nullptr);
    void release();
    // Everything is built again (an elevation service went or changed).
    void clear();
    // A service leaves the composite. Draped imagery goes from the tiles,
    // which stay built and drawn (their batches are made again without it);
    // an elevation service builds everything again.
    void removeService(const Map2D::IMap2DTileService* service);
    // The composite's projection changed: built tiles of the last selection
    // keep their heights and are moved into the new projection; all other
    // tiles go and are made again when asked for.
    void onProjectionChanged(Tarv::IProjection* previous, Tarv::IProjection* current);

    bool getTileBounds(const TileKey& key, double box[6]) override;
    bool sampleHeight(const double point[3], double out[3], int32_t& level) override;
    bool isTileReady(const TileKey& key) override;
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3],
                      int32_t& level, double& best) override;
    bool placePoints(const TileKey& key, Tarv::IProjection* projection, double* records, size_t count, bool anyTile,
                     bool midpoints, double heightOffset, bool wantNormals, bool skipNormals) override;
    bool covers(Tarv::IProjection* projection, const double box[6]) override;

    // Settings ("configure" of the map layer).
    int32_t minLod = 0;
    int32_t maxLod = 16;
    int32_t minSubdivide = 8;
    int32_t maxSubdivide = 128;
    bool generateSkirt = false;
    // Drawn where no imagery covers the terrain; loads before any tile.
    std::shared_ptr<Render::TextureResource> defaultTexture;
    bool sortTiles = false;         // drawn tiles nearest the eye first
    bool patchBelowMinLod = false;  // imagery above the first level also fills tiles below it
    uint32_t vertexFormat = 0;      // 1: texture coordinates packed with the positions
    bool clearDepth = true;         // the map layer clears depth right after the terrain
    int32_t renderContextTag = 0;   // the composite's render context, for the default texture
    size_t minCacheTiles = 20, maxCacheTiles = 350;
    // The built tiles as the shared tile selection sees them; the composite
    // may raise its maximum to the number of visible keys.
    Utils::TileKeyCache tileCache{20, 350};

    // The terrain keys of the map layer's "configure" (also those a deprecated
    // "MapGeometry" layer stored); changed grids rebuild the tiles.
    bool configureSub(const Json::Value& params, Json::Value& result);

    // Annotations ("annotate" of the map layer); built tiles follow at the next update.
    void addAnnotation(const TerrainAnnotation& annotation);
    void clearAnnotations();
    size_t annotationCount();

    // Per draped service (in draw order) the last loaded imagery tile finer
    // than level 0 whose box holds a point of the composite projection.
    struct RasterAt {
        Map2D::IMap2DTileService* service;
        std::shared_ptr<RasterTileData> data;
        double point[3];  // the point in the service's projection
    };
    std::vector<RasterAt> rastersAt(const double point[3]);

    // The terrain levels at which the sub-layer of that map-type index has
    // data, measured under the centre of the service's extent: the first
    // level whose tiles ask it for data and the level where they reach its
    // finest. False when the terrain holds no such sub-layer.
    bool dataLevels(uint32_t mapTypeIndex, int32_t& first, int32_t& last) const;
    // The deepest of those over all services, at least 16.
    int32_t servicesMaxLod() const { return servicesMaxLod_; }

    // Whether the terrain takes the sub-layer of that map-type index; complete
    // tells whether everything the terrain asked of it has arrived or failed.
    bool isServiceIdle(uint32_t mapTypeIndex, bool& complete) const;
    // Changes whenever the set or order of the drawn tiles changes (API thread).
    int32_t drawListRevision = 0;
    int32_t tileDrawListRevision() const override { return drawListRevision; }

    // Introspection for tests and the loading report: the keys drawn (the
    // leaves of the walk) and the imagery keys of the last refinement.
    std::vector<TileKey> selectedKeys() const;
    std::vector<TileKey> imageryKeys() const;
    // How often the requested keys were followed so far, and the keys whose
    // tiles the last of those found new or back in use (made anew, or built
    // and left out of the one before).
    uint32_t frameCounter() const { return frameCounter_; }
    const std::vector<TileKey>& freshKeys() const { return freshKeys_; }
    bool hasElevation() const { return hasElevation_; }
    size_t loadRecords() const { return heightMaps_.size() + rasters_.size(); }
    bool idle() const { return idle_; }

private:
    using TilePtr = std::shared_ptr<GeometryTile>;
    struct RasterNode;
    struct ImageryView;
    using RasterRef = std::pair<Map2D::IMap2DTileService*, std::shared_ptr<RasterTile>>;
    // The map services' changes since the last update: services that came,
    // went, were shown or hidden, reloaded, measured anew, drawn in another
    // order or with other settings, or annotated. True when the requested
    // keys must be followed again.
    bool checkTileServices(const std::vector<Map2D::IMap2DTileService*>& services);
    // Makes the tiles of requested keys not cached yet and stamps every
    // requested tile with the selection; fresh: the new ones and the built
    // ones the previous selection did not ask for. Keys of the previous
    // selection no longer asked for go unless their tile is complete.
    void refreshRequestedTiles(const std::vector<TileKey>& previous, std::vector<TileKey>& fresh);
    // Refines the requested keys into imagery keys and hangs their imagery
    // on the tiles: a node kept from the previous selection only on the
    // fresh tiles (the others hold it already), any other on the key's tile
    // and its ancestors. Imagery the selection no longer uses leaves the tiles.
    void selectImagery(const Foundation::Camera& camera, const std::vector<TileKey>& visible,
                       const std::vector<TileKey>& leaves, const std::vector<TileKey>& fresh);
    // Per update: builds the requested tiles whose heights arrived, hands
    // the ready ones to drawing and makes the drawn list from the render set.
    void rebuildDrawList(const std::vector<TileKey>& visible, const std::vector<TileKey>& leaves,
                         const Foundation::Camera& camera);
    // Per update, after the draw list: each draped service that imagery of
    // the last selection still waits for counts as loading.
    void maintainImagery();
    bool refineImagery(const ImageryView& view, const TileKey& key, std::vector<TileKey>& out);
    void requestRasterTiles(RasterNode& node, const TileKey& key, Map2D::IMap2DTileService& service,
                            float priority);
    void tileWorldBox(const TileKey& key, double box[6]) const;
    bool toComposite(double x, double y, double h, double out[3]) const;
    // Queries: a point of any projection into Web Mercator (x, y, height).
    bool toLayerProjection(Tarv::IProjection* from, double p[3]) const;
    void upAt(const double p[3], double up[3]) const;
    // The mesh point (composite projection) over a Web Mercator point, and its
    // triangle's normal or the up direction.
    bool sampleTile(const GeometryTile& tile, const double at[2], double out[3], double normal[3],
                    double heightOffset, bool wantNormal) const;
    bool placeOnTile(const GeometryTile& tile, Tarv::IProjection* projection, double* records, size_t count,
                     double heightOffset, bool wantNormals, bool skipNormals) const;
    // The deepest built drawn tile holding a Web Mercator point (drawnLock_ held).
    const GeometryTile* drawnTileAt(double x, double y) const;
    bool fromComposite(const double p[3], double& x, double& y) const;
    // A new tile asks the elevation services for the height maps it needs;
    // those of `reloaded` are fetched again past every cache.
    // The service's level for a rectangle of the terrain grid carried into
    // the service's projection: the level whose texels are about as large as
    // the rectangle over its cells ("lod-factor" times "max-subdivide" cells a
    // side for heights) or its pixels (256.5 a side for imagery), never above
    // the service's first data level. False when the rectangle misses the
    // service's extent, or is far coarser than anything the service has
    // (except at level 0).
    bool serviceLodForTile(const Map2D::IMap2DTileService& service, const double rect[4], int32_t& level) const;
    // First and last terrain level of a service's data (28, 0 when it has
    // no usable extent or projection).
    void computeServiceLodRange(const Map2D::IMap2DTileService& service, int32_t& first, int32_t& last) const;
    // Follows the shown services' data ranges; the deepest level the terrain
    // selects is derived from them. True when a range changed.
    bool checkServiceRanges();
    TilePtr createTile(const TileKey& key, const std::vector<Map2D::IMap2DTileService*>& services,
                       const Map2D::IMap2DTileService* reloaded = nullptr);
    // The height maps of one elevation service covering the tile, of the
    // service's level whose texels are about as large as the tile's finest
    // cells, looked up in the tile's rectangle carried into the service's
    // projection; loads shared with other tiles (unless reloaded).
    void requestHeightMaps(GeometryTile& tile, Map2D::IMap2DTileService& service, bool reload);
    // The tiles are built again from the elevation services now shown, the
    // heights of `reloaded` (if any) fetched anew: built tiles in view keep
    // drawing while their replacements load; other tiles go. Tiles made
    // again keep the imagery hung on them.
    void rebuildHeights(const Map2D::IMap2DTileService* reloaded);
    // Whether every height map of the tile arrived or failed; the services
    // of those still loading are noted as busy.
    bool heightsSettled(const GeometryTile& tile);
    bool buildTile(GeometryTile& tile);
    void applyAnnotations(GeometryTile& tile);
    bool sampleGrid(GeometryTile& tile, Map2D::IMap2DTileService& service);
    bool uploadTile(GeometryTile& tile);
    // Places a built tile's grid and skirts again in the composite projection.
    bool reprojectTile(GeometryTile& tile);
    void useProjection(Tarv::IProjection* projection);
    // The batches of one tile being made again (its steps).
    struct TileBatches;
    void refreshBatches(GeometryTile& tile);
    // The batch of imagery in another projection: the tile's triangles that
    // its texture window meets, with texture coordinates of their own.
    bool reprojectedBatch(GeometryTile& tile, const RasterTileData& raster, Render::MeshBatch& batch);
    void applyDefaultTexture(GeometryTile& tile, const Foundation::Camera& camera);
    // Whether every imagery tile of the key's own imagery has arrived or failed.
    bool rastersReady(const TileKey& key) const;
    // Hands the built tiles of the visible keys to drawing: those whose
    // imagery is ready, or all of them while the drawn levels lag more than
    // 4 behind those asked for and the default texture can stand in. While
    // the view moves, one a frame.
    void activateTiles(const std::vector<TileKey>& visible, const Foundation::Camera& camera);
    void evict();
    void registerTileConsumer();
    void syncTileItem(const TileKey& key, const TilePtr& tile);
    // The services' reload requests: a draped service's imagery loads again
    // behind the drawn one ("drop" forgets it at once); dropped elevation
    // builds the terrain again.
    bool applyReloads();
    // Draped services that moved their tiles this frame: their imagery is
    // placed anew and hung on the tiles again; the flag is cleared here.
    bool refreshMovedImagery();
    // Pending imagery that became active replaces the drawn data.
    bool swapReloadedRasters();
    // The services' mask and unmask annotations newer than those an imagery
    // tile's mask holds are painted into it and uploaded again.
    void paintAnnotationMasks();
    void sortByEyeDistance(std::vector<TilePtr>& tiles, const Foundation::Camera& camera) const;

    int32_t contextId_;
    Compositing::Composite* tileComposite_ = nullptr;
    int32_t registeredLevels_[2] = {-1, -1};
    bool registeredPatch_ = false;
    Tarv::IProjection* composite_ = nullptr;
    bool geocentric_ = false;
    bool flat_ = true;  // the composite projection is Web Mercator itself
    bool hasElevation_ = false;
    bool idle_ = true;
    // The services with loads of this update still under way (answered per
    // sub-layer to the map layer's loading report).
    std::set<const Map2D::IMap2DTileService*> loadingServices_;
    double finestElevation_ = 0;
    uint32_t frame_ = 0;  // updates
    // Selections (updates that followed the requested keys): the stamps of
    // tiles and imagery nodes compare these, not frames.
    uint32_t frameCounter_ = 0;
    bool lastViewChanged_ = false;
    bool drawListChanged_ = false;
    std::vector<TileKey> freshKeys_;
    std::vector<TileKey> drawKeys_;  // the render set of the drawn list
    int32_t drawnAnnotationRevision_ = 0;
    // What each shown service's tiles were last selected with: its draw
    // order and render-options revision.
    std::map<const Map2D::IMap2DTileService*, std::pair<int32_t, int32_t>> serviceSettings_;
    std::vector<Map2D::IMap2DTileService*> services_;
    std::vector<Map2D::IMap2DTileService*> elevationServices_;  // the shown ones of the last update
    std::map<TileKey, TilePtr> cache_;
    std::map<std::pair<Map2D::IMap2DTileService*, uint64_t>, std::weak_ptr<HeightMap>> heightMaps_;
    std::map<std::pair<Map2D::IMap2DTileService*, uint64_t>, std::weak_ptr<RasterTile>> rasters_;
    mutable std::mutex drawnLock_;
    std::vector<TilePtr> drawn_;
    std::vector<TileKey> selected_;
    std::vector<TileKey> imageryKeys_;
    std::vector<TileKey> requestedKeys_;  // of the last update
    std::map<TileKey, std::shared_ptr<RasterNode>> rasterNodes_;
    // Imagery of a moved service, held through the next selection so that it
    // is hung on its new tiles without loading again.
    std::vector<std::shared_ptr<RasterTile>> movedRasters_;
    std::vector<std::unique_ptr<Render::RenderableMesh>> overlayMeshes_;  // of the last render
    // Per drawn tile with shadows on, its normals for the normal pass of the
    // deferred lighting (of the last render).
    std::vector<std::unique_ptr<Render::RenderableMesh>> terrainMeshes_;
    // Makes or drops a tile's normal buffer; true when the tile has one.
    bool prepareNormals(GeometryTile& tile, bool wanted);
    // Soft marker overlays over the drawn tiles the composite's marker meets.
    void queueMarkerOverlays(Render::RenderList& list, int32_t layerId, const Render::RenderOptions& options);
    // The terrain's render states: first, before the tiles, and last.
    Render::Map2DPushState pushState_;
    Render::Map2DPushState tilesPushState_;
    Render::Map2DPopState popState_;
    int32_t drawnMaxLod_ = 0;
    // Per shown sub-layer (by map-type index), its data range and what it
    // was measured from.
    struct ServiceState {
        bool isElevation = false;
        int32_t firstDataLod = 28;
        int32_t lastDataLod = 0;
        const Map2D::IMap2DTileService* service = nullptr;
        const Tarv::IProjection* projection = nullptr;
        std::vector<double> measuredFrom;
    };
    std::map<uint32_t, ServiceState> serviceStates_;
    int32_t servicesMaxLod_ = 16;
    double eyeMercator_[2] = {0, 0};  // the camera over the Web Mercator plane
    std::mutex annotationLock_;
    std::vector<TerrainAnnotation> annotations_;
    std::atomic<int32_t> annotationRevision_{0};
    int32_t builtRevision_ = 0;
};

} // namespace MapGeometry
