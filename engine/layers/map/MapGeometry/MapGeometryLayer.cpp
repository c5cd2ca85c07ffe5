#include "MapGeometry/MapGeometryLayer.h"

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

namespace MapGeometry {

namespace {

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

bool isWebMercatorName(const std::string& n)
{
    return n == "EPSG:3857" || n == "EPSG:900913" || n == "EPSG:102100" || n == "EPSG:102113";
}

bool isWebMercatorService(const Map2D::IMap2DTileService& s)
{
    return !s.projection || isWebMercatorName(s.projection->name);
}

bool invertTerrainMatrix(const double m[16], double out[16])
{
    Tarv::vmath::Mat44<double> a, b;
    std::copy(m, m + 16, a.m);
    if (!a.getInverse(b))
        return false;
    std::copy(b.m, b.m + 16, out);
    return true;
}

void transformTerrainPoint(const double m[16], const double in[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r];
}

// A Web Mercator rectangle in another projection: the box of its four
// corners; false when a corner does not convert.
bool mercatorBoxTo(Tarv::IProjection* to, double rect[4])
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

Render::IContext* terrainContext()
{
    return Render::IContext::current();
}

// A reload asks the server again, past every cache.
std::shared_ptr<Resource::Handler> loadTerrainData(const std::shared_ptr<Resource::Handler>& handler,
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

void cancelTerrainData(const std::shared_ptr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (auto& manager = Resource::Manager::instance())
        manager->cancel(handler);
}

} // namespace

void keyRectangle(const TileKey& key, double rect[4])
{
    const double size = kTerrainWorld / std::ldexp(1.0, key.lod);
    rect[0] = key.x * size - kTerrainHalfWorld;
    rect[2] = (key.x + 1) * size - kTerrainHalfWorld;
    rect[3] = kTerrainHalfWorld - key.y * size;
    rect[1] = kTerrainHalfWorld - (key.y + 1) * size;
}

void appendSkirtIndices(int32_t columns, int32_t rows, std::vector<uint16_t>& indices)
{
    const int32_t grid = (columns + 1) * (rows + 1);
    auto G = [rows](int32_t c, int32_t r) { return uint16_t(c * (rows + 1) + r); };
    const int32_t left = grid, right = left + rows + 1, bottom = right + rows + 1, top = bottom + columns + 1;
    auto s = [](int32_t edge, int32_t k) { return uint16_t(edge + k); };
    for (int32_t j = 0; j < rows; ++j)
        indices.insert(indices.end(), {G(0, j + 1), s(left, j + 1), s(left, j), s(left, j), G(0, j), G(0, j + 1)});
    for (int32_t j = 0; j < rows; ++j)
        indices.insert(indices.end(), {G(columns, j + 1), s(right, j), s(right, j + 1), s(right, j),
                                       G(columns, j + 1), G(columns, j)});
    for (int32_t i = 0; i < columns; ++i)
        indices.insert(indices.end(),
                       {G(i + 1, 0), s(bottom, i), s(bottom, i + 1), s(bottom, i), G(i + 1, 0), G(i, 0)});
    for (int32_t i = 0; i < columns; ++i)
        indices.insert(indices.end(),
                       {G(i + 1, rows), s(top, i + 1), s(top, i), s(top, i), G(i, rows), G(i + 1, rows)});
}

void mercatorToEcef(double x, double y, double h, double out[3])
{
    x = std::clamp(x, -kTerrainHalfWorld, kTerrainHalfWorld);
    y = std::clamp(y, -kTerrainHalfWorld, kTerrainHalfWorld);
    const double g[3] = {x * 8.983152841195214e-6,
                         (2 * std::atan(std::exp(y * 8.983152841195214e-6 * M_PI / 180)) - M_PI / 2) * 180 / M_PI, h};
    Foundation::Geodesy::geodeticToEcef(g, out);
}

int32_t subdivisionsFor(int32_t lod, double finestElevation, int32_t minSubdivide, int32_t maxSubdivide)
{
    int32_t columns = lod <= 0 ? 48 : lod == 1 ? 36 : lod == 2 ? 28 : 16;
    int32_t rows = columns;
    if (finestElevation > 0) {
        double cell = kTerrainWorld / std::ldexp(1.0, lod) /
                      static_cast<int32_t>(std::sqrt(double(columns * columns + rows * rows)));
        while (finestElevation > cell && columns > 1) {
            columns /= 2;
            rows /= 2;
            cell *= 2;
        }
    }
    return std::clamp(rows, std::max(1, minSubdivide), std::max(1, maxSubdivide));
}

// ------------------------------------------------------------ height maps

HeightMapData::HeightMapData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
    : Resource::Handler(100), request(r)
{
    priority = r.priority;
    double uv[4];
    service.tileGeometry(request, box, uv, matrix);
    std::copy(uv, uv + 4, window);
    if (!invertTerrainMatrix(matrix, inverse))
        std::fill(inverse, inverse + 16, 0.0);
}

int32_t HeightMapData::process(Resource::Job& job)
{
    Utils::MemoryStream& stream = job.data;
    if (stream.size() == 0)
        return NextSource;
    Tarv::Bitmap decoded;
    if (!decoded.decodeFromBuffer(stream) || decoded.width <= 0 || decoded.height <= 0)
        return NextSource;
    const size_t n = size_t(decoded.width) * size_t(decoded.height);
    if (decoded.format == Tarv::Float64) {
        if (decoded.pixels.size() < n * 8)
            return NextSource;
        std::vector<uint8_t> out(n * 4);
        for (size_t i = 0; i < n; ++i) {
            double d;
            std::memcpy(&d, decoded.pixels.data() + 8 * i, 8);
            const float f = static_cast<float>(d);
            std::memcpy(out.data() + 4 * i, &f, 4);
        }
        decoded.pixels.swap(out);
    } else if (decoded.format == Tarv::Gray8) {
        if (decoded.pixels.size() < n)
            return NextSource;
        std::vector<uint8_t> out(n * 4);
        for (size_t i = 0; i < n; ++i) {
            const float f = decoded.pixels[i] * 0.003921569f;
            std::memcpy(out.data() + 4 * i, &f, 4);
        }
        decoded.pixels.swap(out);
    } else if (decoded.format != Tarv::Float32 || decoded.pixels.size() < n * 4) {
        return NextSource;
    }
    decoded.format = Tarv::Float32;
    decoded.channels = 1;
    decoded.bitsPerPixel = 32;
    bitmap = std::move(decoded);
    return Done;
}

bool HeightMapData::activate()
{
    return bitmap.width > 0 && bitmap.height > 0;
}

int64_t HeightMapData::memoryBytes()
{
    return static_cast<int64_t>(sizeof(*this) + bitmap.pixels.capacity());
}

// ------------------------------------------------------------ raster tiles

RasterTileData::RasterTileData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
    : Resource::Handler(100), request(r), retriesLeft(service.retryCount), filtering_(service.useFiltering != 0),
      discardMask_(service.hasFlag(Map2D::IMap2DTileService::DiscardMask)),
      premultiplied_(service.hasFlag(Map2D::IMap2DTileService::HavePremultiplyAlpha))
{
    priority = r.priority;
    double matrix[16];
    double uv[4];
    service.tileGeometry(request, box, uv, matrix);
    std::copy(uv, uv + 4, window);
    webMercator = isWebMercatorService(service);
    projection = service.projection;
    if (!invertTerrainMatrix(matrix, inverse))
        std::fill(inverse, inverse + 16, 0.0);
    style.uvClip[0] = static_cast<float>(std::min(window[0], window[2]));
    style.uvClip[1] = static_cast<float>(std::max(window[0], window[2]));
    style.uvClip[2] = static_cast<float>(std::min(window[1], window[3]));
    style.uvClip[3] = static_cast<float>(std::max(window[1], window[3]));
    if (Render::IContext* context = terrainContext())
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            anySize_ = (device->getCaps() & Tarv::RenderCore::DeviceCaps::NonPowerOfTwo) != 0;
}

int32_t RasterTileData::process(Resource::Job& job)
{
    Utils::MemoryStream& stream = job.data;
    if (stream.size() == 0)
        return NextSource;
    // Images one after another: 8-bit masks (the first is the tile's mask, a
    // later one the limits of annotations), any other the tile image.
    Tarv::Bitmap decoded;
    bool maskSeen = false;
    while (stream.tell() >= 0 && static_cast<uint64_t>(stream.tell()) + 1 < stream.size()) {
        Tarv::Bitmap next;
        const int64_t before = stream.tell();
        if (!next.decodeFromBuffer(stream) || next.width <= 0 || next.height <= 0)
            break;
        if (next.format == Tarv::Alpha8) {
            (maskSeen ? annotationMask_ : mask_) = std::move(next);
            maskSeen = true;
        } else {
            decoded = std::move(next);
        }
        if (stream.tell() <= before)
            break;  // the reader took the rest
    }
    if (decoded.width <= 0 || decoded.height <= 0)
        return NextSource;
    const size_t maskBytes = size_t(mask_.width) * size_t(mask_.height);
    if (mask_.width > 0 && mask_.pixels.size() < maskBytes)
        mask_.clear(false);  // a mask short of its pixels is no mask
    if (!decoded.isPowerOfTwo() && !anySize_ && !decoded.convertToPowerOfTwo())
        return NextSource;
    if (mask_.width > 0 && !mask_.isPowerOfTwo() && !anySize_ && !mask_.convertToPowerOfTwo())
        mask_.clear(false);
    hasAlpha = Map2D::imageHasAlpha(decoded.format);
    if (premultiplied_ && decoded.format == Tarv::RGBA8)
        premultiplied_ = decoded.hasValidPremultipliedAlpha();
    // Draped imagery is always blended over what lies below it.
    blend = Map2D::imageTileBlend(decoded.format, premultiplied_, true);
    imageWidth = decoded.width;
    imageHeight = decoded.height;
    image_ = std::move(decoded);
    return Done;
}

bool RasterTileData::activate()
{
    Render::IContext* context = terrainContext();
    if (!context || image_.width <= 0)
        return false;
    Tarv::RenderCore::IDevice* device = context->getDevice();
    for (uint32_t* id : {&texture, &maskTexture})
        if (*id && device) {
            device->destroyTexture(*id);
            *id = 0;
        }
    texture = context->createTexture2D(image_.format, image_.bitsPerPixel, image_.width, image_.height,
                                       image_.pixels.data(), filtering_ ? 12 : 8, 0);
    if (texture && mask_.width > 0)
        maskTexture = context->createTexture2D(Tarv::Alpha8, 8, mask_.width, mask_.height, mask_.pixels.data(),
                                               filtering_ ? 12 : 8, 0);
    image_.clear(true);
    if (discardMask_) {
        mask_.clear(true);
        annotationMask_.clear(true);
    }
    return texture != 0;
}

Map2D::TileFrame RasterTileData::frame() const
{
    return Map2D::TileFrame::fromArrays(box, window);
}

bool RasterTileData::reuploadMask()
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || !texture || mask_.width <= 0 ||
        mask_.pixels.size() < size_t(mask_.width) * size_t(mask_.height))
        return false;
    if (maskTexture)
        device->destroyTexture(maskTexture);
    maskTexture = context->createTexture2D(Tarv::Alpha8, 8, mask_.width, mask_.height, mask_.pixels.data(),
                                           filtering_ ? 12 : 8, 0);
    return maskTexture != 0;
}

bool RasterTileData::deactivate()
{
    Render::IContext* context = terrainContext();
    if (Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr)
        for (uint32_t id : {texture, maskTexture})
            if (id)
                device->destroyTexture(id);
    texture = maskTexture = 0;
    return true;
}

bool RasterTileData::retrySameSource(Resource::Job&)
{
    return retriesLeft-- >= 1;
}

int64_t RasterTileData::memoryBytes()
{
    return static_cast<int64_t>(image_.pixels.capacity() + mask_.pixels.capacity() +
                                annotationMask_.pixels.capacity() + 760);
}

uint64_t rasterSortKey(int32_t drawOrder, const Map2D::TileRequest& request)
{
    const uint32_t band = static_cast<uint32_t>(28 * (drawOrder + 1) - request.lod);
    return (uint64_t(band) << 32) | (uint64_t(uint32_t(request.x) % 65536u) << 16) | uint64_t(uint32_t(request.y) % 65536u);
}

// ------------------------------------------------------------ geometry tile

HeightMap::~HeightMap()
{
    cancelTerrainData(data);
}

RasterTile::~RasterTile()
{
    cancelTerrainData(pending);
    cancelTerrainData(data);
}

GeometryTile::~GeometryTile()
{
    releaseBuffers();
}

void GeometryTile::releaseBuffers()
{
    Render::IContext* context = terrainContext();
    if (Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr) {
        for (uint32_t b : {vertexBuffer, indexBuffer, positionBuffer, normalBuffer})
            if (b)
                device->destroyBuffer(b);
        for (uint32_t b : batchBuffers)
            device->destroyBuffer(b);
    }
    vertexBuffer = indexBuffer = positionBuffer = normalBuffer = 0;
    batchBuffers.clear();
    mesh.batches.clear();
    bareBatches.clear();
    batchesFor.clear();
}

uint32_t GeometryTile::positions()
{
    if (positionBuffer)
        return positionBuffer;
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || world.empty())
        return 0;
    const double origin[3] = {mesh.modelMatrix[12], mesh.modelMatrix[13], mesh.modelMatrix[14]};
    std::vector<float> xyz;
    xyz.reserve(world.size());
    for (size_t i = 0; i < world.size(); ++i)
        xyz.push_back(static_cast<float>(world[i] - origin[i % 3]));
    positionBuffer = device->createVertexBuffer(static_cast<int32_t>(xyz.size() * 4), xyz.data(), false);
    return positionBuffer;
}

