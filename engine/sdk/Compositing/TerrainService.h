#pragma once

// The terrain of a composite as the layers that lie on it see it. The map
// layer offers it; feature and vector layers find the one created before them
// in their composite's layer list and ask it for tile boxes, tile readiness
// and ground heights without knowing the map layers.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Tarv/IBaseLayer.h"

namespace Tarv {
class IProjection;
}

namespace Map {

class ITerrainService {
public:
    virtual ~ITerrainService() = default;

    // The box of terrain tile (x from the west, y from the north, level) of the
    // Web Mercator quadtree in the composite projection: min x, y, z, max x, y, z.
    // False when the terrain cannot place the tile.
    virtual bool getTileBounds(int32_t x, int32_t y, int32_t lod, double box[6]) = 0;
    // False while the terrain tile is not built: data that follow the terrain
    // of that tile wait for it.
    virtual bool isTileReady(int32_t x, int32_t y, int32_t lod) = 0;
    // The ground under or over a point of the composite projection: out is the
    // ground point (composite projection), level the detail level that
    // answered. False where no ground is known (nothing loaded there yet).
    virtual bool terrainHeightAt(const double point[3], double out[3], int32_t& level) = 0;
    // Drapes a run of points over the terrain. A record is nine doubles: a
    // position in `projection`, replaced by the terrain point under it in the
    // composite projection lifted by heightOffset; a normal, replaced (unless
    // skipNormals) by the terrain normal at the middle of the segment to the
    // next record (with wantNormals, else the up direction); three doubles
    // left alone. With anyTile false only terrain tile (x, y, lod) is used and
    // the result is false while that tile is not built. With anyTile true every
    // drawn tile is (midpoints: normals from the segments' middles), points no
    // tile holds keep their height, and without height data the points lie at
    // heightOffset above the ellipsoid. False on bad arguments.
    virtual bool placePoints(int32_t /*x*/, int32_t /*y*/, int32_t /*lod*/, Tarv::IProjection* /*projection*/,
                             double* /*records*/, int32_t /*count*/, bool /*anyTile*/, bool /*midpoints*/,
                             double /*heightOffset*/, bool /*wantNormals*/, bool /*skipNormals*/)
    {
        return false;
    }
    // Whether the terrain has heights for a box (min x, y, z, max x, y, z in
    // `projection`) in enough detail for data laid on it; true when the
    // terrain has no height data at all.
    virtual bool covers(Tarv::IProjection* /*projection*/, const double* /*box*/) { return true; }
};

// The terrain below a layer: searching the list from its end for the layer,
// then from the layer towards the start (the layer itself first), the first
// layer that is a terrain. Null when the layer is not in the list or no layer
// up to it is a terrain, so a layer finds only a terrain created before it.
inline ITerrainService* findTerrainBelow(Tarv::IBaseLayer* layer, const std::vector<Tarv::IBaseLayer*>& layers)
{
    auto it = std::find(layers.rbegin(), layers.rend(), layer);
    if (it == layers.rend())
        return nullptr;
    for (; it != layers.rend(); ++it)
        if (auto* terrain = dynamic_cast<ITerrainService*>(*it))
            return terrain;
    return nullptr;
}

} // namespace Map
