#include "TileService/TileCacheServiceLayer.h"

#include <algorithm>
#include <cstdio>

#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/ResolutionLevels.h"

namespace TileCache {

namespace {

constexpr const char* kTileCacheOwner = "TileCacheServiceLayer";

int32_t tileCacheIndex(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// "/" and the number padded on the left with zeros to at least width digits.
void tileCacheAppendPadded(std::string& out, int64_t value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "/%0*lld", width, static_cast<long long>(value));
    out += text;
}

} // namespace

TileCacheServiceLayer::TileCacheServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void TileCacheServiceLayer::registerCommands()
{
    tileWidth = tileHeight = 256.0;
    mimeFormat = "image/jpeg";
    ownCommands["configure"] = static_cast<Handler>(&TileCacheServiceLayer::configureTileCache);
}

bool TileCacheServiceLayer::configureTileCache(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    const char* cmd = "configure";
    json_String_Opt(result, params, kTileCacheOwner, cmd, "format", mimeFormat);
    if (!mimeFormat.empty()) {
        const size_t slash = mimeFormat.find('/');
        // A format without "/" is its own extension (not the previous format's).
        fileExtension = slash != std::string::npos ? mimeFormat.substr(slash + 1) : mimeFormat;
        if (fileExtension.find("png") != std::string::npos)
            fileExtension = "png";
        else if (fileExtension.find("jpeg") != std::string::npos || fileExtension.find("jpg") != std::string::npos)
            fileExtension = "jpeg";
        else
            fileExtension = mimeFormat;
    }
    maxResolution = minResolution = 0;
    zoomLevels = 0;
    json_Real_Opt(result, params, kTileCacheOwner, cmd, "maxResolution", maxResolution);
    json_Real_Opt(result, params, kTileCacheOwner, cmd, "minResolution", minResolution);
    json_Int_Opt(result, params, kTileCacheOwner, cmd, "zoomLevels", zoomLevels);
    if (Tarv::findMember(params, "layer")) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Deprecated parameter TileCacheServiceLayer->configure->'layer' as of 2020.03. Please use "
                           "the new parameter 'layer-name' instead.");
        json_String_Opt(result, params, kTileCacheOwner, cmd, "layer", layerName);
    }
    json_String_Opt(result, params, kTileCacheOwner, cmd, "layer-name", layerName);
    if (zoomLevels > 64) {
        Tarv::reportError(result, Tarv::LogWarning,
                          "TileCacheServiceLayer configure: %d zoom levels are more than a tile grid can hold; the "
                          "levels are left as they were",
                          zoomLevels);
    } else {
        Map2D::generateResolutions(zoomLevels, minResolution, maxResolution, resolutions);
    }
    if (const Json::Value* urls = Tarv::findMember(params, "urls"); urls && urls->isArray()) {
        std::vector<std::string>& list = serverUrls[0];
        list.clear();
        for (const Json::Value& u : *urls)
            if (u.isString())
                list.push_back(u.asString());
    }
    return true;
}

void TileCacheServiceLayer::gridOrigin(double& x, double& y) const
{
    x = extents[0];
    y = extents[1];
    // Unbounded extents give no grid; the web-mercator corner keeps the arithmetic finite.
    if (!(x > -kUnbounded))
        x = -Map2D::Mercator::kHalfWidth;
    if (!(y > -kUnbounded))
        y = -Map2D::Mercator::kHalfWidth;
}

double TileCacheServiceLayer::resolutionAt(int32_t lod) const
{
    if (resolutions.empty())
        return 0.0;
    return resolutions[static_cast<size_t>(std::clamp(lod, 0, maxLod()))];
}

void TileCacheServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const int32_t l = std::clamp(lod, 0, std::max(maxLod(), 0));
    const double r = resolutionAt(l);
    double ox, oy;
    gridOrigin(ox, oy);
    tile.x = r > 0 ? tileCacheIndex((x - ox) / (r * tileWidth)) : 0;
    tile.y = r > 0 ? tileCacheIndex((y - oy) / (r * tileHeight)) : 0;
    tile.lod = l;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void TileCacheServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const double r = resolutionAt(tile.lod);
    double ox, oy;
    gridOrigin(ox, oy);
    min[0] = tile.x * tileWidth * r + ox;
    min[1] = oy + tile.y * tileHeight * r;
    max[0] = min[0] + r * tileWidth;
    max[1] = min[1] + r * tileHeight;
}

void TileCacheServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

void TileCacheServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile) + "/" + layerName;
    char level[16];
    std::snprintf(level, sizeof level, "/%02d", tile.lod);
    address += level;
    const int64_t x = tile.x, y = tile.y;
    tileCacheAppendPadded(address, x / 1000000, 3);
    tileCacheAppendPadded(address, (x / 1000) % 1000, 3);
    tileCacheAppendPadded(address, x % 1000, 3);
    tileCacheAppendPadded(address, y / 1000000, 3);
    tileCacheAppendPadded(address, (y / 1000) % 1000, 3);
    tileCacheAppendPadded(address, y % 1000, 3);
    address += "." + fileExtension;
}

} // namespace TileCache