namespace {

// The normals of a tile's grid points from the slope of their heights over
// the Web Mercator grid: differences to the neighbouring points (one-sided at
// the tile's edges), in the local east, north, up frame.
void terrainGridNormals(GeometryTile& tile)
{
    const int32_t n = tile.columns, m = tile.rows, stride = m + 1;
    tile.normals.assign(size_t(n + 1) * size_t(stride) * 3, 0.0f);
    if (n <= 0 || m <= 0 || tile.heights.size() < size_t(n + 1) * size_t(stride))
        return;
    const double dx = (tile.rect[2] - tile.rect[0]) / n, dy = (tile.rect[3] - tile.rect[1]) / m;
    auto height = [&](int32_t j, int32_t b) { return tile.heights[size_t(b + j * stride)]; };
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t b = 0; b <= m; ++b) {
            const int32_t j0 = std::max(j - 1, 0), j1 = std::min(j + 1, n);
            const int32_t b0 = std::max(b - 1, 0), b1 = std::min(b + 1, m);
            const double gx = (height(j1, b) - height(j0, b)) / ((j1 - j0) * dx);
            const double gy = (height(j, b1) - height(j, b0)) / ((b1 - b0) * dy);
            double v[3] = {-gx, -gy, 1};
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]))
                v[0] = v[1] = 0;
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + 1);
            float* out = &tile.normals[3 * size_t(b + j * stride)];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<float>(v[c] / length);
        }
}

} // namespace

void clipTriangleToRect(const TileCorner& a, const TileCorner& b, const TileCorner& c, const double rect[4],
                        std::vector<TileCorner>& out)
{
    const double lo[2] = {rect[0], rect[1]}, hi[2] = {rect[2], rect[3]};
    if (std::max({a.u, b.u, c.u}) < lo[0] || std::min({a.u, b.u, c.u}) > hi[0] ||
        std::max({a.v, b.v, c.v}) < lo[1] || std::min({a.v, b.v, c.v}) > hi[1])
        return;
    std::vector<TileCorner> poly{a, b, c}, next;
    auto coordinate = [](const TileCorner& p, int axis) { return axis ? p.v : p.u; };
    // The crossing of an edge with a line, always interpolated from the same
    // end (the smaller in u, then v), so neighbouring rectangles agree on it.
    auto crossing = [&](TileCorner p, TileCorner q, int axis, double at) {
        if (q.u < p.u || (q.u == p.u && q.v < p.v))
            std::swap(p, q);
        const double t = (at - coordinate(p, axis)) / (coordinate(q, axis) - coordinate(p, axis));
        TileCorner r{p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t, p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t,
                     p.z + (q.z - p.z) * t};
        (axis ? r.v : r.u) = at;
        return r;
    };
    for (int side = 0; side < 4 && poly.size() >= 3; ++side) {
        const int axis = side & 1;
        const bool low = side < 2;
        const double at = low ? lo[axis] : hi[axis];
        auto inside = [&](const TileCorner& p) { return low ? coordinate(p, axis) >= at : coordinate(p, axis) <= at; };
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const TileCorner& p = poly[i];
            const TileCorner& q = poly[(i + 1) % poly.size()];
            const bool pin = inside(p), qin = inside(q);
            if (pin)
                next.push_back(p);
            if (pin != qin)
                next.push_back(crossing(p, q, axis, at));
        }
        poly.swap(next);
    }
    for (size_t i = 1; i + 1 < poly.size(); ++i)
        out.insert(out.end(), {poly[0], poly[i], poly[i + 1]});
}

double GeometryTile::heightAt(double x, double y) const
{
    if (heights.empty() || columns <= 0 || rows <= 0)
        return 0;
    const double u = std::clamp((x - rect[0]) / (rect[2] - rect[0]), 0.0, 1.0) * columns;
    const double v = std::clamp((y - rect[1]) / (rect[3] - rect[1]), 0.0, 1.0) * rows;
    const int32_t j = std::min(static_cast<int32_t>(u), columns - 1);
    const int32_t b = std::min(static_cast<int32_t>(v), rows - 1);
    const double fu = u - j, fv = v - b;
    const int32_t stride = rows + 1;
    const double c = heights[size_t(b + j * stride)], d = heights[size_t(b + 1 + j * stride)],
                 e = heights[size_t(b + 1 + (j + 1) * stride)], f = heights[size_t(b + (j + 1) * stride)];
    // The cell's two triangles meet on the diagonal from C to E, as the mesh has them.
    if (fu > fv)
        return c * (1 - fu) + f * (fu - fv) + e * fv;
    return c * (1 - fv) + d * (fv - fu) + e * fu;
}

// ------------------------------------------------------------ the layer

MapGeometryLayer::MapGeometryLayer(int32_t contextId) : contextId_(contextId) {}

MapGeometryLayer::~MapGeometryLayer()
{
    detachComposite();
    release();
}

void MapGeometryLayer::attachComposite(Compositing::Composite* composite)
{
    detachComposite();
    tileComposite_ = composite;
    // The composite selects before this layer's first update: the boxes it
    // culls with are in its projection from the start. (A later change of
    // projection goes through update, which drops the tiles made before.)
    if (composite && composite->projection && !composite_)
        useProjection(composite->projection);
    registerTileConsumer();
}

void MapGeometryLayer::detachComposite()
{
    if (tileComposite_)
        tileComposite_->unregisterTileConsumer(&tileCache);
    tileComposite_ = nullptr;
}

// The terrain serves every level from minLod to maxLod, stands in with any
// coarser tile down to minLod and never with finer ones.
void MapGeometryLayer::registerTileConsumer()
{
    if (!tileComposite_)
        return;
    tileComposite_->unregisterTileConsumer(&tileCache);
    tileComposite_->registerTileConsumer(minLod, maxLod, maxLod - minLod, 0, patchBelowMinLod, &tileCache);
    registeredLevels_[0] = minLod;
    registeredLevels_[1] = maxLod;
    registeredPatch_ = patchBelowMinLod;
}

void MapGeometryLayer::syncTileItem(const TileKey& key, const TilePtr& tile)
{
    tile->readiness->setState(tile->shown()                         ? Resource::Handler::Active
                              : tile->state == GeometryTile::Failed ? Resource::Handler::Failed
                                                                    : Resource::Handler::Queued);
    const Utils::TileKeyCache::ItemPtr item = tileCache.find(key);
    if (item && item->handler == tile->readiness)
        return;
    auto fresh = std::make_shared<Map::Tile::CacheableItem>();
    fresh->setHandler(tile->readiness, contextId_);
    tileCache.insert(key, std::move(fresh));
}

bool MapGeometryLayer::isElevation(const Map2D::IMap2DTileService& s)
{
    return s.hasFlag(ServiceFlags::IsHeightmap) && !s.hasFlag(ServiceFlags::HaveGeometry);
}

bool MapGeometryLayer::accepts(const Map2D::IMap2DTileService& s)
{
    return !s.hasFlag(ServiceFlags::HaveGeometry) &&
           (s.hasFlag(ServiceFlags::IsHeightmap) || s.hasFlag(ServiceFlags::SnapToGround));
}

void MapGeometryLayer::release()
{
    std::vector<TilePtr> drawn;
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        drawn.swap(drawn_);
    }
    drawn.clear();
    cache_.clear();
    tileCache.clear();
    heightMaps_.clear();
    rasters_.clear();
    selected_.clear();
    requestedKeys_.clear();
    imageryKeys_.clear();
    rasterNodes_.clear();
}

void MapGeometryLayer::clear()
{
    release();
}

bool MapGeometryLayer::configureSub(const Json::Value& params, Json::Value& result)
{
    const char* owner = "MapGeometryLayer";
    const char* cmd = "configureSub";
    std::string texture;
    json_String_Opt(result, params, owner, cmd, "default-texture", texture);
    if (!texture.empty()) {
        // Repeated, mipmapped and not shared: it tiles the whole terrain.
        constexpr int32_t kDefaultTextureOptions =
            Render::TextureOption::Repeat | Render::TextureOption::Unique | Render::TextureOption::Mipmaps;
        defaultTexture =
            std::make_shared<Render::TextureResource>(contextId_, texture, renderContextTag, kDefaultTextureOptions);
        if (defaultTexture->data)
            defaultTexture->data->priority = std::numeric_limits<float>::max();
    }
    json_Bool_Opt(result, params, owner, cmd, "sort-tiles", sortTiles);
    const int32_t lodBefore = minLod, maxBefore = maxSubdivide, minBefore = minSubdivide;
    const bool patchBefore = patchBelowMinLod;
    json_Int_Opt(result, params, owner, cmd, "min-lod", minLod);
    minLod = std::clamp(minLod, 0, 28);
    json_Bool_Opt(result, params, owner, cmd, "patch-below-min-lod", patchBelowMinLod);
    json_Int_Opt(result, params, owner, cmd, "max-subdivide", maxSubdivide);
    json_Int_Opt(result, params, owner, cmd, "min-subdivide", minSubdivide);
    maxSubdivide = std::clamp(maxSubdivide, 1, 253);
    minSubdivide = std::clamp(minSubdivide, 1, 253);
    bool compress = vertexFormat == 1;
    json_Bool_Opt(result, params, owner, cmd, "compress-texcoord", compress);
    vertexFormat = compress ? 1 : 0;
    const bool skirtBefore = generateSkirt;
    json_Bool_Opt(result, params, owner, cmd, "generate-skirt", generateSkirt);
    json_Bool_Opt(result, params, owner, cmd, "clear-depth", clearDepth);
    if (maxSubdivide != maxBefore || minSubdivide != minBefore || generateSkirt != skirtBefore)
        release();  // the grids of built tiles no longer match
    else if (minLod != lodBefore || patchBelowMinLod != patchBefore)
        selected_.clear();
    return true;
}

void MapGeometryLayer::addAnnotation(const TerrainAnnotation& annotation)
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    annotations_.push_back(annotation);
    if (annotation.kind == 0)
        ++annotationRevision_;
}

void MapGeometryLayer::clearAnnotations()
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    if (annotations_.empty())
        return;
    annotations_.clear();
    ++annotationRevision_;
}

size_t MapGeometryLayer::annotationCount()
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    return annotations_.size();
}

void MapGeometryLayer::applyAnnotations(GeometryTile& tile)
{
    std::lock_guard<std::mutex> lock(annotationLock_);
    const size_t points = tile.heights.size();
    for (const TerrainAnnotation& a : annotations_) {
        const double r = a.radius;
        if (a.kind != 0 || !(r > 0) || !std::isfinite(a.value))
            continue;
        // Centres farther from the tile than the radius leave it alone.
        const double dx = std::max({tile.rect[0] - a.servicePosition[0], 0.0, a.servicePosition[0] - tile.rect[2]});
        const double dy = std::max({tile.rect[1] - a.servicePosition[1], 0.0, a.servicePosition[1] - tile.rect[3]});
        if (dx * dx + dy * dy > r * r)
            continue;
        double up[3] = {0, 0, 1};
        const double length = std::sqrt(a.position[0] * a.position[0] + a.position[1] * a.position[1] +
                                        a.position[2] * a.position[2]);
        if (geocentric_ && length > 0)
            for (int c = 0; c < 3; ++c)
                up[c] = a.position[c] / length;
        for (size_t i = 0; i < points; ++i) {
            double* w = &tile.world[3 * i];
            const double e = std::sqrt((w[0] - a.position[0]) * (w[0] - a.position[0]) +
                                       (w[1] - a.position[1]) * (w[1] - a.position[1]) +
                                       (w[2] - a.position[2]) * (w[2] - a.position[2]));
            if (e > r)
                continue;
            const double lift = (1 - e / r) * a.value;
            for (int c = 0; c < 3; ++c)
                w[c] += up[c] * lift;
            tile.heights[i] += lift;
        }
    }
}

std::vector<MapGeometryLayer::RasterAt> MapGeometryLayer::rastersAt(const double point[3])
{
    std::vector<RasterAt> found;
    for (Map2D::IMap2DTileService* s : services_) {
        if (isElevation(*s))
            continue;
        double p[3] = {point[0], point[1], point[2]};
        if (s->projection && composite_ && s->projection != composite_ && s->projection->name != "NONE" &&
            composite_->name != "NONE" && !composite_->transform(s->projection, p, true, 1, -1))
            continue;
        std::shared_ptr<RasterTileData> best;
        for (const auto& entry : rasters_) {
            if (entry.first.first != s)
                continue;
            const std::shared_ptr<RasterTile> raster = entry.second.lock();
            if (!raster || !raster->data || raster->data->getState() != Resource::Handler::Active)
                continue;
            const RasterTileData& d = *raster->data;
            if (d.request.lod > 0 && p[0] >= d.box[0] && p[0] <= d.box[2] && p[1] >= d.box[1] && p[1] <= d.box[3])
                best = raster->data;
        }
        if (best)
            found.push_back({s, best, {p[0], p[1], p[2]}});
    }
    return found;
}

std::vector<TileKey> MapGeometryLayer::selectedKeys() const
{
    return selected_;
}

std::vector<TileKey> MapGeometryLayer::imageryKeys() const
{
    return imageryKeys_;
}

bool MapGeometryLayer::toComposite(double x, double y, double h, double out[3]) const
{
    if (flat_ || !composite_) {
        out[0] = x;
        out[1] = y;
        out[2] = h;
        return true;
    }
    if (geocentric_) {
        mercatorToEcef(x, y, h, out);
        return true;
    }
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    out[0] = x;
    out[1] = y;
    out[2] = h;
    return mercator && mercator->transform(composite_, out, true, 1, -1);
}

bool MapGeometryLayer::fromComposite(const double p[3], double& x, double& y) const
{
    if (flat_ || !composite_) {
        x = p[0];
        y = p[1];
        return true;
    }
    double g[3];
    if (geocentric_) {
        Foundation::Geodesy::ecefToGeodetic(p, g);
    } else {
        std::copy(p, p + 3, g);
        if (!composite_->toGlobal(g, true, 1))
            return false;
    }
    const double lat = std::clamp(g[1], -85.05112878, 85.05112878);
    x = std::clamp(g[0], -180.0, 180.0) * 111319.49079327358;
    y = std::log(std::tan(lat * M_PI / 360 + M_PI / 4)) * 180 / M_PI * 111319.49079327358;
    return std::isfinite(x) && std::isfinite(y);
}

