#include "Map2D/Map2DLayer.h"

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Projection/IProjection.h"
#include "Resource/Manager.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "context/IContext.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/IMap2DTileService.h"

namespace Map2D {

namespace {

void storeTilePriority(const Map2DTilePtr& tile, float value)
{
    if (!tile || !tile->data)
        return;
    // The loader threads read the priority while they order their queues.
    __atomic_store(&tile->data->priority, &value, __ATOMIC_RELAXED);
}

bool transformInto(Tarv::IProjection* from, Tarv::IProjection* to, double p[3])
{
    if (!from || !to || from == to || from->name == "NONE" || to->name == "NONE")
        return true;
    return from->transform(to, p, true, 1, -1) && std::isfinite(p[0]) && std::isfinite(p[1]);
}

} // namespace

Map2DLayer::Map2DLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    depthClear_.commandFlags = Render::RenderCommand::ClearDepth;
}

Map2DLayer::~Map2DLayer()
{
    query_.inFlight.clear();
    drawList_.clear();
    states_.clear();
}

// -------------------------------------------------------------- life cycle

bool Map2DLayer::initialize()
{
    if (!mComposite)
        return true;
    std::vector<IMap2DTileService*> found;
    const auto& layers = mComposite->layers;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (*it == this)
            continue;
        auto* service = dynamic_cast<IMap2DTileService*>(*it);
        if (service && !service->hasFlag(IMap2DTileService::AttachedToMapLayer)) {
            service->setFlag(IMap2DTileService::AttachedToMapLayer, true);
            found.push_back(service);
            orderingFlag_ = true;
        } else if (!found.empty()) {
            break;
        }
    }
    for (IMap2DTileService* s : found) {
        services_.push_back(s);
        mapTypeCount_ = static_cast<uint32_t>(s->assignMapTypeIndex(static_cast<int32_t>(mapTypeCount_)));
    }
    bool other = false;
    for (Tarv::IBaseLayer* layer : layers)
        if (layer != this && dynamic_cast<Map2DLayer*>(layer))
            other = true;
    if (!other)
        camera_ = std::make_unique<Map2DGenericInputLayer>(*this);
    return true;
}

void Map2DLayer::claim(IMap2DTileService& service)
{
    service.setFlag(IMap2DTileService::AttachedToMapLayer, true);
    mapTypeCount_ = static_cast<uint32_t>(service.assignMapTypeIndex(static_cast<int32_t>(mapTypeCount_)));
    services_.push_back(&service);
    orderingFlag_ = true;
}

void Map2DLayer::onLayerAdded(Tarv::IBaseLayer* layer)
{
    auto* service = dynamic_cast<IMap2DTileService*>(layer);
    if (!service || service->hasFlag(IMap2DTileService::AttachedToMapLayer))
        return;
    if (std::find(services_.begin(), services_.end(), service) != services_.end())
        return;
    claim(*service);
    requestUpdate();
}

void Map2DLayer::dropState(uint32_t index)
{
    states_.erase(index);
}

void Map2DLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    auto it = std::find(services_.begin(), services_.end(), layer);
    if (it == services_.end())
        return;
    IMap2DTileService* service = *it;
    service->setFlag(IMap2DTileService::AttachedToMapLayer, false);
    services_.erase(it);
    for (int32_t j = 0; j < service->mapTypeCount(); ++j) {
        service->hasMapType(j);
        dropState(static_cast<uint32_t>(service->mapTypeIndex()));
    }
    std::vector<Map2DTilePtr> kept;
    for (const Map2DTilePtr& t : drawList_)
        if (states_.count(t->request.mapType))
            kept.push_back(t);
    drawList_.swap(kept);
    // The tiles that stay hold no pointer to the removed service.
    orderingFlag_ = true;
    requestUpdate();
}

void Map2DLayer::onLayerPriorityChanged(Tarv::IBaseLayer*)
{
    orderingFlag_ = true;
    requestUpdate();
}

void Map2DLayer::onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after)
{
    if (camera_)
        camera_->onProjectionChanged(before, after);
    states_.clear();
    drawList_.clear();
    requestUpdate();
}

