#pragma once

// The terrain of a composite as the layers that lie on it see it. The map
// layer offers it; feature and vector layers find the one created before them
// in their composite's layer list and ask it for tile boxes, tile readiness
// and ground heights without knowing the map layers.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Tarv/IBaseLayer.h"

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

// The same lookup under the name the feature layers use.
inline ITerrainService* findTerrainService(Tarv::IBaseLayer* layer, const std::vector<Tarv::IBaseLayer*>& layers)
{
    return findTerrainBelow(layer, layers);
}

} // namespace Map
