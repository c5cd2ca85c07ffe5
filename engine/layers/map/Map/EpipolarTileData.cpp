#include "Map/EpipolarTileData.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "LayerBase/Animation.h"
#include "Map/RayTests.h"
#include "Map2D/ImageTileStyle.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "TileService/AnnotationManager.h"
#include "TileService/IMap2DTileService.h"
#include "Utils/MemoryStream.h"
#include "context/IContext.h"

namespace Map {

EpipolarTileData::EpipolarTileData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& tileRequest,
                                   Tarv::IProjection* compositeProjection)
    : Resource::Handler(100), request(tileRequest), useFiltering_(service.useFiltering != 0),
      overrideFiltering_(service.overrideFiltering != 0), filterBits_(service.filterBits), opacity_(service.alpha),
      useDepthTest_(service.useDepthTest != 0), retriesLeft_(service.retryCount),
      premultiplied_(service.hasFlag(Map2D::IMap2DTileService::HavePremultiplyAlpha))
{
    renderableType = 0;
    double box[4], uv[4];
    service.tileGeometry(request, box, uv, gridInput_.matrix);
    std::copy(box, box + 4, gridInput_.extent);
    std::copy(uv, uv + 4, gridInput_.uv);
    gridInput_.from = service.projection;
    gridInput_.to = compositeProjection;
    gridInput_.cells = gridCellsFor(service.projection, compositeProjection, request.lod);
    gridInput_.height = service.heightOffset;
    // The grid is made here, on the API thread: projections are not shared with the loader threads.
    gridBuilt_ = buildTileGrid(gridInput_, grid_);
    if (gridBuilt_)
        std::copy(grid_.bounds, grid_.bounds + 6, bounds);
    if (Render::IContext* context = Render::IContext::current())
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            anySizeTextures_ = (device->getCaps() & Tarv::RenderCore::DeviceCaps::NonPowerOfTwo) != 0;
}

EpipolarTileData::~EpipolarTileData()
{
    for (Render::MeshBatch& b : batches)
        Animation::Manager::instance().cancelTarget(&b.material.color[3]);
}

int32_t EpipolarTileData::process(Resource::Job& job)
{
    reloadWanted = false;
    Utils::MemoryStream& stream = job.data;
    while (stream.tell() >= 0 && static_cast<uint64_t>(stream.tell()) + 1 < stream.size()) {
        Tarv::Bitmap next;
        const int64_t before = stream.tell();
        if (!next.decodeFromBuffer(stream) || stream.tell() <= before) {
            Resource::explainUndecodedImage(job);
            break;
        }
        if (next.format == Tarv::Alpha8)
            secondImage_ = std::move(next);
        else
            image_ = std::move(next);
    }
    hasAlpha_ = Map2D::imageHasAlpha(image_.format);
    if (premultiplied_ && image_.format == Tarv::RGBA8)
        premultiplied_ = image_.hasValidPremultipliedAlpha();
    imageWidth = static_cast<uint32_t>(std::max(image_.width, 0));
    imageHeight = static_cast<uint32_t>(std::max(image_.height, 0));
    if (image_.width <= 0 || image_.height <= 0 || !gridBuilt_)
        return NextSource;
    if (image_.isPowerOfTwo() || anySizeTextures_ || image_.convertToPowerOfTwo())
        return Done;
    return NextSource;
}

bool EpipolarTileData::activate()
{
    if (image_.width <= 0 || image_.height <= 0 || !upload())
        return false;
    stateFlags |= kReady;
    return true;
}

