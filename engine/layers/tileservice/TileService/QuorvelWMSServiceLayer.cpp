#include "TileService/QuorvelWMSServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/JsonReaders.h"
#include "TileService/OpenStreetMapServiceLayer.h"
#include "Utils/ToString.h"

namespace QuorvelWMS {

namespace {

constexpr const char* kQuorvelOwner = "QuorvelWMSServiceLayer";
constexpr double kQuorvelLevelZero = 156543.03392804062;

int32_t quorvelIndex(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

bool quorvelTransform(Tarv::IProjection* from, Tarv::IProjection* to, double p[3])
{
    if (!from || !to || from == to)
        return true;
    return from->transform(to, p, true, 1, -1);
}

} // namespace

QuorvelWMSServiceLayer::QuorvelWMSServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void QuorvelWMSServiceLayer::registerCommands()
{
    mercatorProjection = Convertion::getProjection("EPSG:3857", true);
    ownCommands["configure"] = static_cast<Handler>(&QuorvelWMSServiceLayer::configureQuorvel);
    lodMax = 18;
    lodMin = 0;
    keepAspect = false;
    tileSize = 256.0;
}

bool QuorvelWMSServiceLayer::configureQuorvel(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    if (!projection)
        projection = Convertion::getProjection("EPSG:3857", true);
    const char* cmd = "configure";
    json_Int_Opt(result, params, kQuorvelOwner, cmd, "max-lod", lodMax);
    json_Int_Opt(result, params, kQuorvelOwner, cmd, "min-lod", lodMin);
    json_Bool_Opt(result, params, kQuorvelOwner, cmd, "keep-aspect", keepAspect);
    json_Real_Opt(result, params, kQuorvelOwner, cmd, "texture-size", tileSize);
    // Level shifts beyond 30 overflow; a tile edge below one pixel divides by zero.
    lodMax = std::clamp(lodMax, 0, 30);
    lodMin = std::clamp(lodMin, 0, lodMax);
    if (!(tileSize >= 1) || !std::isfinite(tileSize))
        tileSize = 256.0;
    // The grid is always in mercator metres, even for a geographic service projection.
    setFlag(MetricResolution, false);
    return true;
}

double QuorvelWMSServiceLayer::resolutionAt(int32_t lod) const
{
    const int32_t l = std::min(std::max(lod, lodMin), lodMax);
    return kQuorvelLevelZero / std::ldexp(1.0, l);
}

void QuorvelWMSServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    using Map2D::Mercator::kClampLimit;
    using Map2D::Mercator::kHalfWidth;
    const int32_t l = std::min(std::max(lod, lodMin), lodMax);
    const double r = resolutionAt(l);
    double p[3] = {x, y, 0};
    if (projection && mercatorProjection && projection != mercatorProjection) {
        if (projection->geographic) {
            p[0] = std::clamp(p[0], -180.0, 180.0);
            p[1] = std::clamp(p[1], -Map2D::Mercator::kLatitudeLimit, Map2D::Mercator::kLatitudeLimit);
        }
        quorvelTransform(projection, mercatorProjection, p);
    }
    tile.x = quorvelIndex((std::clamp(p[0], -kClampLimit, kClampLimit) + kHalfWidth) * (1 / r) / tileSize);
    tile.y = quorvelIndex((std::clamp(p[1], -kClampLimit, kClampLimit) + kHalfWidth) * (1 / r) / tileSize);
    tile.lod = l;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void QuorvelWMSServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    using Map2D::Mercator::kHalfWidth;
    const double s = resolutionAt(tile.lod) * tileSize;
    double lo[3] = {tile.x * s - kHalfWidth, tile.y * s - kHalfWidth, 0};
    double hi[3] = {lo[0] + s, lo[1] + s, 0};
    if (projection && mercatorProjection && projection != mercatorProjection) {
        quorvelTransform(mercatorProjection, projection, lo);
        quorvelTransform(mercatorProjection, projection, hi);
    }
    min[0] = lo[0];
    min[1] = lo[1];
    max[0] = hi[0];
    max[1] = hi[1];
}

void QuorvelWMSServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

// As "%.24g" in the "C" locale, also in a host that runs with a decimal
// comma.
std::string QuorvelWMSServiceLayer::coordinateText(double v)
{
    return Tarv::Utils::toString(v);
}

void QuorvelWMSServiceLayer::fillPlaceholders(const Map2D::TileRequest& tile, std::string& text) const
{
    using OpenStreetMap::replaceAll;
    const double* b = tile.box;
    double lo[3] = {b[0], b[1], 0}, hi[3] = {b[2], b[3], 0};
    if (projection && projection->name != "NONE") {
        projection->toGlobal(lo, true, 1);
        projection->toGlobal(hi, true, 1);
    }
    double mlo[3] = {b[0], b[1], 0}, mhi[3] = {b[2], b[3], 0};
    if (projection && mercatorProjection && projection != mercatorProjection) {
        quorvelTransform(projection, mercatorProjection, mlo);
        quorvelTransform(projection, mercatorProjection, mhi);
    }
    replaceAll(text, "%LON1", coordinateText(lo[0]));
    replaceAll(text, "%LAT1", coordinateText(lo[1]));
    replaceAll(text, "%LON2", coordinateText(hi[0]));
    replaceAll(text, "%LAT2", coordinateText(hi[1]));
    replaceAll(text, "%MERCXMIN", coordinateText(mlo[0]));
    replaceAll(text, "%MERCYMIN", coordinateText(mlo[1]));
    replaceAll(text, "%MERCXMAX", coordinateText(mhi[0]));
    replaceAll(text, "%MERCYMAX", coordinateText(mhi[1]));
    replaceAll(text, "%XMIN", coordinateText(b[0]));
    replaceAll(text, "%YMIN", coordinateText(b[1]));
    replaceAll(text, "%XMAX", coordinateText(b[2]));
    replaceAll(text, "%YMAX", coordinateText(b[3]));
    const int32_t width = quorvelIndex(tileSize);
    int32_t height = width;
    if (keepAspect) {
        const double w = b[2] - b[0];
        // A box without width has no aspect; the image stays square.
        if (w != 0 && std::isfinite(w))
            height = quorvelIndex(tileSize * (b[3] - b[1]) / w);
    }
    replaceAll(text, "%WIDTH", std::to_string(width));
    replaceAll(text, "%HEIGHT", std::to_string(height));
}

void QuorvelWMSServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address = serverUrlFor(tile);
    fillPlaceholders(tile, address);
}

void QuorvelWMSServiceLayer::getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const
{
    IMap2DTileService::getTileRequest(tile, request);
    if (!request.options.body.empty())
        fillPlaceholders(tile, request.options.body);
}

} // namespace QuorvelWMS
