#include "Map2D/Map2DTile.h"

#include <algorithm>

#include "Resource/Manager.h"
#include "TileService/IMap2DTileService.h"

namespace Map2D {

namespace {

void cancelTileLoad(const std::shared_ptr<Map2DTileData>& data)
{
    if (!data)
        return;
    auto& manager = Resource::Manager::instance();
    if (manager)
        manager->cancel(data);
}

} // namespace

Map2DTile::Map2DTile(IMap2DTileService& s, const TileRequest& r, const TileLoadSettings& settings)
    : request(r), service(&s)
{
    data = createData(s, r, settings);
}

Map2DTile::~Map2DTile()
{
    cancelTileLoad(data);
    cancelTileLoad(pendingData);
}

std::shared_ptr<Map2DTileData> Map2DTile::createData(IMap2DTileService& s, const TileRequest& r,
                                                     const TileLoadSettings& settings)
{
    auto tileData = std::make_shared<Map2DTileData>(settings.compositeProjection, s, r, settings.blendTime,
                                                    settings.filtering, settings.depthTest, settings.depth);
    tileData->priority = r.priority;
    Resource::Request load;
    s.getTileRequest(r, load);
    if (load.url.empty()) {
        tileData->ownerId = settings.compositeId;
        return tileData;
    }
    load.flags |= Resource::Request::NoShare;
    auto& manager = Resource::Manager::instance();
    if (!manager) {
        tileData->ownerId = settings.compositeId;
        return tileData;
    }
    const auto handler = manager->loadWithHandler(tileData, settings.compositeId, load);
    (void)handler;
    return tileData;
}

void Map2DTile::reload(IMap2DTileService& s, const TileRequest& r, const TileLoadSettings& settings)
{
    service = &s;
    if (s.reloadState() == IMap2DTileService::AnnotationsChanged && data) {
        if (auto manager = s.annotationManager()) {
            const double* area = manager->reloadBox();
            const TileFrame& f = data->frame();
            const bool overlaps = f.x1 > area[0] && f.x0 < area[2] && f.y1 > area[1] && f.y0 < area[3];
            if (!overlaps)
                return;
        }
    }
    if (data && !isActive()) {
        cancelTileLoad(data);
        data = createData(s, r, settings);
        appliedOptionsVersion = -1;
        appliedAnnotationSerial = -1;
        return;
    }
    cancelTileLoad(pendingData);
    pendingData = createData(s, r, settings);
}

bool Map2DTile::isBlendComplete()
{
    if (!data)
        return false;
    if (data->settled)
        return true;
    if (!isActive())
        return false;
    if (data->targetAlpha() - 1.1920929e-7f > data->reachedAlpha())
        return false;
    data->applyBlendState();
    return true;
}

void Map2DTile::finishBlend()
{
    if (isActive())
        data->applyBlendState();
}

bool Map2DTile::coversPoint(const double point[3])
{
    if (!data)
        return false;
    return data->coversPoint(point[0], point[1]);
}

void Map2DTile::update()
{
    if (pendingData && pendingData->getState() == Resource::Handler::Active) {
        cancelTileLoad(data);
        data = std::move(pendingData);
        pendingData.reset();
        appliedOptionsVersion = -1;
        appliedAnnotationSerial = -1;
    }
    if (!service || !data)
        return;
    if (service->hasFlag(IMap2DTileService::GeometryChanged)) {
        double lo[2], hi[2];
        service->tileBounds(request, lo, hi);
        request.box[0] = lo[0];
        request.box[1] = lo[1];
        request.box[2] = hi[0];
        request.box[3] = hi[1];
        std::copy(request.box, request.box + 4, data->request.box);
        data->reproject();
    }
    if (!isActive())
        return;
    // Tiles whose vertices are viewing rays meet the ground plane where the
    // service's camera follow puts it this frame: the ground frame's rows,
    // the camera relative to the origin, the plane's signed distance.
    if (data->servicePlacesVertices()) {
        Render::Map2DTileSettings& rays = data->shaderSettings;
        std::copy(service->groundMatrix[0], service->groundMatrix[0] + 3, rays.right);
        std::copy(service->groundMatrix[1], service->groundMatrix[1] + 3, rays.up);
        std::copy(service->cameraOffset, service->cameraOffset + 3, rays.relativePos);
        rays.epd = service->planeDistance;
    }
    const int32_t version = service->renderOptionsVersion;
    if (auto annotations = service->annotationManager()) {
        if (annotations->sequence() != appliedAnnotationSerial && data->firstMask().width > 0) {
            const Tarv::Bitmap* limit =
                service->hasFlag(IMap2DTileService::AnnotationMask) ? data->secondMask() : nullptr;
            if (annotations->paintMasks(data->frame(), appliedAnnotationSerial, data->firstMask(), limit)) {
                data->uploadMask();
                appliedOptionsVersion = -1;
            }
        }
        appliedAnnotationSerial = annotations->sequence();
    }
    if (version == appliedOptionsVersion)
        return;
    appliedOptionsVersion = version;
    if (service->alpha != data->targetAlpha())
        data->setOpacity(service->alpha);
    const RenderOptions& o = service->renderOptions;
    Render::Map2DTileSettings& settings = data->shaderSettings;
    std::copy(o.colorMatrix, o.colorMatrix + 16, settings.colorMatrix.begin());
    std::copy(o.seamlineColor, o.seamlineColor + 4, settings.seamlineColor);
    settings.colorTableTexture = o.colorTableTexture;
    settings.useSharedColorTable = o.colorTableFromComposite;
    std::copy(o.colorTableScale, o.colorTableScale + 4, settings.colorTableScale);
    std::copy(o.colorTableOffset, o.colorTableOffset + 4, settings.colorTableOffset);
    settings.grayscale = o.luminance;
    settings.applyColorScale = o.normalize;
    std::copy(o.channelScale, o.channelScale + 4, settings.colorScale);
    std::copy(o.channelOffset, o.channelOffset + 4, settings.colorOffset);
    // The service's radiometric grid (contrast multiplied, brightness added),
    // sampled at the cell centres that fall on this tile's part of the extents.
    settings.contrastTexture = static_cast<uint32_t>(service->contrastTextureHandle);
    settings.brightnessTexture = static_cast<uint32_t>(service->brightnessTextureHandle);
    settings.contrastScale = service->contrastScale;
    settings.contrastBias = service->contrastOffset;
    settings.brightnessScale = service->brightnessScale;
    settings.brightnessBias = service->brightnessOffset;
    Render::Matrix16f gridMatrix = Render::identity16f();
    const bool hasGrid = settings.contrastTexture != 0 || settings.brightnessTexture != 0;
    if (hasGrid && service->gridWidth > 0 && service->gridHeight > 0) {
        const double w = service->gridWidth, h = service->gridHeight;
        const double ew = service->extents[3] - service->extents[0], eh = service->extents[4] - service->extents[1];
        const TileFrame& f = data->frame();
        const double du = f.s1 - f.s0, dv = std::max(f.t0, f.t1);
        if (ew != 0 && eh != 0 && du != 0 && dv != 0) {
            // scale(W/(W+1), H/(H+1)) x translate(half a cell + x0, y0 over the
            // extents) x scale(tile size over the extents per texture window).
            const double ax = w / (w + 1), ay = h / (h + 1);
            const double tx = ((ew / w) * 0.5 + f.x0) / ew, ty = ((eh / h) * 0.5 + f.y0) / eh;
            const double cx = ((f.x1 - f.x0) / ew) / du, cy = ((f.y1 - f.y0) / dv) / eh;
            gridMatrix[0] = static_cast<float>(ax * cx);
            gridMatrix[5] = static_cast<float>(ay * cy);
            gridMatrix[12] = static_cast<float>(ax * tx);
            gridMatrix[13] = static_cast<float>(ay * ty);
        }
    }
    for (Render::MeshBatch& batch : data->batches) {
        batch.material.style = &settings;
        // nrg, ndvi, alpha unused, left and right eye: the material's flag bits of the same values.
        const uint32_t copied = 0x2 | 0x4 | 0x8 | 0x20 | 0x40 | 0x80;
        batch.material.flags = (batch.material.flags & ~copied) | (o.renderFlags & copied);
        batch.textureMatrix = Render::identity16f();
        batch.layerTextureMatrix = gridMatrix;
    }
}

} // namespace Map2D