void Map2DLayer::release()
{
    defaultTexture_.reset();
    drawList_.clear();
    if (camera_) {
        camera_->release();
        camera_.reset();
    }
    for (IMap2DTileService* s : services_)
        s->setFlag(IMap2DTileService::AttachedToMapLayer, false);
    services_.clear();
    // The tiles cancel their loads; their services may be gone after this.
    states_.clear();
    query_.inFlight.clear();
    query_.running = false;
    if (background_) {
        background_->releaseBuffers(false);
        background_.reset();
    }
}

bool Map2DLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    return camera_ ? camera_->handleInput(event) : false;
}

// ---------------------------------------------------------------- levels

IMap2DTileService* Map2DLayer::findService(int32_t layerId) const
{
    if (layerId == -1)
        return services_.empty() ? nullptr : services_.front();
    for (IMap2DTileService* s : services_)
        if (s->mId == layerId)
            return s;
    return nullptr;
}

namespace {

IMap2DTileService* firstActiveService(const std::vector<IMap2DTileService*>& services)
{
    for (IMap2DTileService* s : services)
        for (int32_t j = 0; j < s->mapTypeCount(); ++j)
            if (s->hasMapType(j))
                return s;
    return nullptr;
}

bool worksInDegrees(const IMap2DTileService& s)
{
    return s.hasFlag(IMap2DTileService::MetricResolution) && s.projection && s.projection->geographic;
}

} // namespace

int32_t Map2DLayer::getLodForResolution(double resolution) const
{
    const IMap2DTileService* s = firstActiveService(services_);
    if (!s)
        return 0;
    if (worksInDegrees(*s))
        resolution /= kDegreeMetres;
    return s->lodForResolution(resolution);
}

double Map2DLayer::getResolutionForLod(int32_t level) const
{
    const IMap2DTileService* s = firstActiveService(services_);
    if (!s)
        return 156543.03392804062 / std::pow(2.0, std::max(level, 0));
    const double r = s->resolutionAt(level);
    return worksInDegrees(*s) ? r * kDegreeMetres : r;
}

int32_t Map2DLayer::getMinLod() const
{
    return services_.empty() ? 0 : services_.front()->minLod();
}

int32_t Map2DLayer::getMaxLod() const
{
    return services_.empty() ? 0 : services_.front()->maxLod();
}

int32_t Map2DLayer::getCurrentLOD() const
{
    if (!camera_)
        return 0;
    return getLodForResolution(camera_->resolution());
}

int32_t Map2DLayer::chooseLod(IMap2DTileService& s, double r, int32_t& c) const
{
    const int32_t m = s.minLod();
    const int32_t t = s.lodForResolution(r);
    if (c == 0 || std::abs(t - c) > 1) {
        c = t;
        return t;
    }
    const double z = s.lodDeadZone;
    if (c < t) {
        if (!(r >= s.resolutionAt(t - 1) * (1 - z)))
            c = t;
    } else if (t < c) {
        if (!(r <= s.resolutionAt(t + 1) * (1 + z)))
            c = t;
    }
    if (s.hasFlag(IMap2DTileService::LodCeil) && m < c)
        c = c - 1;
    return c;
}

// ---------------------------------------------------------------- update

void Map2DLayer::orderServices()
{
    if (!orderingFlag_)
        for (IMap2DTileService* s : services_)
            if (s->hasFlag(IMap2DTileService::OrderChanged))
                orderingFlag_ = true;
    if (!orderingFlag_)
        return;
    std::stable_sort(services_.begin(), services_.end(),
                     [](const IMap2DTileService* a, const IMap2DTileService* b) { return a->mPriority < b->mPriority; });
    int32_t i = 0;
    for (IMap2DTileService* s : services_) {
        s->setFlag(IMap2DTileService::OrderChanged, false);
        for (int32_t j = 0; j < s->mapTypeCount(); ++j) {
            s->hasMapType(j);
            s->setDrawOrder(i++);
        }
    }
    orderingFlag_ = false;
}