void MapGeometryLayer::tileWorldBox(const TileKey& key, double box[6]) const
{
    double r[4];
    keyRectangle(key, r);
    box[0] = box[1] = box[2] = DBL_MAX;
    box[3] = box[4] = box[5] = -DBL_MAX;
    const int d = key.lod >= 3 ? 1 : 8 / (key.lod + 1);
    // Built tiles are boxed with their mesh; others as the flat rectangle.
    const double top = 0;
    if (const auto it = cache_.find(key); it != cache_.end() && it->second->state == GeometryTile::Built) {
        std::copy(it->second->bounds, it->second->bounds + 6, box);
        return;
    }
    for (int i = 0; i <= d; ++i)
        for (int j = 0; j <= d; ++j)
            for (double h : {0.0, top}) {
                double p[3];
                if (!toComposite(r[0] + (r[2] - r[0]) * i / d, r[1] + (r[3] - r[1]) * j / d, h, p))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    box[c] = std::min(box[c], p[c]);
                    box[c + 3] = std::max(box[c + 3], p[c]);
                }
                if (top == 0)
                    break;
            }
}

MapGeometryLayer::TilePtr MapGeometryLayer::createTile(const TileKey& key,
                                                       const std::vector<Map2D::IMap2DTileService*>& services,
                                                       const Map2D::IMap2DTileService* reloaded)
{
    auto tile = std::make_shared<GeometryTile>();
    tile->key = key;
    keyRectangle(key, tile->rect);
    for (Map2D::IMap2DTileService* s : services)
        if (s->isVisible() && isElevation(*s))
            requestHeightMaps(*tile, *s, s == reloaded);
    return tile;
}

bool MapGeometryLayer::serviceLodForTile(const Map2D::IMap2DTileService& s, const double r[4], int32_t& level) const
{
    const double* e = s.extents;
    if (e[0] >= r[2] || e[3] <= r[0] || e[1] >= r[3] || e[4] <= r[1])
        return false;
    const bool elevation = isElevation(s);
    const double cells = s.lodFactor * (elevation ? std::max(1, maxSubdivide) : 256.5);
    const double w = (r[2] - r[0]) / cells;
    if (!(w > 0) || !std::isfinite(w))
        return false;
    level = std::max(s.lodForResolution(w), s.minLod());
    double coarsest = s.resolutionAt(s.minLod());
    if (!elevation && s.minPixelCoverage > 0)
        coarsest *= 256.5 / s.minPixelCoverage;
    return !(w > coarsest && level > 0);
}

void MapGeometryLayer::computeServiceLodRange(const Map2D::IMap2DTileService& s, int32_t& first, int32_t& last) const
{
    first = 28;
    last = 0;
    // The centre of the service's extent in longitude and latitude; an
    // extent open on a side reaches across the projection's origin.
    const double* e = s.extents;
    if (!(e[0] <= e[3]) || !(e[1] <= e[4]))
        return;
    auto middle = [](double lo, double hi) {
        return lo > -Map2D::IMap2DTileService::kUnbounded && hi < Map2D::IMap2DTileService::kUnbounded
                   ? (lo + hi) / 2
                   : std::clamp(0.0, lo, hi);
    };
    double centre[3] = {middle(e[0], e[3]), middle(e[1], e[4]), 0};
    Tarv::IProjection* from = s.projection && s.projection->name != "NONE"
                                  ? s.projection
                                  : Convertion::getProjection("EPSG:3857", true);
    Tarv::IProjection* geographic = Convertion::getProjection("EPSG:4326", true);
    if (!from || !geographic || !from->transform(geographic, centre, true, 1, -1) || !std::isfinite(centre[0]) ||
        !std::isfinite(centre[1]))
        return;
    const double longitude = std::clamp(centre[0], -180.0, 180.0);
    const float phi = static_cast<float>(std::clamp(centre[1], -85.05112878, 85.05112878) * M_PI / 180);
    const float cosPhi = std::cos(phi), tanPhi = std::tan(phi);
    const double row = (1 - std::log(1 / static_cast<double>(cosPhi) + static_cast<double>(tanPhi)) / M_PI) * 0.5;
    // Down the tiles under the centre, until the service's finest level.
    for (int32_t lod = 0; lod < 28; ++lod) {
        const double n = std::ldexp(1.0, lod);
        const TileKey key{static_cast<int32_t>(std::clamp((longitude / 360 + 0.5) * n, 0.0, n - 1)),
                          static_cast<int32_t>(std::clamp(row * n, 0.0, n - 1)), lod};
        double r[4];
        keyRectangle(key, r);
        if (!isWebMercatorService(s) && !mercatorBoxTo(s.projection, r))
            continue;
        int32_t level = 0;
        if (!serviceLodForTile(s, r, level))
            continue;
        first = std::min(first, lod);
        last = std::max(last, lod);
        if (level >= s.maxLod())
            break;
    }
}

bool MapGeometryLayer::checkServiceRanges()
{
    bool changed = false;
    std::set<uint32_t> seen;
    for (const Map2D::IMap2DTileService* s : services_) {
        if (!s->isVisible())
            continue;
        const uint32_t index = static_cast<uint32_t>(s->mapTypeIndex());
        if (!seen.insert(index).second)
            continue;
        // What the range depends on: measured again when any of it changes
        // (a service configured after it joined, a new "max-subdivide").
        const std::vector<double> from = {s->extents[0],
                                          s->extents[1],
                                          s->extents[3],
                                          s->extents[4],
                                          static_cast<double>(s->minLod()),
                                          static_cast<double>(s->maxLod()),
                                          s->resolutionAt(s->minLod()),
                                          s->resolutionAt(s->maxLod()),
                                          s->lodFactor,
                                          s->minPixelCoverage,
                                          static_cast<double>(maxSubdivide),
                                          isElevation(*s) ? 1.0 : 0.0};
        ServiceState& state = serviceStates_[index];
        if (state.service == s && state.projection == s->projection && state.measuredFrom == from)
            continue;
        state.service = s;
        state.projection = s->projection;
        int32_t first = 28, last = 0;
        computeServiceLodRange(*s, first, last);
        state.isElevation = isElevation(*s);
        state.firstDataLod = std::max(first, 0);
        state.lastDataLod = std::min(last, 28);
        state.measuredFrom = from;
        changed = true;
    }
    for (auto it = serviceStates_.begin(); it != serviceStates_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        it = serviceStates_.erase(it);
        changed = true;
    }
    // The deepest terrain level: two short of the deepest data of any service
    // (the imagery refines below the terrain's tiles) and two past that of
    // the elevation services (a tile's grid samples finer than its height
    // maps); at least 16, at most 28 (the packed keys' limit). Without
    // services it stays where it was.
    if (changed && !serviceStates_.empty()) {
        int32_t deepest = 0, elevation = 16;
        for (const auto& entry : serviceStates_) {
            deepest = std::max(deepest, entry.second.lastDataLod);
            if (entry.second.isElevation)
                elevation = std::max(elevation, entry.second.lastDataLod + 2);
        }
        servicesMaxLod_ = std::max(16, deepest);
        maxLod = std::min(std::max({16, servicesMaxLod_ - 2, elevation}), 28);
    }
    return changed;
}

bool MapGeometryLayer::dataLevels(uint32_t mapTypeIndex, int32_t& first, int32_t& last) const
{
    const auto it = serviceStates_.find(mapTypeIndex);
    if (it == serviceStates_.end())
        return false;
    first = it->second.firstDataLod;
    last = it->second.lastDataLod;
    return true;
}

void MapGeometryLayer::requestHeightMaps(GeometryTile& tile, Map2D::IMap2DTileService& service, bool reload)
{
    Map2D::IMap2DTileService* s = &service;
    // Coarser tiles first, then the nearer ones; the priority travels in the
    // height-map requests.
    const double dx = std::max({tile.rect[0] - eyeMercator_[0], 0.0, eyeMercator_[0] - tile.rect[2]});
    const double dy = std::max({tile.rect[1] - eyeMercator_[1], 0.0, eyeMercator_[1] - tile.rect[3]});
    const float heightPriority = static_cast<float>(1.0 / (std::hypot(dx, dy) + 1) + 10.0 * (maxLod - tile.key.lod));
    // The tile's rectangle in the service's projection: the box of its
    // corners (a service in another projection, geographic or UTM, has
    // its own tiling; the grid points find their heights through it).
    double r[4] = {tile.rect[0], tile.rect[1], tile.rect[2], tile.rect[3]};
    if (!isWebMercatorService(*s) && !mercatorBoxTo(s->projection, r))
        return;
    // The height maps whose texels are about as large as the tile's cells
    // at the finest grid; none where the service has no data.
    int32_t level = 0;
    if (!serviceLodForTile(*s, r, level))
        return;
    // The rectangle grows by two texels toward the side whose
    // neighbour the interpolation at the tile's edges reads.
    Map2D::TileRequest probe;
    s->tileAt((r[0] + r[2]) / 2, (r[1] + r[3]) / 2, level, probe);
    double box[4], uv[4], m[16];
    s->tileGeometry(probe, box, uv, m);
    const double res = 2 * s->resolutionAt(level);
    if (m[0] + m[4] > 0)
        r[2] += res;
    else
        r[0] -= res;
    if (m[1] + m[5] > 0)
        r[3] += res;
    else
        r[1] -= res;
    std::vector<Map2D::TileRequest> requests;
    s->collectTiles(level, r, requests, 0, heightPriority, 0.0f);
    for (Map2D::TileRequest& q : requests) {
        q.setKey();
        auto& slot = heightMaps_[{s, q.key}];
        std::shared_ptr<HeightMap> data = slot.lock();
        if (!data) {
            auto fresh = std::make_shared<HeightMapData>(*s, q);
            if (!loadTerrainData(fresh, *s, q, contextId_, reload))
                continue;
            data = std::make_shared<HeightMap>();
            data->data = fresh;
            slot = data;
        }
        tile.heightMaps.emplace_back(s, data);
    }
    tile.heightMapsRequested = true;
}

bool MapGeometryLayer::sampleGrid(GeometryTile& tile, Map2D::IMap2DTileService& service)
{
    std::vector<const HeightMapData*> maps;
    for (const auto& h : tile.heightMaps)
        if (h.first == &service && h.second->data->getState() == Resource::Handler::Active &&
            h.second->data->bitmap.width > 0)
            maps.push_back(h.second->data.get());
    if (maps.empty())
        return false;
    const bool noData = service.hasFlag(ServiceFlags::HasNoDataValue);
    auto findMap = [&](int32_t x, int32_t y, int32_t lod) -> const HeightMapData* {
        for (const HeightMapData* m : maps)
            if (m->request.x == x && m->request.y == y && m->request.lod == lod)
                return m;
        for (const auto& h : tile.heightMaps)  // still loading or failed: no data
            if (h.first == &service && h.second->data->request.x == x && h.second->data->request.y == y &&
                h.second->data->request.lod == lod)
                return h.second->data.get();
        return nullptr;
    };
    auto sample = [&](const HeightMapData& map, double lx, double ly, double& out) {
        const int32_t w = map.bitmap.width, h = map.bitmap.height;
        const double* b = map.box;
        const double* win = map.window;
        const double u = w * (win[0] + (win[2] - win[0]) * (lx - b[0]) / (b[2] - b[0]));
        const double v = h * (1 - (win[1] + (win[3] - win[1]) * (ly - b[1]) / (b[3] - b[1])));
        if (!std::isfinite(u) || !std::isfinite(v) || u < 0 || v < 0)
            return false;
        const int32_t c = static_cast<int32_t>(u), r = static_cast<int32_t>(v);
        const double fu = u - std::floor(u), fv = v - std::floor(v);
        float previous = 0;
        bool ok = true;
        auto texel = [&](int32_t cc, int32_t rr) -> double {
            const HeightMapData* m = &map;
            int32_t dx = 0, dy = 0;
            if (cc >= w) {
                dx = win[2] > win[0] ? 1 : -1;
                cc %= w;
            }
            if (rr >= h) {
                dy = win[1] > win[3] ? 1 : -1;
                rr %= h;
            }
            // A neighbour the tile never got from its service (past the
            // edge of the service's world, where it has no tiles): the edge
            // texel of this map repeats on that side.
            const int32_t lod = map.request.lod;
            if (dx && !findMap(map.request.x + dx, map.request.y, lod)) {
                dx = 0;
                cc = w - 1;
            }
            if (dy && !findMap(map.request.x, map.request.y + dy, lod)) {
                dy = 0;
                rr = h - 1;
            }
            if (dx || dy) {
                m = findMap(map.request.x + dx, map.request.y + dy, map.request.lod);
                if (!m) {
                    ok = false;
                    return 0;
                }
                if (m->bitmap.width != w || m->bitmap.height != h)
                    return previous;
            }
            float value;
            std::memcpy(&value, m->bitmap.pixels.data() + 4 * (size_t(h - rr - 1) * w + cc), 4);
            if (noData && (std::isnan(value) || value == service.noDataValue))
                ok = false;
            previous = value;
            return value;
        };
        const double s00 = texel(c, r), s01 = texel(c, r + 1), s10 = texel(c + 1, r), s11 = texel(c + 1, r + 1);
        if (!ok)
            return false;
        const double height = fu > fv ? s00 * (1 - fu) + s10 * (fu - fv) + s11 * fv
                                      : s00 * (1 - fv) + s01 * (fv - fu) + s11 * fu;
        out = (height - service.heightOffset) * service.heightScale;
        return true;
    };
    const HeightMapData* current = maps.front();
    // A service in another projection than the grid's: each grid point is
    // carried into it, and its height back.
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    const bool reproject = !isWebMercatorService(service);
    if (reproject && (!mercator || !service.projection))
        return false;
    bool all = true;
    const int32_t stride = tile.rows + 1;
    for (int32_t j = 0; j <= tile.columns; ++j)
        for (int32_t b = 0; b <= tile.rows; ++b) {
            const size_t i = size_t(b + j * stride);
            if (!std::isnan(tile.world[3 * i]))
                continue;  // sampled by a higher service
            const double x = tile.rect[0] + (tile.rect[2] - tile.rect[0]) * j / tile.columns;
            const double y = tile.rect[1] + (tile.rect[3] - tile.rect[1]) * b / tile.rows;
            // The grid point in the service's projection.
            double p[3] = {x, y, 0};
            if (reproject && (!mercator->transform(service.projection, p, true, 1, -1) || !std::isfinite(p[0]) ||
                              !std::isfinite(p[1]))) {
                all = false;
                continue;
            }
            double local[3];
            transformTerrainPoint(current->inverse, p, local);
            auto inside = [&](const HeightMapData* m) {
                transformTerrainPoint(m->inverse, p, local);
                return local[0] >= m->box[0] && local[0] < m->box[2] && local[1] >= m->box[1] &&
                       local[1] < m->box[3];
            };
            if (!inside(current)) {
                const HeightMapData* found = nullptr;
                for (const HeightMapData* m : maps)
                    if (inside(m)) {
                        found = m;
                        break;
                    }
                // A point on the far edge of a map that no map of the tile
                // holds, loaded or not (the east or north edge of the
                // service's world), is read from that map; its texels past
                // the edge repeat the edge ones.
                bool held = found != nullptr;
                for (size_t k = 0; !held && k < tile.heightMaps.size(); ++k)
                    held = tile.heightMaps[k].first == &service && inside(tile.heightMaps[k].second->data.get());
                for (size_t k = 0; !held && !found && k < maps.size(); ++k) {
                    const double* e = maps[k]->box;
                    const double slack = 1e-9 * std::max(e[2] - e[0], e[3] - e[1]);
                    transformTerrainPoint(maps[k]->inverse, p, local);
                    if (local[0] >= e[0] && local[0] <= e[2] + slack && local[1] >= e[1] && local[1] <= e[3] + slack)
                        found = maps[k];
                }
                if (!found) {
                    all = false;
                    continue;
                }
                current = found;
            }
            double height;
            if (!sample(*current, local[0], local[1], height)) {
                all = false;
                continue;
            }
            const double l[3] = {local[0], local[1], height};
            double q[3];
            transformTerrainPoint(current->matrix, l, q);
            if (reproject && (!service.projection->transform(mercator, q, true, 1, -1) || !std::isfinite(q[2]))) {
                all = false;
                continue;
            }
            tile.heights[i] = q[2];
            tile.world[3 * i] = 0;  // marks the point sampled until the world pass
        }
    return all;
}

