#include "Panorama/Pano.h"

#include <algorithm>
#include <cstring>

#include "Foundation/Camera.h"
#include "LayerBase/Animation.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "context/IContext.h"

namespace Pano {

// --- tile data -------------------------------------------------------------

PanoTileData::PanoTileData(uint64_t fadeTimeMs, PanoTileInfo info, const double position[3])
    : Handler(0), fadeTime_(fadeTimeMs), info_(std::move(info))
{
    std::copy(position, position + 3, position_);
    renderableType = 0;  // textured: s, t, x, y, z
    placeBounds();
}

PanoTileData::~PanoTileData()
{
    Animation::Manager::instance().cancelTarget(batches.empty() ? nullptr : &batches[0].material.color[3]);
}

int32_t PanoTileData::process(Resource::Job& job)
{
    if (info_.vertices.empty() || info_.indices.empty() || job.data.size() == 0 || job.data.size() > 0xFFFFFFFFu)
        return NextSource;
    Tarv::Bitmap image;
    if (!image.decode(job.data.data(), static_cast<uint32_t>(job.data.size())) || image.width <= 0 ||
        image.height <= 0) {
        Resource::explainUndecodedImage(job);
        return NextSource;
    }
    if (image.channels == 1 && image.bitsPerPixel == 8)
        image.expandGrayToRGB();
    image_ = std::move(image);
    return Done;
}

bool PanoTileData::activate()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || image_.width <= 0 || info_.vertices.empty() || info_.indices.empty())
        return false;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(info_.vertices.size() * sizeof(float)),
                                                        info_.vertices.data(), false);
    batch.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(info_.indices.size() * sizeof(uint16_t)),
                                                  info_.indices.data(), false);
    batch.diffuseTexture = context->createTexture2D(image_.format, image_.bitsPerPixel, image_.width, image_.height,
                                                    image_.pixels.data(), 12, 0);
    if (batch.vertexBuffers[0] == 0 || batch.indexBuffer == 0 || batch.diffuseTexture == 0) {
        if (batch.vertexBuffers[0])
            device->destroyBuffer(batch.vertexBuffers[0]);
        if (batch.indexBuffer)
            device->destroyBuffer(batch.indexBuffer);
        if (batch.diffuseTexture)
            device->destroyTexture(batch.diffuseTexture);
        return false;
    }
    batch.streamStrides[0] = 5 * sizeof(float);
    batch.interleaved = 1;
    batch.count = static_cast<uint32_t>(info_.indices.size());
    batch.vertexEnd = static_cast<uint32_t>(info_.vertices.size() / 5);
    // The viewer stands inside the sphere: no culling, and the panorama is
    // the backdrop, so it neither tests nor writes depth.
    batch.material.cullMode = 2;
    batch.material.depthTest = false;
    batch.material.depthWrite = false;
    for (int a = 0; a < 3; ++a) {
        batch.boundsMin[a] = static_cast<float>(info_.bounds[a]);
        batch.boundsMax[a] = static_cast<float>(info_.bounds[a + 3]);
    }
    batch.material.color[3] = fadeTime_ == 0 ? 1.0f : 0.0f;
    batch.material.blendMode = fadeTime_ == 0 ? 0 : 1;
    batches.assign(1, batch);
    image_.clear(false);
    stateFlags |= kReady;
    if (fadeTime_ > 0)
        fadeTo(1.0f, fadeTime_);
    return true;
}

bool PanoTileData::deactivate()
{
    Animation::Manager::instance().cancelTarget(batches.empty() ? nullptr : &batches[0].material.color[3]);
    releaseBuffers(true);
    stateFlags &= ~kReady;
    return true;
}

int64_t PanoTileData::memoryBytes()
{
    return static_cast<int64_t>(image_.pixels.size() + info_.vertices.size() * sizeof(float) +
                                info_.indices.size() * sizeof(uint16_t)) +
           200;
}

void PanoTileData::placeBounds()
{
    Render::Mat44<double> m;
    if (info_.hasMatrix) {
        for (int i = 0; i < 16; ++i)
            m[i] = info_.matrix[i];
    } else {
        m[12] = position_[0];
        m[13] = position_[1];
        m[14] = position_[2];
    }
    setModelMatrix(m);
    // World bounds of the local box's corners.
    for (int a = 0; a < 3; ++a) {
        bounds[a] = std::numeric_limits<double>::max();
        bounds[a + 3] = -std::numeric_limits<double>::max();
    }
    for (int c = 0; c < 8; ++c) {
        const Foundation::Vector3<double> local(info_.bounds[(c & 1) ? 3 : 0], info_.bounds[(c & 2) ? 4 : 1],
                                                info_.bounds[(c & 4) ? 5 : 2]);
        const Foundation::Vector3<double> world = m.transformPoint(local);
        const double w[3] = {world.x, world.y, world.z};
        for (int a = 0; a < 3; ++a) {
            bounds[a] = std::min(bounds[a], w[a]);
            bounds[a + 3] = std::max(bounds[a + 3], w[a]);
        }
    }
}

void PanoTileData::setPosition(const double point[3])
{
    if (info_.hasMatrix)
        return;
    std::copy(point, point + 3, position_);
    placeBounds();
}

void PanoTileData::setMatrix(const double matrix[16])
{
    std::copy(matrix, matrix + 16, info_.matrix);
    info_.hasMatrix = true;
    placeBounds();
}

