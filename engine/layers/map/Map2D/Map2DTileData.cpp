#include "Map2D/Map2DTileData.h"

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Map2D/ImageTileStyle.h"
#include "LayerBase/Animation.h"
#include "Projection/IProjection.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "TileService/IMap2DTileService.h"
#include "Utils/MemoryStream.h"
#include "context/IContext.h"

namespace Map2D {

Map2DTileData::Map2DTileData(Tarv::IProjection* compositeProjection, IMap2DTileService& service,
                             const TileRequest& tileRequest, uint64_t blendTimeMs, bool filtering, bool depthTest,
                             float depth)
    : Resource::Handler(100), request(tileRequest), service_(&service), serviceProjection_(service.projection),
      compositeProjection_(compositeProjection), depth_(depth), blendTime_(blendTimeMs), filtering_(filtering),
      overrideFiltering_(service.overrideFiltering != 0), filterBits_(service.filterBits), depthTest_(depthTest),
      premultiplied_(service.hasFlag(IMap2DTileService::HavePremultiplyAlpha)),
      discardMask_(service.hasFlag(IMap2DTileService::DiscardMask)), retriesLeft_(service.retryCount),
      placedVertices_(service.hasFlag(IMap2DTileService::CustomVertices))
{
    renderableType = 0;  // s, t, x, y, z vertices
    for (float& c : fadeColour)
        c = service.alpha;
    double box[4], uv[4];
    service.tileGeometry(request, box, uv, matrix_);
    frame_ = TileFrame::fromArrays(box, uv);
    // A service that places the vertices is asked here, on the thread that
    // owns it, not by the loader thread that decodes the image.
    if (placedVertices_) {
        Map::TileGridInput in;
        if (!gridInput(in) || !Map::buildTileGrid(in, grid_))
            grid_ = Map::TileGrid();
    }
    if (Render::IContext* context = Render::IContext::current())
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            npotTextures_ = (device->getCaps() & Tarv::RenderCore::DeviceCaps::NonPowerOfTwo) != 0;
}

Map2DTileData::~Map2DTileData()
{
    cancelFades();
}

void Map2DTileData::cancelFades()
{
    for (Render::MeshBatch& batch : batches)
        for (float& channel : batch.material.color)
            Animation::Manager::instance().cancelTarget(&channel);
}

int32_t Map2DTileData::process(Resource::Job& job)
{
    // Nothing in this engine's load results asks for a refresh of a tile just loaded.
    refreshWanted_ = false;
    Utils::MemoryStream& stream = job.data;
    if (stream.size() == 0)
        return Resource::Handler::NextSource;
    // Images one after another: 8-bit masks (the first is the tile's mask, a
    // later one the limit mask of annotations), any other the tile image.
    bool firstMaskSeen = false;
    while (stream.tell() >= 0 && static_cast<uint64_t>(stream.tell()) + 1 < stream.size()) {
        Tarv::Bitmap next;
        const int64_t before = stream.tell();
        if (!next.decodeFromBuffer(stream) || stream.tell() <= before) {
            Resource::explainUndecodedImage(job);
            break;
        }
        if (next.format == Tarv::Alpha8) {
            if (!firstMaskSeen) {
                firstMask_ = std::move(next);
                firstMaskSeen = true;
            } else {
                secondMask_ = std::move(next);
            }
        } else {
            if (next.channels == 1 && next.bitsPerPixel == 8)
                next.expandGrayToRGB();
            image = std::move(next);
        }
    }
    return buildGeometry() ? Resource::Handler::Done : Resource::Handler::NextSource;
}

bool Map2DTileData::gridInput(Map::TileGridInput& in) const
{
    in.extent[0] = frame_.x0;
    in.extent[1] = frame_.y0;
    in.extent[2] = frame_.x1;
    in.extent[3] = frame_.y1;
    in.uv[0] = frame_.s0;
    in.uv[1] = frame_.t0;
    in.uv[2] = frame_.s1;
    in.uv[3] = frame_.t1;
    std::copy(matrix_, matrix_ + 16, in.matrix);
    in.cells = Map::gridCellsFor(serviceProjection_, compositeProjection_, request.lod, placedVertices_);
    in.from = serviceProjection_;
    in.to = compositeProjection_;
    in.flatZ = true;
    in.flatHeight = depth_;
    if (!placedVertices_ || !service_)
        return true;
    const IMap2DTileService* service = service_;
    in.placeVertex = [service](const double framePoint[3], double out[3]) {
        return service->projectVertex(framePoint, out);
    };
    // The footprint: the request's box, carried into the composite projection.
    const double* box = request.box;
    double corners[12] = {box[0], box[1], 0, box[2], box[1], 0, box[0], box[3], 0, box[2], box[3], 0};
    if (Map::needsConversion(serviceProjection_, compositeProjection_) &&
        !serviceProjection_->transform(compositeProjection_, corners, true, 4, -1))
        return false;
    double* b = in.placedBounds;
    b[0] = b[3] = corners[0];
    b[1] = b[4] = corners[1];
    b[2] = b[5] = 0;
    for (int k = 1; k < 4; ++k) {
        b[0] = std::min(b[0], corners[k * 3]);
        b[3] = std::max(b[3], corners[k * 3]);
        b[1] = std::min(b[1], corners[k * 3 + 1]);
        b[4] = std::max(b[4], corners[k * 3 + 1]);
    }
    for (int a = 0; a < 6; ++a)
        if (!std::isfinite(b[a]))
            return false;
    return true;
}

bool Map2DTileData::buildGeometry()
{
    if (placedVertices_) {
        if (grid_.vertices.empty())
            return false;
    } else {
        Map::TileGridInput in;
        if (!gridInput(in) || !Map::buildTileGrid(in, grid_))
            return false;
    }
    hasAlpha_ = imageHasAlpha(image.format);
    if (premultiplied_ && hasAlpha_)
        premultiplied_ = image.hasValidPremultipliedAlpha();
    if (hasNoImage())
        return false;
    if (!image.isPowerOfTwo() && !npotTextures_ && !image.convertToPowerOfTwo())
        return false;
    if (firstMask_.width > 0) {
        firstMaskOpaque_ = true;
        const size_t n = static_cast<size_t>(firstMask_.width) * firstMask_.height;
        for (size_t i = 0; i < n && i < firstMask_.pixels.size(); ++i)
            if (firstMask_.pixels[i] != 255) {
                firstMaskOpaque_ = false;
                break;
            }
    }
    return true;
}

bool Map2DTileData::activate()
{
    if (!createMesh())
        return false;
    image.clear(false);
    if (discardMask_) {
        firstMask_.clear(false);
        secondMask_.clear(false);
    }
    startBlend(true);
    grid_.vertices.clear();
    grid_.vertices.shrink_to_fit();
    grid_.indices.clear();
    grid_.indices.shrink_to_fit();
    stateFlags |= kReady;
    return true;
}

bool Map2DTileData::createMesh()
{
    if (hasNoImage() || grid_.vertices.empty() || grid_.indices.empty())
        return false;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    if (!batches.empty()) {
        cancelFades();
        releaseBuffers(true);
    }
    setModelMatrix(Render::Mat44<double>());
    editModelMatrix().translate(grid_.origin[0], grid_.origin[1], grid_.origin[2]);
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(grid_.vertices.size() * sizeof(float)),
                                                        grid_.vertices.data(), false);
    batch.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(grid_.indices.size() * sizeof(uint16_t)),
                                                  grid_.indices.data(), false);
    if (batch.vertexBuffers[0] == 0 || batch.indexBuffer == 0) {
        if (batch.vertexBuffers[0])
            device->destroyBuffer(batch.vertexBuffers[0]);
        if (batch.indexBuffer)
            device->destroyBuffer(batch.indexBuffer);
        return false;
    }
    batch.streamStrides[0] = 5 * sizeof(float);
    batch.interleaved = 1;  // u, v, x, y, z in one buffer
    batch.count = static_cast<uint32_t>(grid_.indices.size());
    batch.firstVertex = grid_.minIndex;
    batch.vertexEnd = grid_.maxIndex + 1;
    batch.material.shaderType = Render::ShaderTypeName::map2d;
    batch.material.cullMode = 2;
    for (int a = 0; a < 3; ++a) {
        batch.boundsMin[a] = static_cast<float>(grid_.bounds[a] - grid_.origin[a]);
        batch.boundsMax[a] = static_cast<float>(grid_.bounds[a + 3] - grid_.origin[a]);
    }
    const int32_t flags = (overrideFiltering_ ? int32_t(Tarv::RenderCore::TextureFlags::ExplicitFilter) : 0) |
                          (filtering_ ? 12 : 8);
    batch.diffuseTexture = context->createTexture2D(image.format, image.bitsPerPixel, image.width, image.height,
                                                    image.pixels.data(), flags, filterBits_);
    if (batch.diffuseTexture == 0) {
        device->destroyBuffer(batch.vertexBuffers[0]);
        device->destroyBuffer(batch.indexBuffer);
        return false;
    }
    batch.material.depthTest = depthTest_;
    batch.material.depthWrite = depthTest_;
    if (firstMask_.width > 0 && !firstMaskOpaque_)
        batch.layerTextures[0] = context->createTexture2D(Tarv::Alpha8, 8, firstMask_.width, firstMask_.height,
                                                       firstMask_.pixels.data(), flags, filterBits_);
    maskTexture_ = batch.layerTextures[0];
    blendMode_ = imageTileBlend(image.format, premultiplied_,
                                hasAlpha_ || fadeColour[3] < 1.0f || firstMask_.width > 0);
    applyImageBlend(batch, blendMode_, fadeColour[3]);
    applyImageFormatFlags(batch, image.format, kHighDynamicRangeBatchFlag);
    batches.assign(1, batch);
    return true;
}