bool Map2DLayer::viewFootprint(const Foundation::Camera& camera, double corners[8], double box[4]) const
{
    const double w = camera.viewportWidth, h = camera.viewportHeight;
    if (w <= 0 || h <= 0)
        return false;
    const double windows[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    box[0] = box[1] = std::numeric_limits<double>::max();
    box[2] = box[3] = -std::numeric_limits<double>::max();
    for (int i = 0; i < 4; ++i) {
        Foundation::Vector3<double> p(windows[i][0], windows[i][1], 0);
        if (!camera.unproject(p))
            return false;
        if (!camera.isOrthographic()) {
            // A perspective view: where the corner's ray meets the plane z = 0.
            Foundation::Vector3<double> far(windows[i][0], windows[i][1], 1);
            camera.unproject(far);
            const double dz = far.z - p.z;
            if (dz != 0) {
                const double t = -p.z / dz;
                if (t > 0) {
                    p.x += (far.x - p.x) * t;
                    p.y += (far.y - p.y) * t;
                } else {
                    p.x = far.x;
                    p.y = far.y;
                }
            }
        }
        corners[2 * i] = p.x;
        corners[2 * i + 1] = p.y;
        box[0] = std::min(box[0], p.x);
        box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x);
        box[3] = std::max(box[3], p.y);
    }
    return std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) && std::isfinite(box[3]);
}

void Map2DLayer::update(const Tarv::LayerUpdateArgs& args)
{
    ++frameCounter_;
    updatedThisFrame_ = true;
    permanentQueryStep();
    if (camera_)
        camera_->update(args);
    orderServices();
    for (const Map2DTilePtr& t : drawList_)
        storeTilePriority(t, 0.0f);
    drawList_.clear();

    if (!mComposite)
        return;
    Foundation::Camera& camera = mComposite->camera;
    if (cameraMatricesGiven_) {
        camera.setViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        Tarv::vmath::Mat44<double> view, projection;
        for (int i = 0; i < 16; ++i) {
            view[i] = viewMatrix_[i];
            projection[i] = projectionMatrix_[i];
        }
        camera.setViewMatrix(view);
        camera.setProjectionMatrix(projection);
        camera.update();
    }
    if (!viewFootprint(camera, footprint_, footprintBox_))
        return;
    auto& manager = Resource::Manager::instance();
    tileCreationsLeft_ = tileLoadMaxQuery - (manager ? manager->jobCount(mComposite->getId()) : 0);

    Json::Value callback(Json::objectValue);
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
        IMap2DTileService& s = **it;
        if (!s.isVisible())
            continue;
        for (int32_t j = 0; j < s.mapTypeCount(); ++j) {
            if (!s.hasMapType(j))
                continue;
            bool complete = true;
            if (selectServiceTiles(s, camera, complete))
                reportLoading(s, complete, callback);
        }
    }
    rebuildDrawList();
    if (!callback.empty())
        mComposite->sendCallback(callback);
}

void Map2DLayer::rebuildDrawList()
{
    drawList_.clear();
    for (IMap2DTileService* s : services_) {
        if (!s->isVisible())
            continue;
        for (int32_t j = 0; j < s->mapTypeCount(); ++j) {
            if (!s->hasMapType(j))
                continue;
            const ServiceTileState& state = states_[static_cast<uint32_t>(s->mapTypeIndex())];
            drawList_.insert(drawList_.end(), state.tiles.begin(), state.tiles.end());
        }
    }
}

void Map2DLayer::reportLoading(IMap2DTileService& s, bool complete, Json::Value& callback)
{
    Json::Value who(Json::objectValue);
    who["name"] = s.mName;
    who["id"] = s.mId;
    if (complete && s.loadingReportState != 2) {
        if (s.hasFlag(IMap2DTileService::ReloadWhenLoaded)) {
            reloadServiceTiles(s.mId, false, false);
            s.setFlag(IMap2DTileService::ReloadWhenLoaded, false);
            return;
        }
        s.loadingReportState = 2;
        callback["action"] = "loadingInformation";
        callback["loadingComplete"] = who;
    } else if (!complete && s.loadingReportState != 1) {
        s.loadingReportState = 1;
        callback["action"] = "loadingInformation";
        callback["loadingInProgress"] = who;
    }
}