void PanoTileData::fadeTo(float factor, uint64_t durationMs)
{
    if (batches.empty())
        return;
    float& opacity = batches[0].material.color[3];
    Animation::Manager::instance().cancelTarget(&opacity);
    if (durationMs == 0) {
        opacity = factor;
        batches[0].material.blendMode = factor >= 1.0f ? 0 : 1;
        return;
    }
    batches[0].material.blendMode = 1;
    auto group = Animation::Group::create();
    auto fade = Animation::SinInterpolator<float>::create(ownerId.load(), opacity, factor, opacity);
    Animation::Manager::instance().add(static_cast<int64_t>(durationMs), fade, group);
}

// --- tile ------------------------------------------------------------------

PanoTile::~PanoTile()
{
    cancelPanoResource(data_);
}

void PanoTile::load(const PanoTileRequest& request, PanoTileService& service, int32_t compositeId)
{
    PanoTileInfo info;
    service.getTileInfo(request, info, compositeId);
    const std::string url = info.url;
    data_ = std::make_shared<PanoTileData>(request.level != 0 ? owner_->tileFadeTime() : 0, std::move(info),
                                           owner_->getPosition());
    data_->priority = request.priority;
    // A tile without an address (a level its service has no image for) never loads.
    if (!url.empty())
        loadPanoResource(data_, compositeId, url);
    request_ = request;
}

bool PanoTile::isReady() const
{
    return data_ && data_->getState() == Resource::Handler::Active;
}

bool PanoTile::isOpaque() const
{
    return data_ && !data_->batches.empty() && data_->batches[0].material.color[3] == 1.0f;
}

void PanoTile::setPosition(const double point[3])
{
    if (data_)
        data_->setPosition(point);
}

void PanoTile::setMatrix(const double matrix[16])
{
    if (data_)
        data_->setMatrix(matrix);
}

void PanoTile::fadeTo(float factor, uint64_t durationMs)
{
    if (isReady())
        data_->fadeTo(factor, durationMs);
}

// --- image -----------------------------------------------------------------

Pano::Pano(std::shared_ptr<PanoTileService> service, int32_t compositeId, const double position[3],
           uint64_t tileFadeTime)
    : tileFadeTime_(tileFadeTime), service_(std::move(service)), compositeId_(compositeId)
{
    std::copy(position, position + 3, position_);
}

Pano::~Pano() = default;

void Pano::update(const Foundation::Camera& view)
{
    if (frozen || !service_)
        return;
    for (const auto& tile : active_)
        tile->clearUsed();
    std::vector<std::shared_ptr<PanoTile>> next;
    std::set<TileKey> ancestorsUsed;
    std::vector<PanoTileRequest> requests;
    service_->collectTileRequests(view, position_, requests);
    int readyCount = 0;
    for (const PanoTileRequest& request : requests) {
        const TileKey key(request.key, request.side);
        auto it = tiles_.find(key);
        std::shared_ptr<PanoTile> tile;
        if (it != tiles_.end()) {
            tile = it->second;
            if (tile->isReady()) {
                next.push_back(tile);
                tile->setUsed();
                tile->setPosition(position_);
                ++readyCount;
            }
        } else {
            tile = std::make_shared<PanoTile>(this);
            tile->load(request, *service_, compositeId_);
            tiles_.emplace(key, tile);
        }
        if (tile->isOpaque())
            continue;
        // The nearest cached ancestor stands in.
        int32_t x = request.x, y = request.y;
        for (int32_t level = request.level - 1; level >= service_->baseLevel; --level) {
            x /= 2;
            y /= 2;
            const TileKey ancestorKey(panoTileKey(x, y, level), request.side);
            const auto found = tiles_.find(ancestorKey);
            if (found == tiles_.end())
                continue;
            if (!ancestorsUsed.count(ancestorKey) && found->second->isReady()) {
                next.push_back(found->second);
                found->second->setUsed();
                found->second->setPosition(position_);
                ancestorsUsed.insert(ancestorKey);
            }
            break;
        }
    }
    hasTiles_ = readyCount > 0;
    for (const auto& tile : active_)
        if (!tile->isUsed() && tile->request().level > service_->eagerLevel)
            tiles_.erase(TileKey(tile->request().key, tile->request().side));
    std::stable_sort(next.begin(), next.end(), [](const std::shared_ptr<PanoTile>& a, const std::shared_ptr<PanoTile>& b) {
        return a->request().level < b->request().level;
    });
    active_.swap(next);
}

void Pano::render(Render::RenderList& list, int32_t order)
{
    for (const auto& tile : active_)
        if (Render::RenderableMesh* mesh = tile->renderable())
            list.add(mesh, order, 1.0f, 0);
}

void Pano::setPosition(const double point[3])
{
    std::copy(point, point + 3, position_);
    for (const auto& tile : active_)
        tile->setPosition(point);
}

void Pano::setMatrix(const double matrix[16])
{
    if (service_)
        service_->setMatrix(matrix);
    for (const auto& tile : active_)
        tile->setMatrix(matrix);
    position_[0] = matrix[12];
    position_[1] = matrix[13];
    position_[2] = matrix[14];
}

void Pano::beginFadeOut(uint64_t durationMs)
{
    frozen = true;
    for (const auto& tile : active_)
        tile->fadeTo(0.0f, durationMs);
    tiles_.clear();
}

} // namespace Pano
