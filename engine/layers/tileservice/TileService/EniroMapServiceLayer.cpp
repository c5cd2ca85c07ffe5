#include "TileService/EniroMapServiceLayer.h"

#include <zlib.h>

namespace Eniro {

int32_t EniroMapServiceLayer::cacheKey(const Map2D::TileRequest& tile)
{
    const uint32_t key = (static_cast<uint32_t>(tile.lod) << 26) |
                         ((static_cast<uint32_t>(tile.y) & 0x1FFFu) << 13) |
                         (static_cast<uint32_t>(tile.x) & 0x1FFFu);
    return static_cast<int32_t>(key);
}

uint32_t EniroMapServiceLayer::positionChecksum(const Map2D::TileRequest& tile)
{
    const std::string text = std::to_string(static_cast<uint32_t>(tile.lod)) + "/" +
                             std::to_string(static_cast<uint32_t>(tile.x) / 3u) + "/" +
                             std::to_string(static_cast<uint32_t>(tile.y) / 3u);
    const uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

void EniroMapServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile);
    // The row counts from the south here, whatever "flip-index-y" says.
    OpenStreetMap::replaceAll(address, "%l", std::to_string(tile.lod));
    OpenStreetMap::replaceAll(address, "%x", std::to_string(tile.x));
    OpenStreetMap::replaceAll(address, "%y", std::to_string(tile.y));
    OpenStreetMap::replaceAll(address, "%h", std::to_string(positionChecksum(tile)));
}

void EniroMapServiceLayer::getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const
{
    IMap2DTileService::getTileRequest(tile, request);
    request.permanentKey = cacheKey(tile);
}

} // namespace Eniro
