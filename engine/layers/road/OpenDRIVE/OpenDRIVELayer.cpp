#include "OpenDRIVE/OpenDRIVELayer.h"

#include "OpenDRIVE/SurfaceFiles.h"

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

#include <cmath>

namespace OpenDRIVE {

namespace {

constexpr const char* kLayerOwner = "OpenDRIVELayer";

bool roadUrlIsXodr(const std::string& url)
{
    static const std::string suffix = ".xodr";
    return url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void normaliseRoadVector(double v[3])
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int k = 0; k < 3; ++k)
            v[k] /= l;
}

} // namespace

OpenDRIVELayer::OpenDRIVELayer(int32_t id) : Tarv::IBaseLayer(id)
{
    // The record every road batch points to.
    renderParameters_.mAuxiliaryFactor = 1.3f;
    renderParameters_.mExposure = 1.3f;
    renderParameters_.mSpecularMipCount = 9.0f;
}

OpenDRIVELayer::~OpenDRIVELayer() = default;

Tarv::IBaseLayer* OpenDRIVELayer::create(int32_t id)
{
    return new OpenDRIVELayer(id);
}

bool OpenDRIVELayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<OpenDRIVELayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void OpenDRIVELayer::registerCommands()
{
    commands_ = {
        {"configure", &OpenDRIVELayer::cmdConfigure},
        {"loadData", &OpenDRIVELayer::cmdLoadData},
        {"setMatrix", &OpenDRIVELayer::cmdSetMatrix},
        {"setMaterial", &OpenDRIVELayer::cmdSetMaterial},
        {"getElementAtScreenPosition", &OpenDRIVELayer::cmdGetElementAtScreenPosition},
        {"selectOpenDRIVELane", &OpenDRIVELayer::cmdSelectLane},
    };
    std::fill(std::begin(renderParameters_.mEnvironmentOrientation), std::end(renderParameters_.mEnvironmentOrientation),
              0.0f);
    for (int i = 0; i < 4; ++i)
        renderParameters_.mEnvironmentOrientation[i * 5] = 1.0f;
    renderParameters_.mPickAlpha = std::max(0, mSelectionIndex);
    projection_ = nullptr;
}

// ------------------------------------------------------------- commands ---

bool OpenDRIVELayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    json_Int_Opt(result, params, kLayerOwner, "configure", "max-lod-level", lod_.maxLodLevel);
    json_Real_Opt(result, params, kLayerOwner, "configure", "min-lod-level", lod_.minLodLevel);
    json_Int_Opt(result, params, kLayerOwner, "configure", "num-lod-steps", lod_.numLodSteps);
    json_Int_Opt(result, params, kLayerOwner, "configure", "cut-lod-level-roadmarks", lod_.cutLodLevelRoadmarks);
    json_Real_Opt(result, params, kLayerOwner, "configure", "min-lod-level-roadmarks", lod_.minLodLevelRoadmarks);
    json_Real_Opt(result, params, kLayerOwner, "configure", "min-lod-level-crg", lod_.minLodLevelCrg);
    json_Real_Opt(result, params, kLayerOwner, "configure", "max-lod-range", lod_.maxLodRange);
    lod_.maxLodLevel = std::max(lod_.maxLodLevel, 1);
    lod_.numLodSteps = std::max(lod_.numLodSteps, 1);
    lod_.cutLodLevelRoadmarks = std::max(lod_.cutLodLevelRoadmarks, 1);
    // NaN fails every comparison: it takes the lower bound too.
    auto atLeast = [](double& v, double lo) {
        if (!(v >= lo))
            v = lo;
    };
    atLeast(lod_.minLodLevel, 0.01);
    atLeast(lod_.minLodLevelRoadmarks, 0.01);
    atLeast(lod_.minLodLevelCrg, 0.001);
    atLeast(lod_.maxLodRange, 1.0);
    std::string projection;
    json_String_Opt(result, params, kLayerOwner, "configure", "projection", projection);
    projection_ = projection.empty() ? nullptr : Convertion::getProjection(projection, true);
    return true;
}