void Map2DLayer::fillLoadSettings(IMap2DTileService& s, float depth, TileLoadSettings& settings) const
{
    settings.compositeId = mComposite ? mComposite->getId() : -1;
    settings.compositeProjection = mComposite ? mComposite->projection : nullptr;
    settings.blendTime = blendingTime;
    settings.filtering = useFiltering && s.useFiltering != 0;
    settings.depthTest = s.useDepthTest != 0;
    settings.depth = depth;
}

bool Map2DLayer::selectServiceTiles(IMap2DTileService& s, const Foundation::Camera& camera, bool& complete)
{
    ServiceTileState& T = states_[static_cast<uint32_t>(s.mapTypeIndex())];
    T.useDepthTest = s.useDepthTest != 0;
    complete = true;
    if (!s.isVisibleFrom(camera) || (s.reloadState() & IMap2DTileService::DropTiles)) {
        T.index.clear();
        T.tiles.clear();
        T.tree.clear();
        s.setReloadState(0);
        return true;
    }
    T.tree.sync(T.tiles);

    double E[4] = {footprintBox_[0], footprintBox_[1], footprintBox_[2], footprintBox_[3]};
    double d = 1;
    Tarv::IProjection* compositeProjection = mComposite ? mComposite->projection : nullptr;
    if (s.projection && compositeProjection && s.projection != compositeProjection &&
        compositeProjection->name != "NONE") {
        const double* x = s.displayExtents;
        double clampedBox[4] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
        E[0] = E[1] = std::numeric_limits<double>::max();
        E[2] = E[3] = -std::numeric_limits<double>::max();
        for (int i = 0; i < 4; ++i) {
            double p[3] = {std::clamp(footprint_[2 * i], x[0], x[3]), std::clamp(footprint_[2 * i + 1], x[1], x[4]),
                           0};
            clampedBox[0] = std::min(clampedBox[0], p[0]);
            clampedBox[1] = std::min(clampedBox[1], p[1]);
            clampedBox[2] = std::max(clampedBox[2], p[0]);
            clampedBox[3] = std::max(clampedBox[3], p[1]);
            if (!transformInto(compositeProjection, s.projection, p))
                return false;
            E[0] = std::min(E[0], p[0]);
            E[1] = std::min(E[1], p[1]);
            E[2] = std::max(E[2], p[0]);
            E[3] = std::max(E[3], p[1]);
        }
        const double fb = std::hypot(footprintBox_[2] - footprintBox_[0], footprintBox_[3] - footprintBox_[1]);
        const double cb = std::hypot(clampedBox[2] - clampedBox[0], clampedBox[3] - clampedBox[1]);
        d = fb > 0 ? std::min(cb / fb, 1.0) : 0.0;
        if (d < 2.220446049250313e-16)
            return false;
    }
    const double w = static_cast<int32_t>(camera.viewportWidth), h = static_cast<int32_t>(camera.viewportHeight);
    const double V = std::sqrt(w * w + h * h);
    if (V <= 0)
        return false;
    frameRequests_.clear();
    const double resolution = std::hypot(E[2] - E[0], E[3] - E[1]) / V / d;
    const int32_t K = chooseLod(s, resolution, T.currentLevel);
    const bool P = s.useParentTile();
    const bool R = s.hasFlag(IMap2DTileService::UseBorderTile);
    // Levels the service has no data for would each answer "not found".
    const int32_t first = s.firstDataLod();
    int32_t border = 0;
    if (!P && R && K != 0) {
        border = 1;
    } else if (P && K > 2 && K - 2 >= first) {
        s.collectTiles(K - 2, E, frameRequests_, R ? 1 : 0, visibleLoadPriority + 0.1f, hiddenLoadPriority + 0.2f);
    }
    if (K >= first)
        s.collectTiles(K, E, frameRequests_, border, visibleLoadPriority, hiddenLoadPriority);

    std::vector<Map2DTilePtr> L;
    L.reserve(T.tiles.size());
    selectTiles(L, s, frameRequests_, T.tree, K);

    T.index.clear();
    for (const Map2DTilePtr& t : L)
        T.index.emplace(std::make_pair(t->request.key, t->request.mapType), TileIndexEntry{t->request, t});
    for (const Map2DTilePtr& t : L) {
        if (!t->data)
            continue;
        const int32_t state = t->data->getState();
        if (state == Resource::Handler::Failed)
            continue;
        if (t->data->refreshWanted() || t->pendingData || state != Resource::Handler::Active)
            complete = false;
    }
    const bool depthFirst = s.useDepthTest != 0;
    std::stable_sort(L.begin(), L.end(), [depthFirst](const Map2DTilePtr& a, const Map2DTilePtr& b) {
        return depthFirst ? a->request.lod > b->request.lod : a->request.lod < b->request.lod;
    });
    T.tiles.swap(L);
    s.setReloadState(0);
    return true;
}