bool EpipolarTileData::upload()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || grid_.vertices.empty() || grid_.indices.empty())
        return false;
    if (!batches.empty()) {
        for (Render::MeshBatch& b : batches)
            Animation::Manager::instance().cancelTarget(&b.material.color[3]);
        releaseBuffers(true);
    }
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(grid_.vertices.size() * sizeof(float)),
                                                        grid_.vertices.data(), false);
    batch.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(grid_.indices.size() * sizeof(uint16_t)),
                                                  grid_.indices.data(), false);
    const int32_t flags = (overrideFiltering_ ? int32_t(Tarv::RenderCore::TextureFlags::ExplicitFilter) : 0) |
                          (useFiltering_ ? 12 : 8);
    batch.diffuseTexture = context->createTexture2D(image_.format, image_.bitsPerPixel, image_.width, image_.height,
                                                    image_.pixels.data(), flags, filterBits_);
    if (!batch.vertexBuffers[0] || !batch.indexBuffer || !batch.diffuseTexture) {
        if (batch.vertexBuffers[0])
            device->destroyBuffer(batch.vertexBuffers[0]);
        if (batch.indexBuffer)
            device->destroyBuffer(batch.indexBuffer);
        if (batch.diffuseTexture)
            device->destroyTexture(batch.diffuseTexture);
        return false;
    }
    batch.streamStrides[0] = 5 * sizeof(float);
    batch.interleaved = 1;  // u, v, x, y, z in one buffer
    batch.count = static_cast<uint32_t>(grid_.indices.size());
    batch.firstVertex = grid_.minIndex;
    batch.vertexEnd = grid_.maxIndex + 1;
    batch.material.depthTest = useDepthTest_;
    batch.material.depthWrite = useDepthTest_;
    // Back faces away: the far side of a globe never shows through the near one.
    batch.material.cullMode = 0;
    batch.material.shaderType = Render::ShaderTypeName::map2d;
    if (secondImage_.width > 0) {
        batch.layerTextures[0] = context->createTexture2D(Tarv::Alpha8, 8, secondImage_.width, secondImage_.height,
                                                       secondImage_.pixels.data(), flags, filterBits_);
        secondImage_.clear(false);
    }
    blendMode = Map2D::imageTileBlend(image_.format, premultiplied_, hasAlpha_ || opacity_ < 1);
    Map2D::applyImageBlend(batch, blendMode, opacity_);
    // The colour settings of an earlier activation stay (a reload keeps them).
    if (styled_) {
        batch.material.style = &shaderSettings;
        batch.material.flags = styledFlags_;
        batch.layerTextureMatrix = gridMatrix_;
    }
    // High dynamic range images also take the material's alpha (flag 8).
    Map2D::applyImageFormatFlags(batch, image_.format, Map2D::kHighDynamicRangeBatchFlag | 0x8);
    for (int a = 0; a < 3; ++a) {
        batch.boundsMin[a] = static_cast<float>(grid_.bounds[a] - grid_.origin[a]);
        batch.boundsMax[a] = static_cast<float>(grid_.bounds[a + 3] - grid_.origin[a]);
    }
    setModelMatrix(Render::Mat44<double>());
    editModelMatrix().translate(grid_.origin[0], grid_.origin[1], grid_.origin[2]);
    batches.assign(1, batch);
    image_.clear(false);
    return true;
}

bool EpipolarTileData::deactivate()
{
    for (Render::MeshBatch& b : batches)
        Animation::Manager::instance().cancelTarget(&b.material.color[3]);
    stateFlags &= ~kReady;
    releaseBuffers(true);
    return true;
}

bool EpipolarTileData::retrySameSource(Resource::Job&)
{
    const int32_t n = retriesLeft_;
    retriesLeft_ = n - 1;
    return n >= 1;
}

int64_t EpipolarTileData::memoryBytes()
{
    return static_cast<int64_t>(image_.pixels.size() + secondImage_.pixels.size() +
                                grid_.vertices.size() * sizeof(float) + sizeof(*this));
}

void EpipolarTileData::applyAppearance()
{
    if (getState() != Active)
        return;
    for (Render::MeshBatch& b : batches) {
        for (float& channel : b.material.color)
            Animation::Manager::instance().cancelTarget(&channel);
        Map2D::applyImageBlend(b, blendMode, opacity_);
        b.material.depthTest = useDepthTest_;
        b.material.depthWrite = useDepthTest_;
    }
}