bool MapGeometryLayer::buildTile(GeometryTile& tile)
{
    const int32_t n = subdivisionsFor(tile.key.lod, finestElevation_, minSubdivide, maxSubdivide);
    tile.columns = tile.rows = n;
    const size_t points = size_t(n + 1) * size_t(n + 1);
    tile.heights.assign(points, 0.0);
    tile.world.assign(points * 3, std::numeric_limits<double>::quiet_NaN());
    // The highest service wins where it has data; lower ones fill the rest.
    for (auto it = services_.rbegin(); it != services_.rend(); ++it)
        if (isElevation(**it) && sampleGrid(tile, **it))
            break;
    for (int c = 0; c < 3; ++c) {
        tile.bounds[c] = DBL_MAX;
        tile.bounds[c + 3] = -DBL_MAX;
    }
    const int32_t stride = n + 1;
    if (!forEachTerrainGridPoint(tile.rect, n, [&](size_t i, double x, double y) {
            return toComposite(x, y, tile.heights[i], &tile.world[3 * i]);
        }))
        return false;
    terrainGridNormals(tile);
    applyAnnotations(tile);
    if (generateSkirt) {
        // Down to the lowest grid point less a sixteenth of the tile's diagonal (at most 1000).
        const double lowest = *std::min_element(tile.heights.begin(), tile.heights.end());
        const double base =
            lowest - std::min(1000.0, 0.0625 * std::hypot(tile.rect[2] - tile.rect[0], tile.rect[3] - tile.rect[1]));
        tile.skirtBase = base;
        auto skirt = [&](double x, double y) {
            double p[3];
            if (!toComposite(x, y, base, p))
                return false;
            tile.world.insert(tile.world.end(), p, p + 3);
            return true;
        };
        if (!forEachTerrainSkirtPoint(tile.rect, n, skirt))
            return false;
    }
    for (size_t i = 0; i < tile.world.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) {
            tile.bounds[c] = std::min(tile.bounds[c], tile.world[3 * i + c]);
            tile.bounds[c + 3] = std::max(tile.bounds[c + 3], tile.world[3 * i + c]);
        }
    tile.indices.clear();
    tile.indices.reserve(size_t(n) * n * 6);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t b = 0; b < n; ++b) {
            const uint16_t C = uint16_t(b + j * stride), D = uint16_t(b + 1 + j * stride),
                           E = uint16_t(b + 1 + (j + 1) * stride), F = uint16_t(b + (j + 1) * stride);
            tile.indices.insert(tile.indices.end(), {C, E, D, C, F, E});
        }
    if (generateSkirt)
        appendSkirtIndices(n, n, tile.indices);
    return true;
}

bool MapGeometryLayer::uploadTile(GeometryTile& tile)
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    const double origin[3] = {(tile.bounds[0] + tile.bounds[3]) / 2, (tile.bounds[1] + tile.bounds[4]) / 2,
                              (tile.bounds[2] + tile.bounds[5]) / 2};
    const int32_t n = tile.columns, stride = n + 1;
    std::vector<float> vertices;
    vertices.reserve(size_t(stride) * stride * 5);
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t b = 0; b <= n; ++b) {
            const size_t i = size_t(b + j * stride);
            vertices.push_back(static_cast<float>(double(j) / n));
            vertices.push_back(static_cast<float>(double(b) / n));
            for (int c = 0; c < 3; ++c)
                vertices.push_back(static_cast<float>(tile.world[3 * i + c] - origin[c]));
        }
    // Skirt vertices take the texture coordinates of the edge they hang from.
    for (size_t i = size_t(stride) * stride, k = 0; i < tile.world.size() / 3; ++i, ++k) {
        const int32_t edge = static_cast<int32_t>(k) / stride, at = static_cast<int32_t>(k) % stride;
        const float t = static_cast<float>(double(at) / n);
        vertices.push_back(edge == 0 ? 0.0f : edge == 1 ? 1.0f : t);
        vertices.push_back(edge == 2 ? 0.0f : edge == 3 ? 1.0f : t);
        for (int c = 0; c < 3; ++c)
            vertices.push_back(static_cast<float>(tile.world[3 * i + c] - origin[c]));
    }
    tile.vertexBuffer = device->createVertexBuffer(static_cast<int32_t>(vertices.size() * 4), vertices.data(), false);
    tile.indexBuffer =
        device->createIndexBuffer(static_cast<int32_t>(tile.indices.size() * 2), tile.indices.data(), false);
    tile.mesh.renderableType = 0;  // u, v, x, y, z
    tile.mesh.modelMatrix = Render::Mat44<double>();
    tile.mesh.modelMatrix.translate(origin[0], origin[1], origin[2]);
    std::copy(tile.bounds, tile.bounds + 6, tile.mesh.bounds);
    tile.mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    return tile.vertexBuffer && tile.indexBuffer;
}

void MapGeometryLayer::useProjection(Tarv::IProjection* projection)
{
    composite_ = projection;
    geocentric_ = composite_ && composite_->geocentric;
    flat_ = !composite_ || isWebMercatorName(composite_->name);
}

bool MapGeometryLayer::reprojectTile(GeometryTile& tile)
{
    const int32_t n = tile.columns, stride = n + 1;
    const size_t grid = size_t(stride) * size_t(stride);
    if (n <= 0 || tile.heights.size() != grid || tile.world.size() < 3 * grid)
        return false;
    // The grid points keep their Web Mercator position and height (with the
    // annotations' lift); the skirts hang at the same base as before.
    std::vector<double> world(tile.world.size());
    if (!forEachTerrainGridPoint(tile.rect, n, [&](size_t i, double x, double y) {
            return toComposite(x, y, tile.heights[i], &world[3 * i]);
        }))
        return false;
    size_t k = grid;
    auto skirt = [&](double x, double y) { return k < world.size() / 3 && toComposite(x, y, tile.skirtBase, &world[3 * k++]); };
    if (tile.world.size() > 3 * grid) {
        if (!forEachTerrainSkirtPoint(tile.rect, n, skirt))
            return false;
    }
    if (k * 3 != world.size())
        return false;
    tile.world.swap(world);
    for (int c = 0; c < 3; ++c) {
        tile.bounds[c] = DBL_MAX;
        tile.bounds[c + 3] = -DBL_MAX;
    }
    for (size_t i = 0; i < tile.world.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) {
            tile.bounds[c] = std::min(tile.bounds[c], tile.world[3 * i + c]);
            tile.bounds[c + 3] = std::max(tile.bounds[c + 3], tile.world[3 * i + c]);
        }
    // New positions: the device buffers are made again by the next update,
    // on the render thread.
    tile.stale = true;
    return true;
}

void MapGeometryLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection* current)
{
    if (!current || current->name == "NONE" || current == composite_)
        return;
    useProjection(current);
    // Only the built tiles of the last selection stay; their loads are done.
    std::map<TileKey, TilePtr> kept;
    for (const TileKey& key : requestedKeys_) {
        const auto it = cache_.find(key);
        if (it != cache_.end() && it->second->state == GeometryTile::Built && reprojectTile(*it->second))
            kept.emplace(key, it->second);
    }
    cache_.swap(kept);
    kept.clear();
    for (const TileKey& key : tileCache.recency())
        if (!cache_.count(key))
            tileCache.erase(key);
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        drawn_.erase(std::remove_if(drawn_.begin(), drawn_.end(),
                                    [this](const TilePtr& t) {
                                        const auto it = cache_.find(t->key);
                                        return it == cache_.end() || it->second != t;
                                    }),
                     drawn_.end());
        ++drawListRevision;
    }
}

namespace {

// The tile fractions of a mesh vertex, as the shared vertex buffer has them:
// grid vertex (column j, row b) at (j / n, b / n); skirt vertices at the
// fraction of the edge point they hang from.
void terrainVertexFractions(const GeometryTile& tile, size_t i, double& u, double& v)
{
    const int32_t n = tile.columns, stride = n + 1;
    const size_t grid = size_t(stride) * stride;
    if (i < grid) {
        u = double(int32_t(i) / stride) / n;
        v = double(int32_t(i) % stride) / n;
        return;
    }
    const int32_t k = static_cast<int32_t>(i - grid), edge = k / stride, at = k % stride;
    const double t = double(at) / n;
    u = edge == 0 ? 0.0 : edge == 1 ? 1.0 : t;
    v = edge == 2 ? 0.0 : edge == 3 ? 1.0 : t;
}

// Texture matrix from tile fractions to an imagery tile's texture window.
void terrainRasterMatrix(const GeometryTile& tile, const RasterTileData& r, Render::Matrix16f& m)
{
    const double* b = r.box;
    const double* w = r.window;
    const double* t = tile.rect;
    m = Render::identity16f();
    m[0] = static_cast<float>((w[2] - w[0]) * (t[2] - t[0]) / (b[2] - b[0]));
    m[12] = static_cast<float>(w[0] + (w[2] - w[0]) * (t[0] - b[0]) / (b[2] - b[0]));
    m[5] = static_cast<float>((w[3] - w[1]) * (t[3] - t[1]) / (b[3] - b[1]));
    m[13] = static_cast<float>(w[1] + (w[3] - w[1]) * (t[1] - b[1]) / (b[3] - b[1]));
}

// One square of a tile's partition by its imagery: tile fractions u0, v0,
// u1, v1 and the level of the quadtree square it is.
struct TerrainPatch {
    double rect[4];
    int32_t lod;
};

} // namespace