Map2DTilePtr Map2DLayer::getOrCreateTile(IMap2DTileService& s, const TileRequest& q)
{
    ServiceTileState& T = states_[static_cast<uint32_t>(s.mapTypeIndex())];
    const auto it = T.index.find(std::make_pair(q.key, q.mapType));
    const float count = mapTypeCount_ > 0 ? static_cast<float>(mapTypeCount_) : 1.0f;
    if (it == T.index.end()) {
        if (tileCreationsLeft_ < 1)
            return nullptr;
        --tileCreationsLeft_;
        TileLoadSettings settings;
        fillLoadSettings(s, static_cast<float>(s.drawOrder) / count + 0.01f * static_cast<float>(q.lod), settings);
        return std::make_shared<Map2DTile>(s, q, settings);
    }
    Map2DTilePtr t = it->second.tile;
    const bool wantsRefresh = t->data && t->data->refreshWanted() && t->isActive() && !t->pendingData;
    if (wantsRefresh || s.reloadState() != 0) {
        TileLoadSettings settings;
        fillLoadSettings(s, static_cast<float>(s.mapTypeIndex()) / count + 0.01f * static_cast<float>(q.lod),
                         settings);
        t->reload(s, q, settings);
    }
    return t;
}

void Map2DLayer::selectTiles(std::vector<Map2DTilePtr>& L, IMap2DTileService& s,
                             const std::vector<TileRequest>& requests, TileTree& tree, int32_t K)
{
    const int32_t F = frameCounter_;
    std::vector<Map2DTilePtr> C;
    for (const TileRequest& q : requests) {
        Map2DTilePtr t = getOrCreateTile(s, q);
        if (q.lod != K) {
            if (t && t->lastUsedFrame != F) {
                t->lastUsedFrame = F;
                L.push_back(t);
            }
            continue;
        }
        if (t) {
            t->lastUsedFrame = F;
            L.push_back(t);
            storeTilePriority(t, q.priority);
        }
        bool needed = !t;
        if (t && !t->isBlendComplete()) {
            const bool hole = s.hasFlag(IMap2DTileService::HaveHoles) &&
                              (!t->data || t->data->getState() == Resource::Handler::Failed);
            needed = !hole;
        }
        if (!needed)
            continue;
        const Map2DTilePtr A = tree.findAncestor(q);
        C.clear();
        if (t) {
            TileTree::Node* node = tree.addTile(t);
            for (TileTree::Node* h : node->children) {
                if (h->tile && h->tile->isBlendComplete())
                    C.push_back(h->tile);
                else
                    tree.collectSettled(h, 2, C);
            }
        } else if (A) {
            tree.collectSettledBelowTile(A, 3, C);
        } else {
            tree.collectInside(q, 3, C);
        }
        if (A)
            C.push_back(A);
        for (const Map2DTilePtr& e : C) {
            if (e->request.lod != K && e->lastUsedFrame != F && e->isActive()) {
                e->finishBlend();
                e->lastUsedFrame = F;
                L.push_back(e);
            }
        }
    }
}

// ---------------------------------------------------------------- render

