#include "TileService/FixedGridServiceLayers.h"

#include <algorithm>
#include <cmath>

#include "Projection/ProjectionRegistry.h"
#include "Tarv/JsonReaders.h"
#include "TileService/OpenStreetMapServiceLayer.h"

namespace {

// Truncation toward zero into a tile index; values beyond int32 (or NaN)
// become the extreme index instead of undefined behaviour.
int32_t fixedGridIndex(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

void fixedGridNorthUpWindow(double uvMin[2], double uvMax[2])
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

} // namespace

// ------------------------------------------------------------------ Finn

namespace Finn {

namespace {

constexpr double kFinnResolutions[22] = {156543, 78271, 39135, 19567, 9783, 4891, 2445, 1222,
                                         611,    400,   160,   80,    40,   20,   8,    4,
                                         2,      1,     0.5,   static_cast<double>(0.2188f),
                                         static_cast<double>(0.1f), static_cast<double>(0.05f)};

} // namespace

FinnMapServiceLayer::FinnMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void FinnMapServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&FinnMapServiceLayer::configureFinn);
}

bool FinnMapServiceLayer::configureFinn(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    // The grid is defined in UTM zone 33 whatever "projection" said.
    if (Tarv::IProjection* utm = Convertion::getProjection("EPSG:32633", true))
        projection = utm;
    reprojectExtents(compositeProjection());
    return true;
}

double FinnMapServiceLayer::resolutionAt(int32_t lod) const
{
    return kFinnResolutions[std::clamp(lod, 0, kTopLevel)];
}

void FinnMapServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const int32_t l = std::clamp(lod, 0, kTopLevel);
    const double d = 0.00390625 / resolutionAt(l);
    tile.x = fixedGridIndex((x - kOriginX) * d);
    tile.y = fixedGridIndex((y - kOriginY) * d);
    tile.lod = l;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void FinnMapServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const double a = kFinnResolutions[std::clamp(tile.lod, 0, kTopLevel)] * 256.0;
    min[0] = tile.x * a + kOriginX;
    min[1] = tile.y * a + kOriginY;
    max[0] = min[0] + a;
    max[1] = min[1] + a;
}

void FinnMapServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    fixedGridNorthUpWindow(uvMin, uvMax);
}

void FinnMapServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile);
    // The server names the column "%y" and the row "%x".
    OpenStreetMap::replaceAll(address, "%l", std::to_string(tile.lod));
    OpenStreetMap::replaceAll(address, "%y", std::to_string(tile.x));
    OpenStreetMap::replaceAll(address, "%x", std::to_string(tile.y));
}

} // namespace Finn

// ------------------------------------------------------------- OnYourMap

namespace OnYourMap {

using Map2D::Mercator::kHalfWidth;

OnYourMapServiceLayer::OnYourMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void OnYourMapServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&OnYourMapServiceLayer::configureOnYourMap);
}

bool OnYourMapServiceLayer::configureOnYourMap(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    if (!projection)
        projection = Convertion::getProjection("EPSG:3857", true);
    return true;
}

double OnYourMapServiceLayer::resolutionAt(int32_t lod) const
{
    return kLevelZeroResolution / std::ldexp(1.0, std::clamp(lod, 0, kTopLevel));
}

void OnYourMapServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const int32_t l = std::clamp(lod, 0, kTopLevel);
    const double r = resolutionAt(l);
    tile.y = fixedGridIndex((y + kHalfWidth) * (1 / r) * 0.00390625);
    tile.x = fixedGridIndex((x + kHalfWidth) * (1 / r) * 0.00390625);
    tile.lod = l;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void OnYourMapServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const double a = resolutionAt(tile.lod) * 256.0;
    min[0] = tile.x * a - kHalfWidth;
    min[1] = tile.y * a - kHalfWidth;
    max[0] = min[0] + a;
    max[1] = min[1] + a;
}

void OnYourMapServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    fixedGridNorthUpWindow(uvMin, uvMax);
}

void OnYourMapServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile);
    const int32_t n = tile.lod;
    // Indices count from the grid's centre; the powers are single precision, truncated.
    const auto power = [](int32_t e) { return static_cast<int64_t>(std::pow(2.0f, static_cast<float>(e))); };
    const int64_t half = power(n - 1), whole = power(n);
    OpenStreetMap::replaceAll(address, "%l", std::to_string(kTopLevel - n));
    OpenStreetMap::replaceAll(address, "%x", std::to_string(static_cast<int64_t>(tile.x) - half));
    OpenStreetMap::replaceAll(address, "%y", std::to_string(static_cast<int64_t>(tile.y) + half - whole));
}

} // namespace OnYourMap