bool OpenDRIVELayer::cmdLoadData(const Json::Value& params, Json::Value& result)
{
    std::string url;
    if (!json_String(result, params, kLayerOwner, "loadData", "url", url))
        return false;
    json_Int_Opt(result, params, kLayerOwner, "loadData", "priority", priority_);
    url_ = url;
    Tarv::resultMember(result, "valid") = false;
    if (!roadUrlIsXodr(url)) {
        Tarv::printMessage(Tarv::LogError, kLayerOwner, "The OpenDRIVE loader does not support the file type");
        Tarv::printMessage(Tarv::LogError, kLayerOwner, "loadData: '%s' does not end in \".xodr\".", url.c_str());
        Tarv::resultMember(result, "error-message") = "The OpenDRIVE loader does not support the file type";
        return false;
    }
    // A second file replaces the first: the former network is released and
    // the new one is queued at the next update.
    dropData();
    data_ = std::make_shared<OpenDRIVEData>(this, &lod_, &materialSettings_);
    Tarv::resultMember(result, "valid") = true;
    return true;
}

bool OpenDRIVELayer::cmdSetMatrix(const Json::Value& params, Json::Value& result)
{
    std::vector<JsonReal4> quads;
    json_Real4ArrayFromFloat_Opt(result, params, kLayerOwner, "setMatrix", "matrix", quads);
    Render::Mat44<double> m;
    if (quads.size() == 1) {
        const double* q = quads[0].v;
        if (projection_ && projection_->name == "EPSG:4978") {
            double p[3] = {q[0], q[1], q[2]};
            if (projection_->fromGlobal(p, true, 1) && std::isfinite(p[0]) && std::isfinite(p[1]) &&
                std::isfinite(p[2])) {
                double up[3] = {p[0], p[1], p[2]};
                normaliseRoadVector(up);
                double east[3] = {-up[1], up[0], 0};
                normaliseRoadVector(east);
                const double north[3] = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                                         up[0] * east[1] - up[1] * east[0]};
                for (int k = 0; k < 3; ++k) {
                    m.m[k] = east[k];
                    m.m[4 + k] = north[k];
                    m.m[8 + k] = up[k];
                    m.m[12 + k] = p[k];
                }
            }
        } else {
            m.m[12] = q[0];
            m.m[13] = q[1];
            m.m[14] = q[2];
        }
    } else if (quads.size() == 4) {
        if (projection_)
            Tarv::printMessage(Tarv::LogInfo, kLayerOwner, "OpeDRIVELayer: Overriding projection.");
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                m.m[c * 4 + r] = quads[static_cast<size_t>(c)].v[r];
    } else {
        Tarv::printMessage(Tarv::LogInfo, kLayerOwner, "OpeDRIVELayer: Unknown transform");
    }
    pendingMatrices_.push_back(m);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool OpenDRIVELayer::cmdSetMaterial(const Json::Value& params, Json::Value& result)
{
    std::string name, texture;
    if (!json_String(result, params, kLayerOwner, "setMaterial", "material-name", name))
        return false;
    json_String_Opt(result, params, kLayerOwner, "setMaterial", "diffuse-texture", texture);
    std::vector<JsonFloat4> diffuse, ambient;
    json_Float4Array_Opt(result, params, kLayerOwner, "setMaterial", "diffuse-color", diffuse);
    json_Float4Array_Opt(result, params, kLayerOwner, "setMaterial", "ambient-color", ambient);
    if (name.empty()) {
        Tarv::printMessage(Tarv::LogInfo, kLayerOwner, "OpenDRIVELayer: Missing material name.");
        return false;
    }
    if (diffuse.empty())
        return false;
    if (ambient.empty()) {
        materialSettings_[name] = MaterialSetting::fromDiffuse(diffuse[0].v, texture);
    } else {
        MaterialSetting s;
        std::copy(ambient[0].v, ambient[0].v + 4, s.ambient);
        std::copy(diffuse[0].v, diffuse[0].v + 4, s.diffuse);
        s.diffuseTexture = texture;
        materialSettings_[name] = s;
    }
    return true;
}