void Map2DTileData::startBlend(bool force)
{
    if (!force && getState() != Active)
        return;
    if (batches.empty())
        return;
    Render::MeshBatch& batch = batches[0];
    const bool immediate = settled || blendTime_ == 0;
    cancelFades();
    if (immediate) {
        applyImageBlend(batch, blendMode_, fadeColour[3]);
    } else {
        // A premultiplied tile fades through its whole colour in its own
        // blend; any other through its alpha, blended meanwhile.
        const bool premultiplied = blendMode_ == BlendPremultiplied;
        auto group = Animation::Group::create();
        const int32_t owner = owner_ >= 0 ? owner_ : ownerId.load();
        for (int c = premultiplied ? 0 : 3; c < 4; ++c)
            Animation::Manager::instance().add(
                static_cast<int64_t>(blendTime_),
                Animation::SinInterpolator<float>::create(owner, 0.0f, fadeColour[c], batch.material.color[c]),
                group);
        batch.material.blendMode = premultiplied ? BlendPremultiplied : BlendAlpha;
    }
    settled = false;
}

void Map2DTileData::applyBlendState()
{
    if (getState() != Active || batches.empty())
        return;
    Render::MeshBatch& batch = batches[0];
    cancelFades();
    applyImageBlend(batch, blendMode_, fadeColour[3]);
    batch.material.depthTest = depthTest_;
    batch.material.depthWrite = depthTest_;
    settled = true;
}