bool MapGeometryLayer::reprojectedBatch(GeometryTile& tile, const RasterTileData& raster, Render::MeshBatch& batch)
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    if (!device || !mercator || !raster.projection)
        return false;
    const size_t count = tile.world.size() / 3;
    const double origin[3] = {tile.mesh.modelMatrix[12], tile.mesh.modelMatrix[13], tile.mesh.modelMatrix[14]};
    const double* b = raster.box;
    const double* w = raster.window;
    // Texture coordinates of every vertex: its Web Mercator point in the
    // service's projection, then in the placement frame, then in the window.
    // A point the service's projection cannot take lies far outside.
    std::vector<float> vertices;
    vertices.reserve(count * 5);
    std::vector<double> uv(count * 2, -1e6);
    for (size_t i = 0; i < count; ++i) {
        double fu, fv;
        terrainVertexFractions(tile, i, fu, fv);
        double p[3] = {tile.rect[0] + (tile.rect[2] - tile.rect[0]) * fu, tile.rect[1] + (tile.rect[3] - tile.rect[1]) * fv,
                       0};
        if (mercator->transform(raster.projection, p, true, 1, -1) && std::isfinite(p[0]) && std::isfinite(p[1])) {
            double local[3];
            transformTerrainPoint(raster.inverse, p, local);
            uv[2 * i] = w[0] + (w[2] - w[0]) * (local[0] - b[0]) / (b[2] - b[0]);
            uv[2 * i + 1] = w[1] + (w[3] - w[1]) * (local[1] - b[1]) / (b[3] - b[1]);
        }
        vertices.insert(vertices.end(), {static_cast<float>(uv[2 * i]), static_cast<float>(uv[2 * i + 1]),
                                         static_cast<float>(tile.world[3 * i] - origin[0]),
                                         static_cast<float>(tile.world[3 * i + 1] - origin[1]),
                                         static_cast<float>(tile.world[3 * i + 2] - origin[2])});
    }
    // The triangles whose texture box meets the window (skirts hang along
    // one texture line, so touching counts).
    const double lo[2] = {raster.style.uvClip[0], raster.style.uvClip[2]};
    const double hi[2] = {raster.style.uvClip[1], raster.style.uvClip[3]};
    const double slack = 1e-6;
    std::vector<uint16_t> kept;
    uint32_t last = 0;
    for (size_t t = 0; t + 2 < tile.indices.size(); t += 3) {
        double mn[2] = {DBL_MAX, DBL_MAX}, mx[2] = {-DBL_MAX, -DBL_MAX};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 2; ++a) {
                mn[a] = std::min(mn[a], uv[2 * tile.indices[t + k] + a]);
                mx[a] = std::max(mx[a], uv[2 * tile.indices[t + k] + a]);
            }
        if (mx[0] < lo[0] - slack || mn[0] > hi[0] + slack || mx[1] < lo[1] - slack || mn[1] > hi[1] + slack ||
            mn[0] < -1e5 || mn[1] < -1e5)
            continue;
        for (int k = 0; k < 3; ++k) {
            kept.push_back(tile.indices[t + k]);
            last = std::max<uint32_t>(last, tile.indices[t + k]);
        }
    }
    if (kept.empty())
        return false;
    const uint32_t vertexBuffer =
        device->createVertexBuffer(static_cast<int32_t>(vertices.size() * 4), vertices.data(), false);
    const uint32_t indexBuffer = device->createIndexBuffer(static_cast<int32_t>(kept.size() * 2), kept.data(), false);
    if (vertexBuffer)
        tile.batchBuffers.push_back(vertexBuffer);
    if (indexBuffer)
        tile.batchBuffers.push_back(indexBuffer);
    if (!vertexBuffer || !indexBuffer)
        return false;
    batch.vertexBuffers[0] = vertexBuffer;
    batch.indexBuffer = indexBuffer;
    batch.count = static_cast<uint32_t>(kept.size());
    batch.firstVertex = 0;
    batch.vertexEnd = last;
    batch.textureMatrix = Render::identity16f();
    batch.material.shaderType = Render::ShaderTypeName::map2d;
    batch.material.flags |= Render::OGL20::Map2DShader::UvClipBit;
    batch.material.style = &raster.style;
    return true;
}

void MapGeometryLayer::refreshBatches(GeometryTile& tile)
{
    struct ActiveRaster {
        size_t position;  // of its service in services_
        RasterTileData* data;
        uint64_t sortKey;
        bool direct;  // in Web Mercator: drawn through the tile's own vertices
    };
    std::vector<ActiveRaster> active;
    std::vector<const void*> signature;
    for (const auto& r : tile.rasters) {
        RasterTileData* d = r.second->data.get();
        if (d->getState() != Resource::Handler::Active || !d->texture)
            continue;
        const size_t position =
            static_cast<size_t>(std::find(services_.begin(), services_.end(), r.first) - services_.begin());
        active.push_back({position, d, rasterSortKey(r.first->drawOrder, d->request), d->webMercator});
        // A new draw order or a new mask makes the batches again.
        signature.insert(signature.end(), {d, reinterpret_cast<const void*>(static_cast<uintptr_t>(active.back().sortKey)),
                                           reinterpret_cast<const void*>(static_cast<uintptr_t>(d->maskTexture))});
    }
    // The services' settings count too: their alpha is in the batches.
    for (const Map2D::IMap2DTileService* s : services_) {
        signature.push_back(reinterpret_cast<const void*>(static_cast<intptr_t>(s->renderOptionsVersion)));
        uint32_t alphaBits;
        std::memcpy(&alphaBits, &s->alpha, 4);
        signature.push_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(alphaBits)));
    }
    if (signature == tile.batchesFor && !tile.mesh.batches.empty())
        return;
    tile.batchesFor = signature;
    tile.mesh.batches.clear();
    tile.bareBatches.clear();
    if (!tile.batchBuffers.empty()) {
        if (Render::IContext* context = terrainContext())
            if (Tarv::RenderCore::IDevice* device = context->getDevice())
                for (uint32_t b : tile.batchBuffers)
                    device->destroyBuffer(b);
        tile.batchBuffers.clear();
    }
    Render::MeshBatch base;
    base.vertexBuffers[0] = tile.vertexBuffer;
    base.indexBuffer = tile.indexBuffer;
    base.streamStrides[0] = 20;
    base.interleaved = 1;
    base.count = static_cast<uint32_t>(tile.indices.size());
    base.vertexEnd = static_cast<uint32_t>((tile.columns + 1) * (tile.rows + 1) - 1);
    base.material.cullMode = 2;
    base.material.shaderType = Render::ShaderTypeName::map2d;
    const double origin[3] = {tile.mesh.modelMatrix[12], tile.mesh.modelMatrix[13], tile.mesh.modelMatrix[14]};
    for (int c = 0; c < 3; ++c) {
        base.boundsMin[c] = static_cast<float>(tile.bounds[c] - origin[c]);
        base.boundsMax[c] = static_cast<float>(tile.bounds[c + 3] - origin[c]);
    }
    // Imagery is blended with its service's "alpha" over what lies below it.
    // Its service's colour settings and blend, as the 2D map draws the same tiles.
    auto dress = [&](Render::MeshBatch& batch, size_t position, RasterTileData& r) {
        batch.diffuseTexture = r.texture;
        terrainRasterMatrix(tile, r, batch.textureMatrix);
        const Map2D::IMap2DTileService* service = position < services_.size() ? services_[position] : nullptr;
        Map2D::applyImageBlend(batch, r.blend, service ? service->alpha : 1.0f);
        if (service)
            Map2D::styleImageBatch(*service, r.style, Map2D::applyServiceColours(*service, r.frame(), r.style),
                                   batch);
        // The mask, read through the image's coordinates, is the opacity.
        batch.layerTextures[0] = r.maskTexture;
    };
    auto bare = [&tile](Render::MeshBatch& batch) {
        // No imagery: the default texture once it is loaded
        // (applyDefaultTexture); without one the ground writes depth only
        // (the tile shader writes no colour without a texture), so what lies
        // below, the map's background, shows.
        batch.diffuseTexture = 0;
        tile.bareBatches.push_back(tile.mesh.batches.size());
    };
    auto reprojected = [&](const ActiveRaster& a) {
        Render::MeshBatch batch = base;
        dress(batch, a.position, *a.data);
        if (reprojectedBatch(tile, *a.data, batch))
            tile.mesh.batches.push_back(batch);
    };
    bool anyDirect = false;
    for (const ActiveRaster& a : active)
        anyDirect = anyDirect || a.direct;
    if (!anyDirect) {
        Render::MeshBatch ground = base;
        bare(ground);
        tile.mesh.batches.push_back(ground);
    }
    // In the bands of the services' draw orders, lower bands first; within a
    // band coarser imagery first, so that finer imagery over the same square
    // covers it (a band's keys grow toward its coarser levels).
    std::stable_sort(active.begin(), active.end(), [](const ActiveRaster& a, const ActiveRaster& b) {
        const int32_t bandA = static_cast<int32_t>((a.sortKey >> 32) + uint64_t(a.data->request.lod));
        const int32_t bandB = static_cast<int32_t>((b.sortKey >> 32) + uint64_t(b.data->request.lod));
        if (bandA != bandB)
            return bandA < bandB;
        return a.sortKey > b.sortKey;
    });
    bool finer = false;
    for (const auto& a : active)
        finer = finer || (a.direct && a.data->request.lod > tile.key.lod);
    if (!finer) {
        // Every imagery tile covers the whole tile: all draw the shared mesh.
        for (const auto& a : active) {
            if (!a.direct) {
                reprojected(a);
                continue;
            }
            Render::MeshBatch batch = base;
            dress(batch, a.position, *a.data);
            tile.mesh.batches.push_back(batch);
        }
        return;
    }

    // Imagery finer than the tile: split the tile's square into quadtree
    // squares until none holds a finer imagery tile; each square is drawn,
    // per service, with the finest imagery tile that covers it.
    const double tw = tile.rect[2] - tile.rect[0], th = tile.rect[3] - tile.rect[1];
    auto fractions = [&](const RasterTileData& r, double f[4]) {
        f[0] = (r.request.box[0] - tile.rect[0]) / tw;
        f[1] = (r.request.box[1] - tile.rect[1]) / th;
        f[2] = (r.request.box[2] - tile.rect[0]) / tw;
        f[3] = (r.request.box[3] - tile.rect[1]) / th;
    };
    std::vector<std::array<double, 4>> boxes(active.size());
    for (size_t i = 0; i < active.size(); ++i)
        fractions(*active[i].data, boxes[i].data());
    const double eps = 1e-9;
    auto contains = [eps](const double outer[4], const double inner[4]) {
        return outer[0] <= inner[0] + eps && outer[1] <= inner[1] + eps && outer[2] >= inner[2] - eps &&
               outer[3] >= inner[3] - eps;
    };
    std::vector<TerrainPatch> patches;
    std::vector<TerrainPatch> pending{{{0, 0, 1, 1}, tile.key.lod}};
    while (!pending.empty()) {
        const TerrainPatch p = pending.back();
        pending.pop_back();
        bool split = false;
        for (size_t i = 0; i < active.size() && !split && p.lod < tile.key.lod + 12; ++i)
            split = active[i].direct && active[i].data->request.lod > p.lod && contains(p.rect, boxes[i].data()) &&
                    (boxes[i][2] - boxes[i][0]) < (p.rect[2] - p.rect[0]) - eps;
        if (!split) {
            patches.push_back(p);
            continue;
        }
        const double mu = (p.rect[0] + p.rect[2]) / 2, mv = (p.rect[1] + p.rect[3]) / 2;
        pending.push_back({{p.rect[0], p.rect[1], mu, mv}, p.lod + 1});
        pending.push_back({{mu, p.rect[1], p.rect[2], mv}, p.lod + 1});
        pending.push_back({{p.rect[0], mv, mu, p.rect[3]}, p.lod + 1});
        pending.push_back({{mu, mv, p.rect[2], p.rect[3]}, p.lod + 1});
    }
    // The mesh's triangles as corners with their tile fractions.
    std::vector<TileCorner> corners(tile.world.size() / 3);
    for (size_t i = 0; i < corners.size(); ++i) {
        terrainVertexFractions(tile, i, corners[i].u, corners[i].v);
        corners[i].x = tile.world[3 * i];
        corners[i].y = tile.world[3 * i + 1];
        corners[i].z = tile.world[3 * i + 2];
    }
    // Per batch (bare ground first, then one per imagery tile) the clipped triangles.
    std::vector<std::vector<TileCorner>> parts(active.size() + 1);
    std::vector<TileCorner> clipped;
    for (const TerrainPatch& p : patches) {
        clipped.clear();
        for (size_t t = 0; t + 2 < tile.indices.size(); t += 3)
            clipTriangleToRect(corners[tile.indices[t]], corners[tile.indices[t + 1]], corners[tile.indices[t + 2]],
                               p.rect, clipped);
        if (clipped.empty())
            continue;
        bool any = false;
        for (size_t i = 0; i < active.size(); ++i) {
            if (!active[i].direct || !contains(boxes[i].data(), p.rect))
                continue;
            // The finest of this service's imagery tiles over the square.
            bool finest = true;
            for (size_t k = 0; k < active.size() && finest; ++k)
                finest = !(k != i && active[k].position == active[i].position && contains(boxes[k].data(), p.rect) &&
                           active[k].data->request.lod > active[i].data->request.lod);
            if (!finest)
                continue;
            parts[i + 1].insert(parts[i + 1].end(), clipped.begin(), clipped.end());
            any = true;
        }
        if (!any)
            parts[0].insert(parts[0].end(), clipped.begin(), clipped.end());
    }
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 && !active[i - 1].direct) {
            reprojected(active[i - 1]);
            continue;
        }
        if (parts[i].empty())
            continue;
        std::vector<float> vertices;
        vertices.reserve(parts[i].size() * 5);
        for (const TileCorner& c : parts[i])
            vertices.insert(vertices.end(),
                            {static_cast<float>(c.u), static_cast<float>(c.v), static_cast<float>(c.x - origin[0]),
                             static_cast<float>(c.y - origin[1]), static_cast<float>(c.z - origin[2])});
        const uint32_t buffer =
            device->createVertexBuffer(static_cast<int32_t>(vertices.size() * 4), vertices.data(), false);
        if (!buffer)
            continue;
        tile.batchBuffers.push_back(buffer);
        Render::MeshBatch batch = base;
        batch.vertexBuffers[0] = buffer;
        batch.indexBuffer = 0;
        batch.count = static_cast<uint32_t>(parts[i].size());
        batch.vertexEnd = batch.count - 1;
        if (i == 0)
            bare(batch);
        else
            dress(batch, active[i - 1].position, *active[i - 1].data);
        tile.mesh.batches.push_back(batch);
    }
}

