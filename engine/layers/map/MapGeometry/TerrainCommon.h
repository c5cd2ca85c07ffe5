#pragma once

// What the terrain's source files share: Web Mercator constants, grid walks,
// matrix helpers, loads through the resource manager and the records of the
// imagery selection.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Map/RayTests.h"
#include "Map2D/ImageTileStyle.h"
#include "Compositing/Composite.h"
#include "Compositing/TileSelection.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Shaders/Map2DShader.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "Resource/Manager.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/IMap2DTileService.h"
#include "context/IContext.h"
#include "MapGeometry/MapGeometryLayer.h"

namespace MapGeometry {

namespace TerrainDetail {

constexpr double kTerrainHalfWorld = 20037508.342789244;
constexpr double kTerrainWorld = 40075016.68557849;

using ServiceFlags = Map2D::IMap2DTileService;

// The grid points of a tile, column by column (index, x, y in Web Mercator).
template <typename Fn>
bool forEachTerrainGridPoint(const double rect[4], int32_t n, Fn&& point)
{
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t b = 0; b <= n; ++b)
            if (!point(size_t(b + j * (n + 1)), rect[0] + (rect[2] - rect[0]) * j / n,
                       rect[1] + (rect[3] - rect[1]) * b / n))
                return false;
    return true;
}

// The skirt's top points in the order its indices expect: the west and east
// edges, then the south and north edges.
template <typename Fn>
bool forEachTerrainSkirtPoint(const double rect[4], int32_t n, Fn&& point)
{
    for (int side = 0; side < 2; ++side)
        for (int32_t r = 0; r <= n; ++r)
            if (!point(rect[side ? 2 : 0], rect[1] + (rect[3] - rect[1]) * r / n))
                return false;
    for (int side = 0; side < 2; ++side)
        for (int32_t c = 0; c <= n; ++c)
            if (!point(rect[0] + (rect[2] - rect[0]) * c / n, rect[side ? 3 : 1]))
                return false;
    return true;
}

inline bool isWebMercatorName(const std::string& n)
{
    return n == "EPSG:3857" || n == "EPSG:900913" || n == "EPSG:102100" || n == "EPSG:102113";
}

inline bool isWebMercatorService(const Map2D::IMap2DTileService& s)
{
    return !s.projection || isWebMercatorName(s.projection->name);
}

inline bool invertTerrainMatrix(const double m[16], double out[16])
{
    Tarv::vmath::Mat44<double> a, b;
    std::copy(m, m + 16, a.m);
    if (!a.getInverse(b))
        return false;
    std::copy(b.m, b.m + 16, out);
    return true;
}

inline void transformTerrainPoint(const double m[16], const double in[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r];
}

// A Web Mercator rectangle in another projection: the box of its four
// corners; false when a corner does not convert.
inline bool mercatorBoxTo(Tarv::IProjection* to, double rect[4])
{
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    if (!mercator || !to)
        return false;
    double out[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int corner = 0; corner < 4; ++corner) {
        double p[3] = {rect[(corner & 1) ? 2 : 0], rect[(corner & 2) ? 3 : 1], 0};
        if (!mercator->transform(to, p, true, 1, -1) || !std::isfinite(p[0]) || !std::isfinite(p[1]))
            return false;
        out[0] = std::min(out[0], p[0]);
        out[1] = std::min(out[1], p[1]);
        out[2] = std::max(out[2], p[0]);
        out[3] = std::max(out[3], p[1]);
    }
    std::copy(out, out + 4, rect);
    return true;
}

inline Render::IContext* terrainContext()
{
    return Render::IContext::current();
}

// A reload asks the server again, past every cache.
inline std::shared_ptr<Resource::Handler> loadTerrainData(const std::shared_ptr<Resource::Handler>& handler,
                                                   Map2D::IMap2DTileService& service,
                                                   const Map2D::TileRequest& request, int32_t contextId,
                                                   bool reload = false)
{
    Resource::Request address;
    service.getTileRequest(request, address);
    if (address.url.empty())
        return nullptr;
    address.flags |= Resource::Request::NoShare;
    if (reload) {
        address.flags |= Resource::Request::BypassCache;
        address.options.allowHttpCache = false;
    }
    auto& manager = Resource::Manager::instance();
    if (!manager)
        return nullptr;
    return manager->loadWithHandler(handler, contextId, address);
}

inline void cancelTerrainData(const std::shared_ptr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (auto& manager = Resource::Manager::instance())
        manager->cancel(handler);
}

} // namespace TerrainDetail

// The camera as the imagery refinement sees it.
struct MapGeometryLayer::ImageryView {
    const Foundation::Camera* camera = nullptr;
    double cameraMercator[3] = {0, 0, 0};
    double groundHeight = 0;
    double distanceFactor = 0.0004;
    int32_t firstLod = 0, lastLod = 0;
};

// The imagery tiles of one imagery key, per draped service.
struct MapGeometryLayer::RasterNode {
    uint32_t lastUsed = 0;  // the selection that last used the node
    std::vector<RasterRef> rasters;
};

} // namespace MapGeometry
