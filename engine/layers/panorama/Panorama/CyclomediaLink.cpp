#include "Panorama/CyclomediaLink.h"

#include <algorithm>
#include <limits>

#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "context/IContext.h"

namespace Pano {

namespace {

// Pick ids of the discs, process-wide; only the API thread counts.
uint32_t gCyclomediaLinkCounter = 0;

} // namespace

// --- texture -----------------------------------------------------------------

CyclomediaLinkTexture::CyclomediaLinkTexture() : Handler(0)
{
    if (Render::IContext* context = Render::IContext::current())
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            npotSupported = (device->getCaps() & Tarv::RenderCore::DeviceCaps::NonPowerOfTwo) != 0;
}

CyclomediaLinkTexture::~CyclomediaLinkTexture()
{
    // The layer deactivates on the render thread; a texture still held here
    // has no context to go back to.
}

int32_t CyclomediaLinkTexture::process(Resource::Job& job)
{
    Tarv::Bitmap decoded;
    if (job.data.size() == 0 || job.data.size() > 0xFFFFFFFFu)
        return NextSource;
    if (!decoded.decode(job.data.data(), static_cast<uint32_t>(job.data.size())) || decoded.width == 0 ||
        decoded.height == 0) {
        Resource::explainUndecodedImage(job);
        return NextSource;
    }
    if (decoded.channels == 1 && decoded.bitsPerPixel == 8)
        decoded.expandGrayToRGB();
    if (!decoded.isPowerOfTwo() && !npotSupported && !decoded.convertToPowerOfTwo())
        return NextSource;
    image = std::move(decoded);
    return Done;
}

bool CyclomediaLinkTexture::activate()
{
    Render::IContext* context = Render::IContext::current();
    if (!context || image.width == 0 || image.height == 0)
        return false;
    texture = context->createTexture2D(image.format, image.bitsPerPixel, image.width, image.height,
                                       image.pixels.data(), Tarv::RenderCore::TextureFlags::Linear, 0);
    image.clear(false);
    return texture != 0;
}

bool CyclomediaLinkTexture::deactivate()
{
    Render::IContext* context = Render::IContext::current();
    if (texture && context && context->getDevice())
        context->getDevice()->destroyTexture(texture);
    texture = 0;
    return true;
}

// --- disc --------------------------------------------------------------------

bool CyclomediaDisc::intersectRay(const double origin[3], const double direction[3], double hit[3], double second[3])
{
    // The ray comes in world coordinates (the link's items are untransformed).
    const double ox = origin[0] - modelMatrix().m[12], oy = origin[1] - modelMatrix().m[13],
                 oz = origin[2] - modelMatrix().m[14];
    if (direction[2] == 0)
        return false;
    const double t = (z - oz) / direction[2];
    if (t < 0)
        return false;
    const double x = ox + t * direction[0], y = oy + t * direction[1];
    if (x < minX || x > maxX || y < minY || y > maxY)
        return false;
    hit[0] = x + modelMatrix().m[12];
    hit[1] = y + modelMatrix().m[13];
    hit[2] = z + modelMatrix().m[14];
    second[0] = 0;
    second[1] = 0;
    second[2] = direction[2] < 0 ? 1 : -1;
    return true;
}

// --- link --------------------------------------------------------------------

CyclomediaLink::CyclomediaLink(float s, std::shared_ptr<CyclomediaLinkTexture> texture, const double position[3],
                               const double origin[3], std::string imageId)
    : texture_(std::move(texture)), imageId_(std::move(imageId))
{
    std::copy(origin, origin + 3, origin_);
    const float east = static_cast<float>(position[0]), north = static_cast<float>(position[1]);
    const float up = static_cast<float>(position[2]) - 2.0f;
    vertices_ = {0, 0, east - s, north - s, up,  //
                 1, 0, east + s, north - s, up,  //
                 1, 1, east + s, north + s, up,  //
                 0, 1, east - s, north + s, up};
    indices_ = {0, 1, 2, 0, 2, 3};
    disc.renderableType = 0;  // textured: s, t, x, y, z
    disc.setModelMatrix(Render::Mat44<double>());
    disc.editModelMatrix().m[12] = origin[0];
    disc.editModelMatrix().m[13] = origin[1];
    disc.editModelMatrix().m[14] = origin[2];
    disc.minX = east - s;
    disc.maxX = east + s;
    disc.minY = north - s;
    disc.maxY = north + s;
    disc.z = up;
    name = "CyclomediaLink";
}

CyclomediaLink::~CyclomediaLink()
{
    if (!prepared_ || disc.batches.empty())
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    const Render::MeshBatch& batch = disc.batches.front();
    if (batch.indexBuffer)
        device->destroyBuffer(batch.indexBuffer);
    if (batch.vertexBuffers[0])
        device->destroyBuffer(batch.vertexBuffers[0]);
}

bool CyclomediaLink::prepare()
{
    if (!texture_ || texture_->getState() != Resource::Handler::Active || texture_->texture == 0)
        return false;
    if (prepared_)
        return true;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] =
        device->createVertexBuffer(static_cast<uint32_t>(vertices_.size() * sizeof(float)), vertices_.data(), false);
    batch.indexBuffer =
        device->createIndexBuffer(static_cast<uint32_t>(indices_.size() * sizeof(uint16_t)), indices_.data(), false);
    if (batch.vertexBuffers[0] == 0 || batch.indexBuffer == 0) {
        if (batch.vertexBuffers[0])
            device->destroyBuffer(batch.vertexBuffers[0]);
        if (batch.indexBuffer)
            device->destroyBuffer(batch.indexBuffer);
        return false;
    }
    batch.streamStrides[0] = 5 * sizeof(float);
    batch.interleaved = 1;
    batch.vertexEnd = static_cast<uint32_t>(vertices_.size() * sizeof(float) / 20);
    batch.count = static_cast<uint32_t>(indices_.size());
    batch.diffuseTexture = texture_->texture;
    // A flat, alpha-tested quad seen from either side over the panorama.
    batch.material.alphaTest = true;
    batch.material.alphaCutoff = 0.1f;
    batch.material.cullMode = 2;
    batch.material.depthTest = false;
    batch.material.depthWrite = false;
    double box[6] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    for (size_t v = 0; v + 4 < vertices_.size(); v += 5)
        for (int a = 0; a < 3; ++a) {
            const double p = origin_[a] + vertices_[v + 2 + static_cast<size_t>(a)];
            box[a] = std::min(box[a], p);
            box[a + 3] = std::max(box[a + 3], p);
        }
    for (int a = 0; a < 3; ++a) {
        batch.boundsMin[a] = static_cast<float>(box[a] - origin_[a]);
        batch.boundsMax[a] = static_cast<float>(box[a + 3] - origin_[a]);
    }
    disc.batches.assign(1, batch);
    disc.stateFlags |= kReady;
    std::copy(box, box + 6, disc.bounds);
    std::copy(box, box + 6, bounds);
    pickId_ = ++gCyclomediaLinkCounter;
    MapObject::ObjectItem item;
    item.id = static_cast<int32_t>(pickId_);
    std::copy(box, box + 6, item.box);
    for (int a = 0; a < 3; ++a)
        item.position[a] = (box[a] + box[a + 3]) / 2;
    for (auto& list : items)
        list.push_back(item);
    refreshInstances();
    for (auto& list : instances)
        for (Render::InstanceItem& instance : list)
            instance.id = pickId_;
    prepared_ = true;
    stateFlags |= kReady;
    return true;
}

} // namespace Pano