void MapGeometryLayer::evict()
{
    // The records of loads no tile holds any more (or that never started).
    if (frame_ % 32 == 0) {
        for (auto it = heightMaps_.begin(); it != heightMaps_.end();)
            it = it->second.expired() ? heightMaps_.erase(it) : std::next(it);
        for (auto it = rasters_.begin(); it != rasters_.end();)
            it = it->second.expired() ? rasters_.erase(it) : std::next(it);
    }
    // The shared selection may have raised the cache's maximum to the number
    // of keys in view.
    const size_t limit = std::max<size_t>(maxCacheTiles, tileCache.maximumEntries());
    if (cache_.size() <= limit)
        return;
    // Tiles stamped by the last selection stay, and so do the drawn ones
    // (ancestors standing in for tiles not built yet).
    std::set<const GeometryTile*> drawn;
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        for (const TilePtr& t : drawn_)
            drawn.insert(t.get());
    }
    std::vector<std::pair<uint32_t, TileKey>> ages;
    for (const auto& e : cache_)
        if (e.second->lastUsed != frameCounter_ && !drawn.count(e.second.get()))
            ages.emplace_back(e.second->lastUsed, e.first);
    std::sort(ages.begin(), ages.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& a : ages) {
        if (cache_.size() <= std::max(minCacheTiles, limit))
            break;
        cache_.erase(a.second);
        tileCache.erase(a.second);
    }
}

bool MapGeometryLayer::applyReloads()
{
    bool any = false;
    for (Map2D::IMap2DTileService* s : services_) {
        const int32_t reload = s->reloadState();
        if (reload == 0)
            continue;
        s->setReloadState(0);
        any = true;
        if (isElevation(*s)) {
            rebuildHeights(s);
            continue;
        }
        if (reload & Map2D::IMap2DTileService::DropTiles) {
            // Forgotten now; the next selection asks for every tile again.
            for (auto it = rasters_.begin(); it != rasters_.end();)
                it = it->first.first == s ? rasters_.erase(it) : std::next(it);
            rasterNodes_.clear();
            for (auto& entry : cache_) {
                auto& list = entry.second->rasters;
                list.erase(std::remove_if(list.begin(), list.end(), [s](const RasterRef& r) { return r.first == s; }),
                           list.end());
            }
            continue;
        }
        // Painted annotations that went away cannot be taken out of a mask:
        // the imagery under them loads again, the rest keeps its masks.
        const double* area = nullptr;
        if (reload == Map2D::IMap2DTileService::AnnotationsChanged)
            if (const auto manager = s->annotationManager())
                area = manager->reloadBox();
        for (auto& entry : rasters_) {
            if (entry.first.first != s)
                continue;
            const std::shared_ptr<RasterTile> raster = entry.second.lock();
            if (!raster || !raster->data)
                continue;
            const double* b = raster->data->box;
            if (area && !(b[2] > area[0] && b[0] < area[2] && b[3] > area[1] && b[1] < area[3]))
                continue;
            cancelTerrainData(raster->pending);
            raster->pending.reset();
            auto fresh = std::make_shared<RasterTileData>(*s, raster->data->request);
            if (loadTerrainData(fresh, *s, fresh->request, contextId_, true))
                raster->pending = fresh;
        }
    }
    return any;
}

void MapGeometryLayer::paintAnnotationMasks()
{
    for (auto& entry : rasters_) {
        Map2D::IMap2DTileService* s = entry.first.first;
        if (std::find(services_.begin(), services_.end(), s) == services_.end())
            continue;  // a service that left: its imagery goes with the next selection
        const auto manager = s->annotationManager();
        if (!manager)
            continue;
        const std::shared_ptr<RasterTile> raster = entry.second.lock();
        if (!raster || !raster->data || raster->data->getState() != Resource::Handler::Active)
            continue;
        RasterTileData& data = *raster->data;
        if (raster->maskRevision == manager->sequence() || data.mask().width <= 0)
            continue;
        const Tarv::Bitmap* limit =
            s->hasFlag(Map2D::IMap2DTileService::AnnotationMask) ? data.annotationMask() : nullptr;
        if (manager->paintMasks(data.frame(), raster->maskRevision, data.mask(), limit))
            data.reuploadMask();
        raster->maskRevision = manager->sequence();
    }
}

bool MapGeometryLayer::heightsSettled(const GeometryTile& tile)
{
    bool settled = true;
    for (const auto& h : tile.heightMaps)
        if (!h.second->data->settled()) {
            settled = false;
            loadingServices_.insert(h.first);
        }
    return settled;
}

void MapGeometryLayer::rebuildHeights(const Map2D::IMap2DTileService* reloaded)
{
    // Tiles made from now on share the new loads; the old ones stay with the
    // tiles that hold them until those are replaced.
    if (reloaded)
        for (auto it = heightMaps_.begin(); it != heightMaps_.end();)
            it = it->first.first == reloaded ? heightMaps_.erase(it) : std::next(it);
    const std::set<TileKey> inView(requestedKeys_.begin(), requestedKeys_.end());
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (!inView.count(it->first)) {
            tileCache.erase(it->first);
            it = cache_.erase(it);
            continue;
        }
        TilePtr& tile = it->second;
        TilePtr next = createTile(it->first, services_, reloaded);
        next->rasters = tile->rasters;
        next->lastUsed = tile->lastUsed;
        if (tile->state == GeometryTile::Built) {
            // Keeps drawing until its replacement is built.
            next->readiness = tile->readiness;
            tile->replacement = std::move(next);
        } else {
            tile = std::move(next);
        }
        ++it;
    }
}

bool MapGeometryLayer::swapReloadedRasters()
{
    bool waiting = false;
    for (auto& entry : rasters_) {
        const std::shared_ptr<RasterTile> raster = entry.second.lock();
        if (!raster || !raster->pending)
            continue;
        const int32_t state = raster->pending->getState();
        if (state == Resource::Handler::Active) {
            cancelTerrainData(raster->data);
            raster->data = std::move(raster->pending);
            raster->pending.reset();
            raster->maskRevision = -1;  // a fresh mask: every annotation is painted again
        } else if (state == Resource::Handler::Failed) {
            // The drawn data stays.
            cancelTerrainData(raster->pending);
            raster->pending.reset();
        } else {
            waiting = true;
        }
    }
    return waiting;
}

bool MapGeometryLayer::checkTileServices(const std::vector<Map2D::IMap2DTileService*>& services)
{
    bool elevation = false;
    double finest = 0;
    std::vector<Map2D::IMap2DTileService*> accepted, elevationNow;
    for (Map2D::IMap2DTileService* s : services)
        if (s && accepts(*s)) {
            accepted.push_back(s);
            if (isElevation(*s) && s->isVisible()) {
                elevation = true;
                elevationNow.push_back(s);
                // In metres, whatever the service's units (degrees of a geographic service).
                const double r = s->resolutionAt(s->maxLod()) * (s->projection ? s->projection->unitScale : 1.0);
                finest = finest == 0 ? r : std::min(finest, r);
            }
        }
    // Ascending by layer priority (equal ones keep their order): where
    // elevation services overlap, the last one's heights win.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const Map2D::IMap2DTileService* a, const Map2D::IMap2DTileService* b) {
                         return a->mPriority < b->mPriority;
                     });
    std::stable_sort(elevationNow.begin(), elevationNow.end(),
                     [](const Map2D::IMap2DTileService* a, const Map2D::IMap2DTileService* b) {
                         return a->mPriority < b->mPriority;
                     });
    // A service that left takes every tile with it (tiles name their
    // services); one that joined drapes its imagery from the next
    // refinement on; shown or hidden elevation builds the tiles again, which
    // keep drawing until then.
    bool removed = false, added = false;
    for (Map2D::IMap2DTileService* s : services_)
        removed = removed || std::find(accepted.begin(), accepted.end(), s) == accepted.end();
    for (Map2D::IMap2DTileService* s : accepted)
        added = added || std::find(services_.begin(), services_.end(), s) == services_.end();
    const bool elevationChanged = elevationNow != elevationServices_;
    if (removed)
        release();
    else if (added)
        rasterNodes_.clear();
    services_ = accepted;
    elevationServices_ = elevationNow;
    hasElevation_ = elevation;
    finestElevation_ = finest;
    if (elevationChanged && !removed)
        rebuildHeights(nullptr);
    bool changed = removed || added || elevationChanged;
    changed = applyReloads() || changed;
    loadingServices_.clear();
    swapReloadedRasters();
    paintAnnotationMasks();
    changed = checkServiceRanges() || changed;

    // Shown or hidden imagery, a new draw order or new settings, and
    // annotated services: the imagery is selected again.
    std::map<const Map2D::IMap2DTileService*, std::pair<int32_t, int32_t>> settings;
    for (const Map2D::IMap2DTileService* s : services_)
        if (s->isVisible()) {
            settings[s] = {s->drawOrder, s->renderOptionsVersion};
            changed = changed || s->annotationManager() != nullptr;
        }
    changed = changed || settings != serviceSettings_;
    serviceSettings_.swap(settings);
    return changed;
}

void MapGeometryLayer::update(const std::vector<Map2D::IMap2DTileService*>& services,
                              const Foundation::Camera& camera, Tarv::IProjection* compositeProjection)
{
    ++frame_;
    if (compositeProjection != composite_) {
        // A change the composite did not announce (to or from "NONE"): the
        // tiles are made again.
        useProjection(compositeProjection);
        release();
    }
    for (auto& entry : cache_)
        if (entry.second->stale) {
            // Moved into a new projection: fresh buffers, fresh imagery batches.
            entry.second->stale = false;
            entry.second->releaseBuffers();
            if (!uploadTile(*entry.second))
                entry.second->state = GeometryTile::Failed;
        }
    // Run in every update, whatever else asks for a selection.
    const bool servicesChanged = checkTileServices(services);

    // Changed annotations: every cached tile is made again from the same
    // height maps (still held by the drawn tiles) and built at once.
    if (const int32_t revision = annotationRevision_.load(); revision != builtRevision_) {
        builtRevision_ = revision;
        for (auto& entry : cache_)
            if (entry.second && entry.second->state == GeometryTile::Built) {
                // Built again at once from the same heights: still shown,
                // with the imagery and the stamp of the tile it replaces.
                const TilePtr before = entry.second;
                entry.second = createTile(entry.first, services_);
                entry.second->activated = before->activated;
                entry.second->rasters = before->rasters;
                entry.second->lastUsed = before->lastUsed;
            }
    }

    const std::vector<TileKey> previous = requestedKeys_;
    std::vector<TileKey> visible, leaves;
    if (tileComposite_) {
        if (registeredLevels_[0] != minLod || registeredLevels_[1] != maxLod || registeredPatch_ != patchBelowMinLod)
            registerTileConsumer();
        if (!services_.empty()) {
            tileComposite_->visibleTiles(visible);
            tileComposite_->leafTiles(leaves);
        }
    } else if (!services_.empty()) {
        Map::Tile::SelectionInput in;
        in.terrain = this;
        in.camera = &camera;
        in.compositeProjection = composite_;
        in.refSize = Map::Tile::referenceSize(camera.viewportWidth, camera.viewportHeight);
        in.minLod = minLod;
        in.maxLod = maxLod;
        in.force = patchBelowMinLod;
        Map::Tile::selectTiles(in, visible, leaves);
    }
    requestedKeys_ = visible;
    selected_ = leaves;

    // The requested keys are followed again only when something may have
    // changed what they need: a camera that keeps moving (or keeps still)
    // over the same keys changes nothing. With fewer than two keys the
    // comparison tells too little: every update selects.
    const bool viewChanged = (camera.flags & Foundation::Camera::Moved) != 0;
    const bool reselect = viewChanged != lastViewChanged_ || drawListChanged_ || servicesChanged ||
                          visible.size() < 2 || previous != visible;
    lastViewChanged_ = viewChanged;
    if (reselect) {
        ++frameCounter_;
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (!fromComposite(eye, eyeMercator_[0], eyeMercator_[1]))
            eyeMercator_[0] = eyeMercator_[1] = 0;
        std::vector<TileKey> fresh;
        refreshRequestedTiles(previous, fresh);
        selectImagery(camera, visible, leaves, fresh);
        freshKeys_.swap(fresh);
    }
    rebuildDrawList(visible, leaves, camera);
    maintainImagery();
    idle_ = loadingServices_.empty();
    // Frames keep coming while the view moves.
    if (viewChanged && tileComposite_)
        tileComposite_->markDirty();
    evict();
}

void MapGeometryLayer::refreshRequestedTiles(const std::vector<TileKey>& previous, std::vector<TileKey>& fresh)
{
    // Every requested key is loaded, parents included, so that a coarser tile
    // is at hand while a finer one builds.
    for (const TileKey& key : requestedKeys_) {
        TilePtr& tile = cache_[key];
        if (!tile) {
            tile = createTile(key, services_);
            fresh.push_back(key);
        } else if (tile->shown() && tile->lastUsed != frameCounter_ - 1) {
            fresh.push_back(key);  // back in use: its imagery is hung on it again
        }
        tile->lastUsed = frameCounter_;
        syncTileItem(key, tile);
    }
    // Keys no longer wanted go unless their tile is complete, drawn with all
    // of its own imagery: a tile still waiting for heights or imagery is
    // dropped, and the loads of its height maps are cancelled when no other
    // tile waits for them.
    for (const TileKey& key : previous)
        if (const auto it = cache_.find(key); it != cache_.end() && it->second->lastUsed != frameCounter_ &&
                                              !(it->second->shown() && rastersReady(key))) {
            cache_.erase(it);
            tileCache.erase(key);
        }
}