bool OpenDRIVELayer::cmdGetElementAtScreenPosition(const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kLayerOwner, "getElementAtScreenPosition", "x", x) ||
        !json_Int(result, params, kLayerOwner, "getElementAtScreenPosition", "y", y))
        return false;
    bool hidden = false;
    json_Bool_Opt(result, params, kLayerOwner, "getElementAtScreenPosition", "intersect-hidden", hidden);
    if (!mComposite)
        return false;
    double point[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
    mComposite->unprojectScreenPoint(x, y, 0.1, point, direction, false);
    const Foundation::Camera& camera = mComposite->camera;
    double origin[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    if (camera.isOrthographic()) {
        // Rays of an orthographic view are parallel: they start at the
        // screen point, not at the eye.
        for (int k = 0; k < 3; ++k)
            origin[k] = point[k] - direction[k] * 1.0e6;
    }
    int32_t roadId = -1, laneId = -1;
    const bool hit = pick(origin, direction, roadId, laneId);
    if (hit && roadId >= 0) {
        Tarv::resultMember(result, "openDRIVERoadHeaderId") = roadId;
        Tarv::resultMember(result, "openDRIVELaneId") = laneId;
    }
    return hit;
}

bool OpenDRIVELayer::cmdSelectLane(const Json::Value& params, Json::Value& result)
{
    int32_t roadId = 0, laneId = 0;
    if (!json_Int(result, params, kLayerOwner, "selectOpenDRIVELane", "road-header-id", roadId) ||
        !json_Int(result, params, kLayerOwner, "selectOpenDRIVELane", "lane-id", laneId))
        return false;
    selectLane(roadId, laneId);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

// ------------------------------------------------------------- frames ---

bool OpenDRIVELayer::pick(const double origin[3], const double direction[3], int32_t& roadId, int32_t& laneId) const
{
    roadId = laneId = -1;
    if (!data_ || !loaded_.load())
        return false;
    return data_->pick(origin, direction, roadId, laneId);
}

void OpenDRIVELayer::selectLane(int32_t roadId, int32_t laneId)
{
    if (data_ && loaded_.load())
        data_->toggleLaneSelection(roadId, laneId);
}

void OpenDRIVELayer::update(const Tarv::LayerUpdateArgs& args)
{
    if (!data_)
        return;
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    if (pendingDownloads_.load() <= 0 && !loading_ && !loaded_.load() && !loadFailed_) {
        loading_ = true;
        Resource::Request request;
        request.url = url_;
        request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
        data_->renderParameters = &renderParameters_;
        data_->priority = static_cast<float>(priority_);
        data_->ownerId.store(owner);
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->load(data_, owner, request);
    }
    if (loaded_.load() && data_->getState() == Resource::Handler::Active) {
        const double camera[3] = {args.camera.eye.x, args.camera.eye.y, args.camera.eye.z};
        data_->updateLevelOfDetail(owner, camera);
    }
}

void OpenDRIVELayer::render(const Tarv::LayerRenderArgs& args)
{
    if (!data_)
        return;
    const bool ready = data_->getState() == Resource::Handler::Active;
    if (loaded_.load() && ready && !pendingMatrices_.empty()) {
        for (const auto& m : pendingMatrices_)
            data_->applyMatrix(m);
        pendingMatrices_.clear();
        if (mComposite)
            mComposite->markDirty();
    }
    if (ready)
        data_->render(args.renderList, args.camera.frustum, mId);
}

void OpenDRIVELayer::dropData()
{
    if (!data_)
        return;
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->cancel(data_);
    data_->release();
    // A processData still running on a worker holds this lock.
    data_->stateLock.lock();
    data_->stateLock.unlock();
    data_.reset();
    loaded_.store(false);
    loading_ = false;
    loadFailed_ = false;
}

void OpenDRIVELayer::release()
{
    std::vector<std::shared_ptr<CRGFileData>> downloads;
    {
        std::lock_guard<std::mutex> lock(downloadsMutex_);
        downloads.swap(downloads_);
    }
    for (const auto& d : downloads) {
        forgetSurfaceFile(*d);
        d->layer = nullptr;
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(d);
    }
    dropData();
}

void OpenDRIVELayer::startSurfaceDownload(const std::string& name, int32_t ownerId)
{
    Resource::Request request;
    request.url = name;
    request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
    auto handler = std::make_shared<CRGFileData>(this, name);
    handler->priority = 100.0f;
    {
        std::lock_guard<std::mutex> lock(downloadsMutex_);
        downloads_.push_back(handler);
    }
    pendingDownloads_.fetch_add(1);
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->load(handler, ownerId, request);
}

void OpenDRIVELayer::surfaceDownloadArrived()
{
    pendingDownloads_.fetch_sub(1);
    if (mComposite)
        mComposite->markDirty();
}

} // namespace OpenDRIVE
