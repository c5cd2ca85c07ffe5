#pragma once

// The composite's shared choice of Web Mercator quadtree tiles for all layers
// that fetch tiles by tile key (the terrain of the map layer and the server
// tiles of the feature layers). Each such layer registers its tile cache as a consumer with the
// levels it serves; once per update the composite walks the quadtree from the
// camera: the walk starts at the root (or at the keys of the lowest level
// inside the composite projection's extent) and refines a key when one of its
// children, sampled halfway between its centre and the point nearest to the
// camera, shows a reference pixel (tile size / refSize) larger than a screen
// pixel. It lists every visited key of at least the lowest level (the keys to
// load, parents included) and the keys it did not refine (the keys to draw).
// The render set turns those leaves into the tiles loaded in every consumer's
// cache, falling back to finer or coarser tiles.

#include <cstdint>
#include <vector>

#include "Compositing/TileCache.h"

namespace Foundation {
class Camera;
}

namespace Tarv {
class IProjection;
}

namespace Map::Tile {

// The world box of a key as the terrain knows it (min x, y, z, max x, y, z in
// the composite projection); false when it has none.
class ITileBounds {
public:
    virtual ~ITileBounds() = default;
    virtual bool getTileBounds(const TileKey& key, double box[6]) = 0;
    // Changes whenever the terrain's set of drawn tiles changes: the composite
    // selects again then, even with a still camera.
    virtual int32_t tileDrawListRevision() const { return 0; }
};

struct SelectionInput {
    ITileBounds* terrain = nullptr;  // may be null: nothing is culled
    const Foundation::Camera* camera = nullptr;
    Tarv::IProjection* compositeProjection = nullptr;
    bool force = false;       // refine down to minLod whatever the view (keys in view)
    double refSize = 1024;    // reference pixels across a tile
    int32_t minLod = 0, maxLod = 16;
};

// refSize of a viewport: max(1024, p / 2), p the smallest power of two not
// below its larger side.
double referenceSize(double viewportWidth, double viewportHeight);

// The keys of level minLod that the walk starts from.
void startKeys(const SelectionInput& input, std::vector<TileKey>& out);

// Fills the visible and the leaf list (emptied first).
void selectTiles(const SelectionInput& input, std::vector<TileKey>& visible, std::vector<TileKey>& leaves);

// --- the consumers of one composite ---

struct TileConsumer {
    Utils::TileKeyCache* cache = nullptr;  // not owned
    int32_t minLod = 0, maxLod = 0, levelsUp = 0, levelsDown = 0;
};

// All consumers of a composite and their combination: the smallest minLod and
// cache maximum, the largest maxLod, levelsUp and levelsDown.
struct ConsumerRecord {
    int32_t minLod = 2147483647;
    int32_t maxLod = 0;
    uint64_t minCapacity = 2147483647;
    int32_t levelsUp = 0;
    int32_t levelsDown = 0;
    std::vector<TileConsumer> consumers;
};

// The registry is process-wide and keyed by composite id; it has no lock, so
// every composite using it is updated on the one API thread.
void addConsumer(int32_t compositeId, int32_t minLod, int32_t maxLod, int32_t levelsUp, int32_t levelsDown,
                 Utils::TileKeyCache* cache);
// Removes every registration of the cache; true when there was one.
bool removeConsumer(int32_t compositeId, Utils::TileKeyCache* cache);
int32_t consumerMinLod(int32_t compositeId);
int32_t consumerMaxLod(int32_t compositeId);
uint64_t consumerMinCapacity(int32_t compositeId);
// A copy of the composite's record (empty when it has none).
ConsumerRecord consumerRecord(int32_t compositeId);
// Every consumer cache keeps at least count entries (maxima never shrink).
void raiseCapacity(int32_t compositeId, uint64_t count);

// The box of a key lying flat at height 0 (a metre either side) in the
// composite projection, for composites without a terrain to cull against.
// Geocentric composites get none (their tiles are curved).
class FlatTileBounds : public ITileBounds {
public:
    explicit FlatTileBounds(Tarv::IProjection* compositeProjection) : projection_(compositeProjection) {}
    bool getTileBounds(const TileKey& key, double box[6]) override;

private:
    Tarv::IProjection* projection_;
};

// The composite's selection with the levels its consumers registered (culled
// against the terrain's boxes; forced without a terrain, against the flat
// boxes of the keys); the consumer caches grow to the number of visible keys.
void selectTiles(int32_t compositeId, ITileBounds* terrain, const Foundation::Camera& camera, bool force,
                 Tarv::IProjection* compositeProjection, double refSize, std::vector<TileKey>& visible,
                 std::vector<TileKey>& leaves);

// The tiles to draw for the leaves: per leaf the leaf itself when every
// consumer has it loaded, else its loaded descendants (up to levelsDown
// deeper), else its nearest ancestor loaded everywhere (up to levelsUp
// higher, which then stands in for all leaves below it), else the leaf for
// each consumer that holds it active.
void resolveRenderSet(int32_t compositeId, const std::vector<TileKey>& leaves, std::vector<TileKey>& renderSet);

} // namespace Map::Tile
