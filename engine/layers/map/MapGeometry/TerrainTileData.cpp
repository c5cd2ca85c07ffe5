// The loaded pieces of the terrain: height maps, imagery tiles, the geometry
// tile's buffers and surface, and the Web Mercator grid arithmetic.

#include "MapGeometry/TerrainCommon.h"

#include "ResourceJobs/ImageDecodeFailure.h"

namespace MapGeometry {

using namespace TerrainDetail;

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

// The decoder never reads the placement, so a service that moves its tiles
// re-places loaded and loading imagery alike on the render thread.
void RasterTileData::place(Map2D::IMap2DTileService& service)
{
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
}

int32_t HeightMapData::process(Resource::Job& job)
{
    Utils::MemoryStream& stream = job.data;
    if (stream.size() == 0)
        return NextSource;
    Tarv::Bitmap decoded;
    if (!decoded.decodeFromBuffer(stream) || decoded.width <= 0 || decoded.height <= 0) {
        Resource::explainUndecodedImage(job);
        return NextSource;
    }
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

RasterTileData::RasterTileData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& r)
    : Resource::Handler(100), request(r), retriesLeft(service.retryCount), filtering_(service.useFiltering != 0),
      discardMask_(service.hasFlag(Map2D::IMap2DTileService::DiscardMask)),
      premultiplied_(service.hasFlag(Map2D::IMap2DTileService::HavePremultiplyAlpha))
{
    priority = r.priority;
    place(service);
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
        if (!next.decodeFromBuffer(stream) || next.width <= 0 || next.height <= 0) {
            Resource::explainUndecodedImage(job);
            break;
        }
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
    imageFormat = decoded.format;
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
    const double origin[3] = {mesh.modelMatrix()[12], mesh.modelMatrix()[13], mesh.modelMatrix()[14]};
    std::vector<float> xyz;
    xyz.reserve(world.size());
    for (size_t i = 0; i < world.size(); ++i)
        xyz.push_back(static_cast<float>(world[i] - origin[i % 3]));
    positionBuffer = device->createVertexBuffer(static_cast<int32_t>(xyz.size() * 4), xyz.data(), false);
    return positionBuffer;
}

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

} // namespace MapGeometry
