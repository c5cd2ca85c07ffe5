#include "Map2D/Map2DTile.h"

#include <algorithm>

#include "Map2D/ImageTileStyle.h"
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
    const Render::Matrix16f gridMatrix = applyServiceColours(*service, data->frame(), data->shaderSettings);
    for (Render::MeshBatch& batch : data->batches) {
        styleImageBatch(*service, data->shaderSettings, gridMatrix, batch);
        batch.textureMatrix = Render::identity16f();
    }
}

} // namespace Map2D