void Map2DLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (camera_ && !updatedThisFrame_)
        camera_->update(Tarv::LayerUpdateArgs{args.camera, args.dateTime, args.rendererFlag});
    updatedThisFrame_ = false;
    auto& manager = Resource::Manager::instance();
    bool force = manager && manager->jobCount(-1) == 0;
    bool anyChanged = false;
    for (IMap2DTileService* s : services_) {
        if (!s->isVisible())
            continue;
        s->prepareRenderResources();
        if (s->hasFlag(IMap2DTileService::GeometryChanged))
            anyChanged = true;
        for (int32_t j = 0; j < s->mapTypeCount(); ++j)
            if (s->hasMapType(j) && s->reloadState() != 0)
                force = true;
    }
    if (force && mComposite) {
        update(Tarv::LayerUpdateArgs{args.camera, args.dateTime, args.rendererFlag});
        updatedThisFrame_ = false;
    }
    args.renderList.add(&pushState_, mId, 1.0f, 0);
    renderBackground(args);
    int64_t current = services_.empty() ? -1 : services_.front()->mapTypeIndex();
    for (const Map2DTilePtr& tile : drawList_) {
        const Map2DTilePtr hold = tile;
        hold->update();
        if (!hold->isActive())
            continue;
        const uint32_t index = hold->request.mapType;
        if (static_cast<int64_t>(index) != current) {
            if (states_[index].useDepthTest)
                args.renderList.add(&depthClear_, mId, 1.0f, 0);
            current = index;
        }
        hold->isBlendComplete();
        args.renderList.add(hold->data.get(), mId, 1.0f, 0);
    }
    if (mComposite) {
        const Render::RenderOptions& options = mComposite->getRenderOptions();
        popState_.flag = options.stereoscopic && !options.quadBufferStereo;
    } else {
        popState_.flag = 0;
    }
    args.renderList.add(&popState_, mId, 1.0f, 0);
    if (anyChanged)
        for (IMap2DTileService* s : services_)
            s->setFlag(IMap2DTileService::GeometryChanged, false);
}

bool Map2DLayer::createBackgroundMesh()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    static const float kVertices[20] = {0, 0, 0, 0, -1, 1, 0, 1, 0, -1, 0, 1, 0, 1, -1, 1, 1, 1, 1, -1};
    static const uint16_t kIndices[6] = {0, 1, 2, 1, 3, 2};
    auto mesh = std::make_unique<Render::RenderableMesh>();
    mesh->renderableType = 0;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(sizeof kVertices, kVertices, false);
    batch.indexBuffer = device->createIndexBuffer(sizeof kIndices, kIndices, false);
    if (!batch.vertexBuffers[0] || !batch.indexBuffer)
        return false;
    batch.streamStrides[0] = 20;
    batch.interleaved = 1;
    batch.count = 6;
    batch.vertexEnd = 4;
    batch.material.cullMode = 2;
    batch.material.depthTest = false;
    batch.material.depthWrite = false;
    batch.material.shaderType = Render::ShaderTypeName::map2d;
    batch.boundsMax[0] = batch.boundsMax[1] = 1;
    mesh->batches.assign(1, batch);
    mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
    background_ = std::move(mesh);
    return true;
}

void Map2DLayer::renderBackground(const Tarv::LayerRenderArgs& args)
{
    if (!defaultTexture_ || !defaultTexture_->data || defaultTexture_->data->textureId == 0)
        return;
    if (!background_ && !createBackgroundMesh())
        return;
    const auto& image = *defaultTexture_->data;
    Render::MeshBatch& batch = background_->batches[0];
    batch.diffuseTexture = image.textureId;
    batch.textureMatrix = Render::identity16f();
    const float width = image.expectedWidth > 0 ? static_cast<float>(image.expectedWidth) : 256.0f;
    const float height = image.expectedHeight > 0 ? static_cast<float>(image.expectedHeight) : 256.0f;
    batch.textureMatrix[0] = 10000.0f / width;
    batch.textureMatrix[5] = 10000.0f / height;
    batch.material.flags |= 0;
    const Foundation::Vector3<double> target = args.camera.target;
    double s = 1e-7;
    const double distance = args.camera.pixelSizeAt(target);
    while (s < distance)
        s *= 2;
    const double C = 10000 * s;
    Render::Mat44<double> m;
    m.translate(target.x - std::fmod(target.x, C / 4) - C / 2, target.y - std::fmod(target.y, C / 4) - C / 2, 0);
    for (int r = 0; r < 4; ++r) {
        m[r] *= C;
        m[4 + r] *= C;
    }
    background_->setModelMatrix(m);
    args.renderList.add(background_.get(), mId, 1.0f, 0);
}

} // namespace Map2D