// -------------------------------------------------------------- GigaPano

namespace GigaPano {

namespace {

constexpr const char* kGigaPanoOwner = "GigaPanoServiceLayer";

double gigaPanoNumber(const Json::Value& config, const char* key)
{
    const Json::Value* v = Tarv::findMember(config, key);
    return v && v->isNumeric() ? v->asDouble() : 0.0;
}

} // namespace

GigaPanoServiceLayer::GigaPanoServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void GigaPanoServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&GigaPanoServiceLayer::configureGigaPano);
}

bool GigaPanoServiceLayer::configureGigaPano(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    // Image pixels: the service has no map projection.
    projection = nullptr;
    std::string url;
    if (!json_String(result, params, kGigaPanoOwner, "configure", "url", url))
        return false;
    const Json::Value* config = Tarv::findMember(params, "image-config");
    if (!config || !config->isObject())
        return false;
    imageWidth = gigaPanoNumber(*config, "width");
    imageHeight = gigaPanoNumber(*config, "height");
    overlapX = gigaPanoNumber(*config, "overlap-x");
    overlapY = gigaPanoNumber(*config, "overlap-y");
    textureWidth = gigaPanoNumber(*config, "texture-width");
    textureHeight = gigaPanoNumber(*config, "texture-height");
    densities.clear();
    if (const Json::Value* list = Tarv::findMember(*config, "density"); list && list->isArray())
        for (const Json::Value& d : *list)
            densities.push_back(d.isNumeric() ? d.asDouble() : 0.0);
    // A pyramid deeper than 30 levels would shift spans past 64 bits.
    if (densities.size() > 31)
        densities.resize(31);
    maxLevel = static_cast<int32_t>(densities.size()) - 1;
    serverUrls[0].push_back(url);
    markCompositeDirty();
    return true;
}

double GigaPanoServiceLayer::spanX(int32_t lod) const
{
    const int32_t s = std::clamp(maxLevel - lod, 0, 31);
    return static_cast<double>(static_cast<int64_t>(fixedGridIndex(textureWidth)) << s);
}

double GigaPanoServiceLayer::spanY(int32_t lod) const
{
    const int32_t s = std::clamp(maxLevel - lod, 0, 31);
    return static_cast<double>(static_cast<int64_t>(fixedGridIndex(textureHeight)) << s);
}

double GigaPanoServiceLayer::resolutionAt(int32_t lod) const
{
    if (densities.empty())
        return 0.0;
    return densities[static_cast<size_t>(std::clamp(lod, 0, maxLevel))];
}

void GigaPanoServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const double stepX = spanX(lod) - overlapX, stepY = spanY(lod) - overlapY;
    tile.x = stepX != 0 ? fixedGridIndex(x / stepX) : 0;
    tile.y = stepY != 0 ? fixedGridIndex((imageHeight - y) / stepY) : 0;
    tile.lod = lod;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void GigaPanoServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const double sx = spanX(tile.lod), sy = spanY(tile.lod);
    min[0] = tile.x * sx - tile.x * overlapX;
    const double top = tile.y * sy - tile.y * overlapY;
    max[0] = min[0] + sx;
    max[1] = imageHeight - top;
    min[1] = imageHeight - (top + sy);
}

void GigaPanoServiceLayer::textureWindow(const double min[2], const double max[2], double uvMin[2],
                                         double uvMax[2]) const
{
    const double clippedX = std::min(max[0], imageWidth), clippedY = std::min(max[1], imageHeight);
    const double w = max[0] - min[0], h = max[1] - min[1];
    uvMin[0] = 0;
    uvMin[1] = h != 0 ? (clippedY - min[1]) / h : 1;
    uvMax[0] = w != 0 ? (clippedX - min[0]) / w : 1;
    uvMax[1] = 0;
}

void GigaPanoServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    const double sx = spanX(lod), sy = spanY(lod);
    column = sx != 0 ? fixedGridIndex(imageWidth / sx) : 0;
    row = sy != 0 ? fixedGridIndex(imageHeight / sy) : 0;
}

void GigaPanoServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile) + std::to_string(tile.lod) + "/tile_" + std::to_string(tile.x) + "_" +
              std::to_string(tile.y) + ".jpg";
}

} // namespace GigaPano
