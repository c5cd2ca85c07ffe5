#include "TileService/OSGBServiceLayer.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>

#include "Projection/ProjectionRegistry.h"
#include "Tarv/JsonReaders.h"

namespace OSGB {

std::string paddedQuadKey(int64_t x, int64_t y, int32_t digits, int32_t length)
{
    std::string key;
    if (length > digits)
        key.assign(static_cast<size_t>(length - digits), '0');
    for (int32_t bit = std::min(digits, 62) - 1; bit >= 0; --bit)
        key.push_back(static_cast<char>('0' + ((x >> bit) & 1) + 2 * ((y >> bit) & 1)));
    return key;
}

OSGBServiceLayer::OSGBServiceLayer(int32_t id) : OpenStreetMap::OpenStreetMapServiceLayer(id)
{
    registerCommands();
    tileSize = 1024.0;
    const double low[3] = {-DBL_MAX, -DBL_MAX, -0.009999999776482582};
    const double high[3] = {DBL_MAX, DBL_MAX, 0.009999999776482582};
    std::copy(low, low + 3, extents);
    std::copy(high, high + 3, extents + 3);
    setFlag(HaveGeometry, true);
    setFlag(LodUsingAngle, false);
}

void OSGBServiceLayer::registerCommands()
{
    OpenStreetMap::OpenStreetMapServiceLayer::registerCommands();
    ownCommands["configure"] = static_cast<Handler>(&OSGBServiceLayer::configurePagedLod);
}

bool OSGBServiceLayer::configurePagedLod(const Json::Value& params, Json::Value& result)
{
    if (!configureOsm(params, result))
        return false;
    const char* owner = "OSGBServiceLayer";
    const char* cmd = "configure";
    json_Int_Opt(result, params, owner, cmd, "quad-key-split-level", quadKeySplitLevel);
    // Shifts of the quad keys stay inside 64 bits.
    quadKeySplitLevel = std::clamp(quadKeySplitLevel, 0, 30);
    json_Int_Opt(result, params, owner, cmd, "quad-key-min-level", minDrawLod);
    minDrawLod = std::clamp(minDrawLod, 0, 30);
    JSON_Real3_Opt(result, params, owner, cmd, "offset", offset);
    json_String_Opt(result, params, owner, cmd, "url-postfix", urlPostfix);
    json_String_Opt(result, params, owner, cmd, "base-url", baseUrl);
    std::string meshProjectionName;
    json_String_Opt(result, params, owner, cmd, "mesh-projection", meshProjectionName);
    if (!meshProjectionName.empty())
        meshProjection = Convertion::getProjection(meshProjectionName, true);
    if (!baseUrl.empty() && baseUrl.back() != '/' && baseUrl.back() != '\\')
        baseUrl.push_back('/');
    return true;
}

int32_t OSGBServiceLayer::tilingLevel(int32_t lod) const
{
    return lod >= minDrawLod && lod < quadKeySplitLevel ? quadKeySplitLevel : lod;
}

void OSGBServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const int32_t level = tilingLevel(lod);
    OpenStreetMap::OpenStreetMapServiceLayer::tileAt(x, y, level, tile);
    if (level != lod) {
        tile.lod = lod;
        tile.setKey();
    }
}

void OSGBServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    Map2D::TileRequest substituted = tile;
    substituted.lod = tilingLevel(tile.lod);
    OpenStreetMap::OpenStreetMapServiceLayer::tileBounds(substituted, min, max);
}

void OSGBServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    OpenStreetMap::OpenStreetMapServiceLayer::maxTileIndex(tilingLevel(lod), column, row);
}

void OSGBServiceLayer::minTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    OpenStreetMap::OpenStreetMapServiceLayer::minTileIndex(tilingLevel(lod), column, row);
}

void OSGBServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    if (!address.empty()) {
        // A child file named inside a loaded tile: its block folder is the
        // name up to "_L" unless the name brings its own folders.
        std::string folder;
        if (address.find('/') == std::string::npos)
            folder = address.substr(0, address.find("_L")) + "/";
        address = baseUrl + folder + address;
        if (!urlPostfix.empty())
            address += "?" + urlPostfix;
        if (address.rfind("http", 0) != 0 && address.rfind("archive", 0) != 0) {
            const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
            std::replace(address.begin(), address.end(), '/', separator);
            std::replace(address.begin(), address.end(), '\\', separator);
        }
        return;
    }
    address = serverUrlFor(tile);
    const int32_t level = std::clamp(tile.lod, 0, 62);
    const int32_t split = quadKeySplitLevel;
    const int32_t minLevel = minDrawLod;
    OpenStreetMap::replaceAll(address, "%l", std::to_string(tile.lod));
    std::string block, inside;
    if (level < split) {
        block = paddedQuadKey(tile.x, ((int64_t(1) << split) - 1) - tile.y, split, split);
        inside.assign(static_cast<size_t>(std::max(level - minLevel + 1, 0)), '0');
    } else {
        const int32_t below = level - split;
        const int64_t flipped = ((int64_t(1) << level) - 1) - tile.y;
        const int64_t mask = (int64_t(1) << below) - 1;
        block = paddedQuadKey(int64_t(tile.x) >> below, flipped >> below, split, split);
        inside = paddedQuadKey(tile.x & mask, flipped & mask, below, level - minLevel + 1);
    }
    OpenStreetMap::replaceAll(address, "%q", block);
    OpenStreetMap::replaceAll(address, "%c", inside);
}

} // namespace OSGB