float Map2DTileData::reachedAlpha() const
{
    return batches.empty() ? 0.0f : batches[0].material.color[3];
}

void Map2DTileData::setOpacity(float value)
{
    for (float& c : fadeColour)
        c = value;
    if (blendMode_ == BlendOpaque && value < 1)
        blendMode_ = BlendAlpha;
    settled = true;  // an opacity change applies at once
    startBlend(false);
}

void Map2DTileData::reproject()
{
    // The composite's projection changed under a loaded tile: rebuild its vertices.
    if (batches.empty() || !service_)
        return;
    compositeProjection_ = service_->compositeProjection();
    // The service may have moved the tile: its rectangle, window and matrix again.
    double box[4], uv[4];
    service_->tileGeometry(request, box, uv, matrix_);
    frame_ = TileFrame::fromArrays(box, uv);
    Map::TileGridInput in;
    Map::TileGrid grid;
    if (!gridInput(in) || !Map::buildTileGrid(in, grid) || grid.vertices.size() * sizeof(float) > 0xFFFFFFFu)
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    Render::MeshBatch& batch = batches[0];
    device->destroyBuffer(batch.vertexBuffers[0]);
    device->destroyBuffer(batch.indexBuffer);
    batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(grid.vertices.size() * sizeof(float)),
                                                        grid.vertices.data(), false);
    batch.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(grid.indices.size() * sizeof(uint16_t)),
                                                  grid.indices.data(), false);
    batch.count = static_cast<uint32_t>(grid.indices.size());
    batch.firstVertex = grid.minIndex;
    batch.vertexEnd = grid.maxIndex + 1;
    for (int a = 0; a < 3; ++a) {
        batch.boundsMin[a] = static_cast<float>(grid.bounds[a] - grid.origin[a]);
        batch.boundsMax[a] = static_cast<float>(grid.bounds[a + 3] - grid.origin[a]);
    }
    setModelMatrix(Render::Mat44<double>());
    editModelMatrix().translate(grid.origin[0], grid.origin[1], grid.origin[2]);
}

