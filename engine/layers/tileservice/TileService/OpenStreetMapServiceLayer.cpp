#include "TileService/OpenStreetMapServiceLayer.h"

#include <algorithm>
#include <cmath>

#include "Projection/ProjectionRegistry.h"
#include "Tarv/JsonReaders.h"

namespace OpenStreetMap {

using Map2D::Mercator::kClampLimit;
using Map2D::Mercator::kHalfWidth;
using Map2D::Mercator::kResolutionWidth;

void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement)
{
    if (pattern.empty())
        return;
    size_t at = 0;
    while ((at = text.find(pattern, at)) != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        at += replacement.size();
    }
}

std::string quadKey(int32_t x, int32_t y, int32_t level)
{
    std::string key;
    for (int32_t bit = level - 1; bit >= 0; --bit) {
        char digit = '0';
        if ((x >> bit) & 1)
            digit += 1;
        if ((y >> bit) & 1)
            digit += 2;
        key.push_back(digit);
    }
    return key;
}

OpenStreetMapServiceLayer::OpenStreetMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void OpenStreetMapServiceLayer::registerCommands()
{
    lodMax = 18;
    lodMin = 0;
    ownCommands["configure"] = static_cast<Handler>(&OpenStreetMapServiceLayer::configureOsm);
    setFlag(XyzGrid, true);
}

bool OpenStreetMapServiceLayer::configureOsm(const Json::Value& params, Json::Value& result)
{
    projection = Convertion::getProjection("EPSG:3857", true);
    if (!configure(params, result))
        return false;
    const char* owner = "OpenStreetMapServiceLayer";
    const char* cmd = "configure_check";
    json_Real_Opt(result, params, owner, cmd, "texture-size", tileSize);
    if (!(tileSize >= 1))
        tileSize = 256.0;  // a zero or negative edge would divide by zero in every tile lookup
    json_Int_Opt(result, params, owner, cmd, "max-lod", lodMax);
    json_Int_Opt(result, params, owner, cmd, "min-lod", lodMin);
    lodMax = std::clamp(lodMax, 0, 30);
    lodMin = std::clamp(lodMin, 0, lodMax);
    const Json::Value* extent = Tarv::findMember(params, "maxExtent");
    if ((!extent || extent->isNull()) && lodMin > 0) {
        minDrawLod = lodMin;
        lodMin = 0;
    }
    json_Bool_Opt(result, params, owner, cmd, "flip-index-y", flipIndexY);
    return true;
}

double OpenStreetMapServiceLayer::resolutionAt(int32_t lod) const
{
    const int32_t l = std::min(std::max(lod, lodMin), lodMax);
    return kResolutionWidth / tileSize / static_cast<double>(static_cast<uint32_t>(1u) << std::clamp(l, 0, 31));
}

namespace {

int32_t osmTileIndex(double v, double r, double tileSize)
{
    v = std::clamp(v, -kClampLimit, kClampLimit);
    const double t = (v + kHalfWidth) * (1 / r) / tileSize;
    int64_t c = static_cast<int64_t>(t);
    if (static_cast<double>(c) != t && t >= 0)
        c += 1;
    return static_cast<int32_t>(c - 1);
}

} // namespace

void OpenStreetMapServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const int32_t l = std::min(std::max(lod, lodMin), lodMax);
    const double r = resolutionAt(l);
    tile.x = osmTileIndex(x, r, tileSize);
    tile.y = osmTileIndex(y, r, tileSize);
    tile.lod = l;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void OpenStreetMapServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const double s = resolutionAt(tile.lod) * tileSize;
    min[0] = tile.x * s - kHalfWidth;
    min[1] = tile.y * s - kHalfWidth;
    max[0] = (tile.x + 1) * s - kHalfWidth;
    max[1] = (tile.y + 1) * s - kHalfWidth;
}

void OpenStreetMapServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

void OpenStreetMapServiceLayer::tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4],
                                             double matrix[16]) const
{
    IMap2DTileService::tileGeometry(tile, box, uv, matrix);
    if (!hasFlag(MaxExtentGiven))
        return;
    const double bx0 = tile.box[0], by0 = tile.box[1], bw = tile.box[2] - tile.box[0],
                 bh = tile.box[3] - tile.box[1];
    if (bw <= 0 || bh <= 0)
        return;
    const double x0 = extents[0], y0 = extents[1], x1 = extents[3], y1 = extents[4];
    if (x1 < box[2]) {
        uv[2] = (x1 - bx0) / bw;
        box[2] = x1;
    }
    if (y1 < box[3]) {
        uv[3] = 1 - (y1 - by0) / bh;
        box[3] = y1;
    }
    if (x0 > box[0]) {
        uv[0] = (x0 - bx0) / bw;
        box[0] = x0;
    }
    if (y0 > box[1]) {
        uv[1] = 1 - (y0 - by0) / bh;
        box[1] = y0;
    }
}

void OpenStreetMapServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    IMap2DTileService::maxTileIndex(lod, column, row);
    const int64_t last = (int64_t(1) << std::clamp(lod, 0, 31)) - 1;
    column = static_cast<int32_t>(std::min<int64_t>(column, last));
    row = static_cast<int32_t>(std::min<int64_t>(row, last));
}

void OpenStreetMapServiceLayer::minTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    IMap2DTileService::minTileIndex(lod, column, row);
    column = std::max(column, 0);
    row = std::max(row, 0);
}

bool OpenStreetMapServiceLayer::isVisibleFrom(const Foundation::Camera& camera) const
{
    if (serverUrls.empty())
        return false;
    return IMap2DTileService::isVisibleFrom(camera);
}

void OpenStreetMapServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile);
    const int32_t n = tile.lod;
    int32_t y = tile.y;
    if (flipIndexY)
        y = static_cast<int32_t>(std::pow(2.0f, static_cast<float>(n)) - 1.0f) - tile.y;
    replaceAll(address, "%l", std::to_string(n));
    replaceAll(address, "%x", std::to_string(tile.x));
    replaceAll(address, "%y", std::to_string(y));
    replaceAll(address, "%q", quadKey(tile.x, y, n));
}

} // namespace OpenStreetMap