void MapGeometryLayer::rebuildDrawList(const std::vector<TileKey>& visible, const std::vector<TileKey>& leaves,
                                       const Foundation::Camera& camera)
{
    for (const TileKey& key : visible) {
        const auto found = cache_.find(key);
        if (found == cache_.end())
            continue;
        TilePtr& tile = found->second;
        if (const TilePtr next = tile->replacement) {
            // Reloaded heights: the tile is drawn until its replacement is built.
            if (heightsSettled(*next)) {
                tile->replacement.reset();
                if (buildTile(*next) && uploadTile(*next)) {
                    next->state = GeometryTile::Built;
                    next->activated = tile->activated;
                    next->rasters = tile->rasters;
                    next->lastUsed = tile->lastUsed;
                    tile = next;
                }
            }
        }
        if (tile->state == GeometryTile::Waiting && heightsSettled(*tile)) {
            const bool built = buildTile(*tile) && uploadTile(*tile);
            tile->state = built ? GeometryTile::Built : GeometryTile::Failed;
        }
        syncTileItem(key, tile);
    }
    activateTiles(visible, camera);

    // With the shared selection the tiles every consumer has loaded are
    // drawn; a key not built yet still falls back to its nearest built ancestor.
    std::vector<TileKey> renderSet;
    if (tileComposite_ && !services_.empty())
        tileComposite_->renderTiles(renderSet);
    else
        renderSet = leaves;

    std::vector<TilePtr> drawn;
    std::set<TileKey> drawnKeys;
    int32_t drawnMax = 0;
    for (const TileKey& key : renderSet) {
        const auto found = cache_.find(key);
        // Not built yet: the nearest built ancestor stands in.
        TilePtr shown = found != cache_.end() && found->second->shown() ? found->second : nullptr;
        for (TileKey up = key; !shown && up.lod > 0;) {
            up = {up.x / 2, up.y / 2, up.lod - 1};
            const auto it = cache_.find(up);
            if (it != cache_.end() && it->second->shown())
                shown = it->second;
        }
        if (shown && drawnKeys.insert(shown->key).second) {
            refreshBatches(*shown);
            applyDefaultTexture(*shown, camera);
            drawn.push_back(shown);
            drawnMax = std::max(drawnMax, shown->key.lod);
        }
    }
    drawnMaxLod_ = drawnMax;
    if (sortTiles)
        sortByEyeDistance(drawn, camera);
    // A changed draw list (another render set, other tiles drawn, new
    // annotations) has the next update select again.
    const int32_t annotations = builtRevision_;
    drawListChanged_ = renderSet != drawKeys_ || annotations != drawnAnnotationRevision_;
    drawKeys_.swap(renderSet);
    drawnAnnotationRevision_ = annotations;
    {
        std::lock_guard<std::mutex> lock(drawnLock_);
        if (drawn != drawn_) {
            ++drawListRevision;
            drawListChanged_ = true;
        }
        drawn_.swap(drawn);
    }
}

void MapGeometryLayer::sortByEyeDistance(std::vector<TilePtr>& tiles, const Foundation::Camera& camera) const
{
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double x, y;
    if (!fromComposite(eye, x, y))
        return;
    // Distance from the eye to the nearest point of the tile's rectangle; 0 inside.
    auto distance = [x, y](const TilePtr& tile) {
        const double dx = std::max({tile->rect[0] - x, 0.0, x - tile->rect[2]});
        const double dy = std::max({tile->rect[1] - y, 0.0, y - tile->rect[3]});
        return dx * dx + dy * dy;
    };
    std::stable_sort(tiles.begin(), tiles.end(),
                     [&](const TilePtr& a, const TilePtr& b) { return distance(a) < distance(b); });
}

bool MapGeometryLayer::isServiceIdle(uint32_t mapTypeIndex, bool& complete) const
{
    for (const Map2D::IMap2DTileService* s : services_)
        if (static_cast<uint32_t>(s->mapTypeIndex()) == mapTypeIndex) {
            complete = !loadingServices_.count(s);
            return true;
        }
    return false;
}

void MapGeometryLayer::applyDefaultTexture(GeometryTile& tile, const Foundation::Camera& camera)
{
    if (tile.bareBatches.empty())
        return;
    const uint32_t texture = defaultTexture && defaultTexture->data &&
                                     defaultTexture->data->getState() == Resource::Handler::Active
                                 ? defaultTexture->data->textureId
                                 : 0;
    // The texture repeats every 128 h metres, h the largest power-of-two
    // part of the half world not above the camera's distance to the ground.
    double g = camera.pixelScale;
    if (!camera.isOrthographic()) {
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (geocentric_) {
            double geo[3];
            Foundation::Geodesy::ecefToGeodetic(eye, geo);
            g = std::fabs(geo[2]);
        } else {
            g = std::fabs(eye[2]);
        }
    }
    double h = kTerrainHalfWorld;
    while (h > g && h > 1e-3)
        h *= 0.5;
    const double period = 128 * h;
    for (size_t index : tile.bareBatches) {
        if (index >= tile.mesh.batches.size())
            continue;
        Render::MeshBatch& batch = tile.mesh.batches[index];
        batch.diffuseTexture = texture;
        Render::Matrix16f& m = batch.textureMatrix;
        m = Render::identity16f();
        if (!texture)
            continue;
        m[0] = static_cast<float>((tile.rect[2] - tile.rect[0]) / period);
        m[5] = static_cast<float>((tile.rect[3] - tile.rect[1]) / period);
        m[12] = static_cast<float>(std::fmod(tile.rect[0] / period, 1.0));
        m[13] = static_cast<float>(std::fmod(tile.rect[1] / period, 1.0));
    }
}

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

void MapGeometryLayer::removeService(const Map2D::IMap2DTileService* service)
{
    const bool elevation =
        std::find(elevationServices_.begin(), elevationServices_.end(), service) != elevationServices_.end() ||
        (service && isElevation(*service));
    if (elevation) {
        clear();
        return;
    }
    auto named = [service](const auto& entry) { return entry.first == service; };
    for (auto& entry : cache_)
        for (GeometryTile* tile = entry.second.get(); tile; tile = tile->replacement.get()) {
            tile->rasters.erase(std::remove_if(tile->rasters.begin(), tile->rasters.end(), named),
                                tile->rasters.end());
            tile->batchesFor.clear();  // made again without the imagery
        }
    for (auto& node : rasterNodes_)
        node.second->rasters.erase(
            std::remove_if(node.second->rasters.begin(), node.second->rasters.end(), named),
            node.second->rasters.end());
    for (auto it = rasters_.begin(); it != rasters_.end();)
        it = it->first.first == service ? rasters_.erase(it) : std::next(it);
    services_.erase(std::remove(services_.begin(), services_.end(), service), services_.end());
    serviceSettings_.erase(service);
    loadingServices_.erase(service);
    for (auto it = serviceStates_.begin(); it != serviceStates_.end();)
        it = it->second.service == service ? serviceStates_.erase(it) : std::next(it);
}

bool MapGeometryLayer::refineImagery(const ImageryView& view, const TileKey& key, std::vector<TileKey>& out)
{
    if (key.lod >= view.firstLod)
        out.push_back(key);
    const int32_t childLod = key.lod + 1;
    if (childLod > view.lastLod)
        return true;
    const double pixel = kTerrainWorld / std::ldexp(1.0, childLod) / 256.0;
    const Foundation::Camera& camera = *view.camera;
    const double* cm = view.cameraMercator;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const TileKey child{2 * key.x + j, 2 * key.y + i, childLod};
            double r[4];
            keyRectangle(child, r);
            double px = std::clamp(cm[0], r[0], r[2]);
            const double py = std::clamp(cm[1], r[1], r[3]);
            double a[3];
            double worldPixel = pixel, screen = DBL_MAX;
            bool outside = true;
            if (geocentric_) {
                if (std::fabs(cm[0] - px) > kTerrainHalfWorld)
                    px = px - r[0] >= 2.220446049250313e-16 ? r[0] + pixel : r[2] - pixel;
                double b[3];
                mercatorToEcef(px, py, view.groundHeight, a);
                mercatorToEcef(px + pixel, py, view.groundHeight, b);
                worldPixel = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2]));
                Foundation::Vector3<double> wa(a[0], a[1], a[2]), wb(b[0], b[1], b[2]);
                const bool projected = camera.project(wa) && camera.project(wb);
                auto inWindow = [&camera](const Foundation::Vector3<double>& w) {
                    return w.x >= camera.viewportX && w.x <= camera.viewportWidth && w.y >= camera.viewportY &&
                           w.y <= camera.viewportHeight && w.z >= 0 && w.z <= 1;
                };
                if (projected) {
                    screen = std::hypot(wa.x - wb.x, wa.y - wb.y);
                    outside = !inWindow(wa) && !inWindow(wb);
                }
            } else if (!toComposite(px, py, view.groundHeight, a)) {
                return false;
            }
            const double distance = std::sqrt((camera.eye.x - a[0]) * (camera.eye.x - a[0]) +
                                              (camera.eye.y - a[1]) * (camera.eye.y - a[1]) +
                                              (camera.eye.z - a[2]) * (camera.eye.z - a[2]));
            bool subdivide;
            if (camera.isOrthographic()) {
                const int32_t side = std::max(static_cast<int32_t>(camera.viewportWidth),
                                              static_cast<int32_t>(camera.viewportHeight));
                subdivide = camera.pixelScale < worldPixel && distance < side * worldPixel;
            } else if (outside) {
                subdivide = worldPixel > distance * view.distanceFactor;
            } else {
                subdivide = screen > 1.0;
            }
            subdivide = subdivide || (childLod <= view.firstLod && patchBelowMinLod);
            if (subdivide && !refineImagery(view, child, out))
                return false;
        }
    return true;
}

void MapGeometryLayer::requestRasterTiles(RasterNode& node, const TileKey& key, Map2D::IMap2DTileService& s,
                                          float priority)
{
    double rect[4];
    keyRectangle(key, rect);
    if (!isWebMercatorService(s) && !mercatorBoxTo(s.projection, rect))
        return;  // the service's projection cannot take the key
    // The service's level for the key: its texels about as large as the
    // key's at 256 texels a side.
    int32_t level = 0;
    if (!serviceLodForTile(s, rect, level))
        return;
    // Shrunk by a texel, so that tiles that only touch the key are not asked.
    const double res = s.resolutionAt(level);
    const double inner[4] = {rect[0] + res, rect[1] + res, rect[2] - res, rect[3] - res};
    std::vector<Map2D::TileRequest> requests;
    s.collectTiles(level, inner, requests, 0, 2.0f, 1.0f);
    for (Map2D::TileRequest& q : requests) {
        q.priority = priority;
        q.mapType = static_cast<uint32_t>(s.mapTypeIndex());
        q.setKey();
        auto& slot = rasters_[{&s, q.key}];
        std::shared_ptr<RasterTile> raster = slot.lock();
        if (!raster) {
            auto fresh = std::make_shared<RasterTileData>(s, q);
            if (!loadTerrainData(fresh, s, q, contextId_))
                continue;
            raster = std::make_shared<RasterTile>();
            raster->data = fresh;
            slot = raster;
        }
        node.rasters.emplace_back(&s, raster);
    }
}

void MapGeometryLayer::selectImagery(const Foundation::Camera& camera, const std::vector<TileKey>& visible,
                                     const std::vector<TileKey>& leaves, const std::vector<TileKey>& fresh)
{
    // The draped services with their data ranges in terrain levels (the
    // imagery keys are terrain keys): a service whose tiles are larger or
    // smaller than 256 pixels, or in another projection, has its finest data
    // at another level than its own deepest.
    std::vector<Map2D::IMap2DTileService*> draped;
    std::map<const Map2D::IMap2DTileService*, std::pair<int32_t, int32_t>> dataRange;
    int32_t deepest = maxLod;
    for (Map2D::IMap2DTileService* s : services_)
        if (!isElevation(*s) && s->isVisible() && s->isVisibleFrom(camera)) {
            draped.push_back(s);
            int32_t first = 28, last = 0;
            if (!dataLevels(static_cast<uint32_t>(s->mapTypeIndex()), first, last))
                computeServiceLodRange(*s, first, last);
            dataRange[s] = {std::max(first, 0), std::min(last, 28)};
            deepest = std::max(deepest, dataRange[s].second);
        }
    // The imagery this selection uses; the tiles keep only that.
    std::set<const RasterTile*> used;
    auto attach = [](GeometryTile& tile, const RasterNode& node) {
        for (const RasterRef& r : node.rasters)
            if (std::find(tile.rasters.begin(), tile.rasters.end(), r) == tile.rasters.end())
                tile.rasters.push_back(r);
    };
    std::vector<TileKey> imagery;
    if (!draped.empty() && !visible.empty()) {
        int32_t requestedMax = 0;
        for (const TileKey& k : visible)
            requestedMax = std::max(requestedMax, k.lod);
        ImageryView view;
        view.camera = &camera;
        view.distanceFactor = std::max(camera.pixelScale, 0.0004);
        view.firstLod = requestedMax;
        view.lastLod = std::min(deepest, requestedMax + 8);
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        if (!fromComposite(eye, view.cameraMercator[0], view.cameraMercator[1])) {
            view.cameraMercator[0] = eye[0];
            view.cameraMercator[1] = eye[1];
        }
        const std::set<TileKey> leafSet(leaves.begin(), leaves.end());
        std::vector<TileKey> candidates;
        for (const TileKey& q : visible) {
            candidates.assign(1, q);
            const auto found = cache_.find(q);
            if (found != cache_.end() && q.lod > requestedMax - 4 && leafSet.count(q)) {
                const GeometryTile& tile = *found->second;
                double box[6];
                tileWorldBox(q, box);
                if (camera.frustum.intersectsBox(
                        Foundation::AABB3<double>({box[0], box[1], box[2]}, {box[3], box[4], box[5]}))) {
                    // The key itself comes back as the first of its refinement.
                    candidates.clear();
                    if (q.lod < requestedMax)
                        candidates.push_back(q);
                    view.groundHeight = 0;
                    if (tile.state == GeometryTile::Built && tile.heightMapsRequested)
                        view.groundHeight =
                            tile.heightAt(std::clamp(view.cameraMercator[0], tile.rect[0], tile.rect[2]),
                                          std::clamp(view.cameraMercator[1], tile.rect[1], tile.rect[3]));
                    std::vector<TileKey> refined;
                    refineImagery(view, q, refined);
                    for (const TileKey& r : refined)
                        if (r != q || q.lod >= requestedMax)
                            candidates.push_back(r);
                }
            }
            for (const TileKey& r : candidates) {
                std::shared_ptr<RasterNode>& node = rasterNodes_[r];
                if (!node) {
                    node = std::make_shared<RasterNode>();
                    double rect[4];
                    keyRectangle(r, rect);
                    const double dx = std::max({rect[0] - view.cameraMercator[0], 0.0, view.cameraMercator[0] - rect[2]});
                    const double dy = std::max({rect[1] - view.cameraMercator[1], 0.0, view.cameraMercator[1] - rect[3]});
                    const float priority = static_cast<float>(100.0 / (std::hypot(dx, dy) + 1) + 1000000.0);
                    for (auto it = draped.rbegin(); it != draped.rend(); ++it) {
                        const std::pair<int32_t, int32_t>& range = dataRange[*it];
                        if (r.lod >= range.first && (range.second >= r.lod || maxLod >= r.lod))
                            requestRasterTiles(*node, r, **it, priority);
                    }
                }
                imagery.push_back(r);
                // The node's imagery goes to the key's tile and to its
                // ancestors, which stand in while finer tiles build. A node
                // the previous selection used hangs on those tiles already:
                // only the fresh ones among them take it.
                const int32_t bottom = std::max(std::min(drawnMaxLod_, r.lod - 8), minLod);
                if (node->lastUsed != 0 && node->lastUsed == frameCounter_ - 1) {
                    for (const TileKey& f : fresh)
                        if (f.lod >= bottom && f.lod <= r.lod && (r.x >> (r.lod - f.lod)) == f.x &&
                            (r.y >> (r.lod - f.lod)) == f.y)
                            if (const auto it = cache_.find(f); it != cache_.end())
                                attach(*it->second, *node);
                } else {
                    TileKey k = r;
                    if (k.lod > maxLod)
                        k = {k.x >> (k.lod - maxLod), k.y >> (k.lod - maxLod), maxLod};
                    for (; k.lod >= bottom; k = {k.x >> 1, k.y >> 1, k.lod - 1}) {
                        if (const auto it = cache_.find(k); it != cache_.end())
                            attach(*it->second, *node);
                        if (k.lod == 0)
                            break;
                    }
                }
                node->lastUsed = frameCounter_;
                for (const RasterRef& ref : node->rasters)
                    used.insert(ref.second.get());
            }
        }
    }
    // A node stays while the selection uses it or the tile of its key is
    // cached and drawn: a complete tile whose key returns shows its imagery
    // at once.
    auto keep = [this](const std::pair<const TileKey, std::shared_ptr<RasterNode>>& node) {
        if (node.second->lastUsed == frameCounter_)
            return true;
        const auto tile = cache_.find(node.first);
        return tile != cache_.end() && tile->second->shown();
    };
    for (auto it = rasterNodes_.begin(); it != rasterNodes_.end();)
        it = keep(*it) ? std::next(it) : rasterNodes_.erase(it);
    imageryKeys_.swap(imagery);
    for (auto& entry : cache_) {
        std::vector<RasterRef>& list = entry.second->rasters;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&used](const RasterRef& r) { return !used.count(r.second.get()); }),
                   list.end());
    }
}

