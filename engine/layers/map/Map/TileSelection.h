#pragma once

// The choice of Web Mercator quadtree tiles for the layers that fetch tiles by
// tile key (the terrain of the map layer). The walk starts at the root (or at
// the keys of the lowest level inside the composite projection's extent) and
// refines a key when one of its children, sampled halfway between its centre
// and the point nearest to the camera, shows a reference pixel
// (tile size / refSize) larger than a screen pixel. It lists every visited
// key of at least minLod (the keys to load, parents included) and the keys it
// did not refine (the keys to draw).

#include <cstdint>
#include <vector>

namespace Foundation {
class Camera;
}

namespace Tarv {
class IProjection;
}

namespace Map::Tile {

// x from the west, y from the north, level; ordered by x, then y, then lod.
struct TileKey {
    int32_t x = 0, y = 0, lod = 0;
    bool operator<(const TileKey& o) const
    {
        return x != o.x ? x < o.x : y != o.y ? y < o.y : lod < o.lod;
    }
    bool operator==(const TileKey& o) const { return x == o.x && y == o.y && lod == o.lod; }
    bool operator!=(const TileKey& o) const { return !(*this == o); }
};

// The world box of a key as the terrain knows it (min x, y, z, max x, y, z in
// the composite projection); false when it has none.
class ITileBounds {
public:
    virtual ~ITileBounds() = default;
    virtual bool getTileBounds(const TileKey& key, double box[6]) = 0;
};

struct SelectionInput {
    ITileBounds* terrain = nullptr;  // may be null: nothing is culled
    const Foundation::Camera* camera = nullptr;
    Tarv::IProjection* compositeProjection = nullptr;
    bool force = false;       // refine down to minLod whatever the view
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

} // namespace Map::Tile
