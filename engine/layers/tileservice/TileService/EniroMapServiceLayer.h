#pragma once

// "EniroMapService": an XYZ service whose address templates may carry "%h",
// a checksum of the tile's position, and whose tiles are filed in the disk
// cache under a 32-bit key made of the tile's indices.

#include "TileService/OpenStreetMapServiceLayer.h"

namespace Eniro {

class EniroMapServiceLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    explicit EniroMapServiceLayer(int32_t id) : OpenStreetMap::OpenStreetMapServiceLayer(id) {}
    static Tarv::IBaseLayer* create(int32_t id) { return new EniroMapServiceLayer(id); }

    void getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    // Bits 0-12 the column, 13-25 the row, 26-31 the level.
    static int32_t cacheKey(const Map2D::TileRequest& tile);
    // CRC-32 of "level/(column / 3)/(row / 3)".
    static uint32_t positionChecksum(const Map2D::TileRequest& tile);
};

} // namespace Eniro