void MapGeometryLayer::maintainImagery()
{
    // A draped service loads while imagery the last selection uses has not
    // arrived (or failed), or is being fetched again; whether a tile that
    // shows it is built or drawn yet does not matter.
    for (const auto& node : rasterNodes_) {
        if (node.second->lastUsed != frameCounter_)
            continue;
        for (const RasterRef& r : node.second->rasters) {
            const int32_t state = r.second->data->getState();
            if ((state != Resource::Handler::Active && state != Resource::Handler::Failed) || r.second->pending)
                loadingServices_.insert(r.first);
        }
    }
}

bool MapGeometryLayer::rastersReady(const TileKey& key) const
{
    const auto node = rasterNodes_.find(key);
    if (node == rasterNodes_.end())
        return true;
    for (const RasterRef& r : node->second->rasters) {
        const int32_t state = r.second->data->getState();
        if (state != Resource::Handler::Active && state != Resource::Handler::Failed)
            return false;
    }
    return true;
}

void MapGeometryLayer::activateTiles(const std::vector<TileKey>& visible, const Foundation::Camera& camera)
{
    const bool defaultReady = defaultTexture && defaultTexture->data &&
                              defaultTexture->data->getState() == Resource::Handler::Active &&
                              defaultTexture->data->textureId != 0;
    const bool moving = (camera.flags & Foundation::Camera::Moved) != 0;
    int32_t requestedMax = 0;
    for (const TileKey& key : visible)
        requestedMax = std::max(requestedMax, key.lod);
    const bool farBehind = defaultReady && requestedMax - drawnMaxLod_ > 4;
    bool activatedOne = false;
    for (const TileKey& key : visible) {
        const auto found = cache_.find(key);
        if (found == cache_.end())
            continue;
        const TilePtr& tile = found->second;
        if (tile->activated || tile->state != GeometryTile::Built)
            continue;
        if (!rastersReady(key) && !farBehind)
            continue;
        if (moving && activatedOne)
            continue;  // the next frame takes it
        tile->activated = true;
        activatedOne = true;
        syncTileItem(key, tile);
    }
    // While the view moves the tiles come one a frame: frames keep coming
    // until all are in.
    if (moving && activatedOne && tileComposite_)
        tileComposite_->markDirty();
}

// A mesh of one batch over a built tile's device positions and indices,
// placed and bounded like the tile, culling nothing.
static std::unique_ptr<Render::RenderableMesh> meshOverTilePositions(const GeometryTile& tile, int32_t renderableType,
                                                                     const char* shaderType)
{
    auto mesh = std::make_unique<Render::RenderableMesh>();
    mesh->renderableType = renderableType;
    mesh->modelMatrix = tile.mesh.modelMatrix;
    std::copy(tile.bounds, tile.bounds + 6, mesh->bounds);
    mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = tile.positionBuffer;
    batch.indexBuffer = tile.indexBuffer;
    batch.count = static_cast<uint32_t>(tile.indices.size());
    batch.vertexEnd = static_cast<uint32_t>(tile.world.size() / 3 - 1);
    batch.material.shaderType = shaderType;
    batch.material.cullMode = 2;
    mesh->batches.push_back(batch);
    return mesh;
}

bool MapGeometryLayer::render(Render::RenderList& list, int32_t layerId, const Foundation::Camera* camera,
                              const Render::RenderOptions* options)
{
    overlayMeshes_.clear();
    std::lock_guard<std::mutex> lock(drawnLock_);
    bool appended = false;
    if (drawn_.empty())
        return false;
    // Culling on for the terrain; the stencil test on for its tiles.
    pushState_.flag = 0;
    tilesPushState_.flag = 1;
    popState_.flag = options && options->stereoscopic && !options->quadBufferStereo;
    auto seen = [camera](const GeometryTile& tile) {
        const double* b = tile.bounds;
        return !camera ||
               camera->frustum.intersectsBox(Foundation::AABB3<double>({b[0], b[1], b[2]}, {b[3], b[4], b[5]}));
    };
    // A tile with neither imagery nor the default texture shows nothing
    // (its batches write depth only: ground for depth reads and for what is
    // drawn over it) and gives the lighting no normals.
    auto textured = [](const GeometryTile& tile) {
        for (const Render::MeshBatch& batch : tile.mesh.batches)
            if (batch.diffuseTexture)
                return true;
        return false;
    };
    list.add(&pushState_, layerId, 1.0f, 0);
    // While shadows are on, the shown tiles give the normal pass of the
    // deferred lighting their normals (drawn in that pass only: the tiles'
    // own batches draw their colour and depth).
    terrainMeshes_.clear();
    const bool shadows = options && options->shadowMapping;
    for (const TilePtr& tile : drawn_) {
        if (!seen(*tile) || !textured(*tile))
            continue;  // keeps its normals, if any, until shadows go off while it shows
        if (!prepareNormals(*tile, shadows) || !tile->positions() || !tile->indexBuffer)
            continue;
        auto normals = meshOverTilePositions(*tile, tile->mesh.renderableType, Render::ShaderTypeName::map2d);
        normals->renderReasonMask = Render::RenderReason::DEPTHNORMALPASS;
        normals->batches.front().normalBuffer = tile->normalBuffer;
        list.add(normals.get(), layerId, 1.0f, 0);
        terrainMeshes_.push_back(std::move(normals));
        appended = true;
    }
    list.add(&tilesPushState_, layerId, 1.0f, 0);
    for (const TilePtr& tile : drawn_)
        if (seen(*tile)) {
            list.add(&tile->mesh, layerId, 1.0f, 0);
            appended = true;
        }
    const float radius = options ? options->markerRadius : 0.0f;
    if (radius > 0)
        queueMarkerOverlays(list, layerId, *options);
    list.add(&popState_, layerId, 1.0f, 0);
    return appended;
}

void MapGeometryLayer::queueMarkerOverlays(Render::RenderList& list, int32_t layerId,
                                           const Render::RenderOptions& options)
{
    const float radius = options.markerRadius;
    // The marker's box: its position plus and minus the radius on each axis.
    const double m[3] = {options.markerPosition.x, options.markerPosition.y, options.markerPosition.z};
    for (const TilePtr& tile : drawn_) {
        const double* b = tile->bounds;
        bool meets = true;
        for (int c = 0; c < 3; ++c)
            meets = meets && b[c] < m[c] + radius && b[c + 3] > m[c] - radius;
        if (!meets || tile->indices.empty() || !tile->indexBuffer || !tile->positions())
            continue;
        auto overlay = meshOverTilePositions(*tile, 7, Render::ShaderTypeName::tileOverlay);  // x, y, z
        overlay->batches.front().material.blendMode = 1;
        list.add(overlay.get(), layerId, 1.0f, 0);
        overlayMeshes_.push_back(std::move(overlay));
    }
}

bool MapGeometryLayer::prepareNormals(GeometryTile& tile, bool wanted)
{
    Render::IContext* context = terrainContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!wanted) {
        if (tile.normalBuffer && device)
            device->destroyBuffer(tile.normalBuffer);
        tile.normalBuffer = 0;
        return false;
    }
    if (tile.normalBuffer)
        return true;
    const size_t count = tile.world.size() / 3, grid = tile.normals.size() / 3;
    if (!device || count == 0 || grid > count)
        return false;
    // The local normals, turned into the earth-centred frame at each vertex
    // on a globe (east, north and up there); skirts face up.
    std::vector<float> out(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const float local[3] = {i < grid ? tile.normals[3 * i] : 0.0f, i < grid ? tile.normals[3 * i + 1] : 0.0f,
                                i < grid ? tile.normals[3 * i + 2] : 1.0f};
        float* n = &out[3 * i];
        const double* p = &tile.world[3 * i];
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (!geocentric_ || !(length > 0)) {
            std::copy(local, local + 3, n);
            continue;
        }
        const double u[3] = {p[0] / length, p[1] / length, p[2] / length};
        const double h = std::hypot(u[0], u[1]);
        const double e[3] = {h > 0 ? -u[1] / h : 0.0, h > 0 ? u[0] / h : 1.0, 0};
        const double north[3] = {u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]};
        for (int c = 0; c < 3; ++c)
            n[c] = static_cast<float>(local[0] * e[c] + local[1] * north[c] + local[2] * u[c]);
    }
    tile.normalBuffer = device->createVertexBuffer(static_cast<int32_t>(out.size() * 4), out.data(), false);
    return tile.normalBuffer != 0;
}

bool MapGeometryLayer::getTileBounds(const TileKey& key, double box[6])
{
    tileWorldBox(key, box);
    return true;
}

bool MapGeometryLayer::isTileReady(const TileKey& key)
{
    const auto it = cache_.find(key);
    return it != cache_.end() && it->second->shown();
}

bool MapGeometryLayer::sampleHeight(const double point[3], double out[3], int32_t& level)
{
    double x, y;
    level = 0;
    if (!fromComposite(point, x, y))
        return false;
    std::lock_guard<std::mutex> lock(drawnLock_);
    const GeometryTile* best = nullptr;
    for (const TilePtr& tile : drawn_)
        if (tile->heightMapsRequested && tile->contains(x, y) && (!best || tile->key.lod > best->key.lod))
            best = tile.get();
    if (!best || !toComposite(x, y, best->heightAt(x, y), out))
        return false;
    level = best->key.lod;
    return true;
}

bool MapGeometryLayer::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                    double normal[3], int32_t& level, double& best)
{
    double d[3] = {direction[0], direction[1], direction[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0))
        return false;
    for (double& v : d)
        v /= length;
    bool found = false;
    std::lock_guard<std::mutex> lock(drawnLock_);
    for (const TilePtr& tile : drawn_) {
        const double* b = tile->bounds;
        double nearest[3];
        for (int i = 0; i < 3; ++i)
            nearest[i] = std::clamp(origin[i], b[i], b[i + 3]);
        const double boxDistance = std::sqrt((nearest[0] - origin[0]) * (nearest[0] - origin[0]) +
                                             (nearest[1] - origin[1]) * (nearest[1] - origin[1]) +
                                             (nearest[2] - origin[2]) * (nearest[2] - origin[2]));
        if (boxDistance >= best || !Map::rayIntersectsBox(origin, d, b))
            continue;
        const std::vector<uint16_t>& idx = tile->indices;
        for (size_t t = 0; t + 2 < idx.size(); t += 3) {
            double q[3], n[3];
            if (!Map::intersectRayTriangle(origin, d, &tile->world[3 * idx[t]], &tile->world[3 * idx[t + 1]],
                                           &tile->world[3 * idx[t + 2]], q, n))
                continue;
            const double distance = std::sqrt((q[0] - origin[0]) * (q[0] - origin[0]) +
                                              (q[1] - origin[1]) * (q[1] - origin[1]) +
                                              (q[2] - origin[2]) * (q[2] - origin[2]));
            if (distance < best) {
                best = distance;
                std::copy(q, q + 3, hit);
                std::copy(n, n + 3, normal);
                level = tile->key.lod;
                found = true;
            }
        }
    }
    return found;
}

} // namespace MapGeometry