void Map2DTileData::uploadMask()
{
    if (firstMask_.width <= 0 || batches.empty())
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    Render::MeshBatch& batch = batches[0];
    if (batch.layerTextures[0])
        device->destroyTexture(batch.layerTextures[0]);
    const int32_t flags = (overrideFiltering_ ? int32_t(Tarv::RenderCore::TextureFlags::ExplicitFilter) : 0) |
                          (filtering_ ? 12 : 8);
    batch.layerTextures[0] = context->createTexture2D(Tarv::Alpha8, 8, firstMask_.width, firstMask_.height,
                                                   firstMask_.pixels.data(), flags, filterBits_);
    maskTexture_ = batch.layerTextures[0];
    firstMaskOpaque_ = false;
}

bool Map2DTileData::deactivate()
{
    cancelFades();
    stateFlags &= ~kReady;
    releaseBuffers(true);
    maskTexture_ = 0;
    return true;
}

bool Map2DTileData::retrySameSource(Resource::Job&)
{
    const int32_t n = retriesLeft_;
    retriesLeft_ = n - 1;
    return n >= 1;
}

int64_t Map2DTileData::memoryBytes()
{
    return static_cast<int64_t>(image.pixels.size() + firstMask_.pixels.size() + secondMask_.pixels.size() +
                                sizeof(*this));
}

bool Map2DTileData::isReady() const
{
    return (stateFlags & kReady) != 0;
}

bool Map2DTileData::coversPoint(double x, double y)
{
    if (!(x >= std::min(frame_.x0, frame_.x1) && x <= std::max(frame_.x0, frame_.x1) &&
          y >= std::min(frame_.y0, frame_.y1) && y <= std::max(frame_.y0, frame_.y1)))
        return false;
    if (getState() != Active || firstMask_.width <= 0 || firstMask_.height <= 0)
        return true;
    const int32_t W = firstMask_.width, H = firstMask_.height;
    const double tMax = std::max(frame_.t0, frame_.t1);
    int32_t column = static_cast<int32_t>((x - frame_.x0) / (frame_.x1 - frame_.x0) * (W * frame_.s1));
    int32_t row = static_cast<int32_t>((y - frame_.y0) / (frame_.y1 - frame_.y0) * (H * tMax));
    column = std::clamp(column, 0, W - 1);
    row = std::clamp(row, 0, H - 1);
    if (frame_.t0 > frame_.t1)
        row = H - row - 1;
    const size_t index = static_cast<size_t>(column) + static_cast<size_t>(W) * row;
    return index < firstMask_.pixels.size() && firstMask_.pixels[index] != 0;
}

} // namespace Map2D