void EpipolarTileData::setBounds(Map2D::IMap2DTileService& service, const double box[4])
{
    std::copy(box, box + 4, request.box);
    double extent[4], uv[4];
    service.tileGeometry(request, extent, uv, gridInput_.matrix);
    std::copy(extent, extent + 4, gridInput_.extent);
    std::copy(uv, uv + 4, gridInput_.uv);
    // The quad follows: its grid is made again where the service now puts
    // the tile, and a drawn tile's vertices are replaced.
    TileGrid grid;
    if (!buildTileGrid(gridInput_, grid))
        return;
    grid_ = std::move(grid);
    gridBuilt_ = true;
    std::copy(grid_.bounds, grid_.bounds + 6, bounds);
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (batches.empty() || !device || grid_.vertices.empty() || grid_.indices.empty())
        return;
    Render::MeshBatch& batch = batches[0];
    const uint32_t vertices = device->createVertexBuffer(
        static_cast<int32_t>(grid_.vertices.size() * sizeof(float)), grid_.vertices.data(), false);
    const uint32_t indices = device->createIndexBuffer(
        static_cast<int32_t>(grid_.indices.size() * sizeof(uint16_t)), grid_.indices.data(), false);
    if (!vertices || !indices) {
        if (vertices)
            device->destroyBuffer(vertices);
        if (indices)
            device->destroyBuffer(indices);
        return;
    }
    device->destroyBuffer(batch.vertexBuffers[0]);
    device->destroyBuffer(batch.indexBuffer);
    batch.vertexBuffers[0] = vertices;
    batch.indexBuffer = indices;
    batch.count = static_cast<uint32_t>(grid_.indices.size());
    batch.firstVertex = grid_.minIndex;
    batch.vertexEnd = grid_.maxIndex + 1;
    for (int a = 0; a < 3; ++a) {
        batch.boundsMin[a] = static_cast<float>(grid_.bounds[a] - grid_.origin[a]);
        batch.boundsMax[a] = static_cast<float>(grid_.bounds[a + 3] - grid_.origin[a]);
    }
    setModelMatrix(Render::Mat44<double>());
    editModelMatrix().translate(grid_.origin[0], grid_.origin[1], grid_.origin[2]);
}

void EpipolarTileData::applyColours(const Map2D::IMap2DTileService& service)
{
    gridMatrix_ = Map2D::applyServiceColours(service, Map2D::TileFrame::fromArrays(gridInput_.extent, gridInput_.uv),
                                             shaderSettings);
    for (Render::MeshBatch& b : batches) {
        Map2D::styleImageBatch(service, shaderSettings, gridMatrix_, b);
        styledFlags_ = b.material.flags;
    }
    styled_ = true;
}

bool EpipolarTileData::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                    double normal[3])
{
    if (batches.empty() || grid_.positions.size() < 9)
        return false;
    double d[3] = {direction[0], direction[1], direction[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length > 0)
        for (double& v : d)
            v /= length;
    double best = std::numeric_limits<double>::max();
    bool found = false;
    const std::vector<double>& p = grid_.positions;
    for (size_t t = 0; t + 8 < p.size(); t += 9) {
        double h[3], n[3] = {0, 0, 0};
        if (!intersectRayTriangle(origin, d, &p[t], &p[t + 3], &p[t + 6], h, n))
            continue;
        const double dist = std::sqrt((h[0] - origin[0]) * (h[0] - origin[0]) + (h[1] - origin[1]) * (h[1] - origin[1]) +
                                      (h[2] - origin[2]) * (h[2] - origin[2]));
        if (dist < best) {
            best = dist;
            std::copy(h, h + 3, hit);
            std::copy(n, n + 3, normal);
            found = true;
        }
    }
    return found;
}

} // namespace Map
