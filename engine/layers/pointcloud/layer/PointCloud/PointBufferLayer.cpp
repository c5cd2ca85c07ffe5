#include "PointCloud/PointBufferLayer.h"

#include <algorithm>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "PointCloud/Identification.h"
#include "PointCloud/ProjectionSettings.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace KVTR {

namespace {

constexpr const char* kBufferLayerName = "KVTRPointBufferLayer";

void pblCancel(const std::shared_ptr<Resource::Handler>& handler)
{
    if (handler && Resource::Manager::isRunning() && Resource::Manager::instance())
        Resource::Manager::instance()->cancel(handler);
}

bool pblReadVector(Json::Value& result, const Json::Value& params, const char* key, double out[3])
{
    if (!params.isObject() || !params.isMember(key))
        return false;
    JSON_Real3_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", key, out);
    return true;
}

} // namespace

PointBufferLayer::PointBufferLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    renderOptions_.ownerId = id;
    registerCommands();
}

PointBufferLayer::~PointBufferLayer()
{
    release();
}

void PointBufferLayer::registerCommands()
{
    commands_.emplace("configure", &PointBufferLayer::configure);
    commands_.emplace("setRenderOptions", &PointBufferLayer::setRenderOptions);
    commands_.emplace("configureShader", &PointBufferLayer::configureShader);
    commands_.emplace("requestPointBufferLoad", &PointBufferLayer::requestPointBufferLoad);
    commands_.emplace("clearBuffer", &PointBufferLayer::clearBuffer);
    commands_.emplace("setBufferVisible", &PointBufferLayer::setBufferVisible);
    commands_.emplace("setDefaultParameters", &PointBufferLayer::setDefaultParameters);
    commands_.emplace("setProjection", &PointBufferLayer::setProjection);
    commands_.emplace("setScreenSelection", &PointBufferLayer::setScreenSelection);
    commands_.emplace("setGeometricFilter", &PointBufferLayer::setGeometricFilter);
}

bool PointBufferLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand(name, params, replies, commands_, *this);
    return Tarv::IBaseLayer::executeCommand(name, params, replies);
}

bool PointBufferLayer::initialize()
{
    renderOptions_.selectionIndex = mSelectionIndex;
    return true;
}

void PointBufferLayer::markDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

void PointBufferLayer::dropBuffer(const std::shared_ptr<PointBufferLoader>& loader)
{
    if (!loader)
        return;
    loader->onReady = nullptr;
    pblCancel(loader);
    loader->renderable.releaseGPUResources();
}

void PointBufferLayer::release()
{
    for (auto& entry : activeBuffers_)
        dropBuffer(entry.second);
    activeBuffers_.clear();
    for (auto& loader : retiringBuffers_)
        dropBuffer(loader);
    retiringBuffers_.clear();
    if (colorTableTexture_) {
        if (Render::IContext* context = Render::IContext::current())
            if (context->getDevice())
                context->getDevice()->destroyTexture(colorTableTexture_);
        colorTableTexture_ = 0;
    }
}

void PointBufferLayer::syncDrawState(PointBufferLoader& loader) const
{
    auto& state = loader.program.state;
    state.pointMode = renderOptions_.draw.pointMode;
    state.pointSize = pointSize_;
    state.maxPointSize = renderOptions_.draw.maxPointSize;
    state.additiveBlending = renderOptions_.draw.additiveBlending != 0;
    state.model = renderOptions_.draw.postTransform * renderOptions_.reprojectionMatrix * renderOptions_.draw.preTransform;
    state.colorTableTexture = colorTableTexture_;
    state.selectionIndex = renderOptions_.selectionIndex;
    state.identificationMode = renderOptions_.identificationMode;
}

void PointBufferLayer::onBufferReady(PointBufferLoader& loader)
{
    loader.program.generate(loader.config);
    addToBufferCentre(loader.description.pivot, loader.pointCount);
    updateReprojectionMatrix();
    syncDrawState(loader);
    loader.renderable.state = &loader.program.state;
    refreshBuffers(false);
    if (bufferCallback_ && mComposite) {
        Json::Value message;
        message["action"] = "KVTRPointBufferLoaded";
        message["id"] = mId;
        message["buffer-id"] = loader.description.bufferId;
        message["url"] = loader.description.url;
        message["point-count"] = loader.pointCount;
        mComposite->sendCallback(message);
    }
    requestUpdate();
}

void PointBufferLayer::requestBuffer(const PointBufferDescription& description)
{
    auto loader = std::make_shared<PointBufferLoader>(description, attributeInputs_, renderOptions_,
                                                      attributesConfigured_);
    loader->onReady = [this](PointBufferLoader& l) { onBufferReady(l); };
    // The id passes draw the buffer id where node clouds draw node numbers.
    loader->renderable.nodeIndex = uint32_t(description.bufferId);
    activeBuffers_[description.bufferId] = loader;
    Resource::Request request;
    request.url = description.url;
    request.flags |= Resource::Request::NoShare;
    if (Resource::Manager::isRunning() && Resource::Manager::instance())
        Resource::Manager::instance()->loadWithHandler(loader, mComposite ? mComposite->getId() : -1, request);
}

void PointBufferLayer::refreshBuffers(bool reconfigure)
{
    std::vector<std::pair<PointBufferDescription, bool>> reload;
    for (auto& entry : activeBuffers_) {
        PointBufferLoader& loader = *entry.second;
        if (!loader.renderable.isReady())
            continue;
        const RenderAttributeList before = loader.config.attributes;
        loader.config.options = renderOptions_;
        if (reconfigure) {
            loader.inputs = attributeInputs_;
            loader.configured = attributesConfigured_;
            if (!loader.configureShader()) {
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   "KVTRPointBufferLayer: could not configure shader for buffer with id=%d and urll=%s. "
                                   "Buffer not displaying.",
                                   entry.first, loader.description.url.c_str());
                loader.visible = false;
                continue;
            }
            bool sameLayout = before.size() == loader.config.attributes.size();
            for (size_t i = 0; sameLayout && i < before.size(); ++i)
                sameLayout = before[i].id == loader.config.attributes[i].id &&
                             before[i].sourceIndex == loader.config.attributes[i].sourceIndex &&
                             before[i].code == loader.config.attributes[i].code;
            if (!sameLayout) {
                // The points on the device follow the old layout: load again.
                reload.push_back({loader.description, loader.visible});
                continue;
            }
        }
        loader.program.generate(loader.config);
        syncDrawState(loader);
    }
    for (const auto& r : reload) {
        dropBuffer(activeBuffers_[r.first.bufferId]);
        activeBuffers_.erase(r.first.bufferId);
        requestBuffer(r.first);
        activeBuffers_[r.first.bufferId]->visible = r.second;
    }
    markDirty();
}

void PointBufferLayer::uploadColorTable()
{
    Render::PointCloudColorConfig& c = renderOptions_.color;
    if (!c.tableChanged)
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    c.tableChanged = false;
    if (colorTableTexture_)
        device->destroyTexture(colorTableTexture_);
    colorTableTexture_ = 0;
    if (!c.colorTable.empty()) {
        using namespace Tarv::RenderCore;
        colorTableTexture_ = device->createTexture(TextureTarget::Texture2D, int32_t(c.colorTable.size()), 1,
                                                   TextureFormat::RGBA8,
                                                   c.colorTableInterpolation ? uint32_t(TextureFlags::Linear) : 0u, 0);
        if (colorTableTexture_)
            device->uploadTexture(colorTableTexture_, 0, c.colorTable.data());
    }
    refreshBuffers(false);
}

void PointBufferLayer::update(const Tarv::LayerUpdateArgs& args)
{
    camera_ = args.camera;
    uploadColorTable();
    if (centreDirty_) {
        updateReprojectionMatrix();
        refreshBuffers(false);
    }
    // Frames that accumulate point splats weigh each splat against the depth
    // of the points in front (soft depth).
    const bool accumulate = mComposite && mComposite->getRenderOptions().pointcloudBlending;
    const uint32_t flags = renderOptions_.color.colorFlags;
    const uint32_t wanted = accumulate ? (flags | 0x100u) : (flags & ~0x100u);
    if (wanted != flags) {
        renderOptions_.color.colorFlags = wanted;
        refreshBuffers(false);
    }
    const int64_t now = Foundation::Clock::nowMilliseconds();
    for (auto& entry : activeBuffers_) {
        PointBufferLoader& loader = *entry.second;
        if (loader.failed && std::find(failedReported_.begin(), failedReported_.end(), entry.first) ==
                                 failedReported_.end()) {
            failedReported_.push_back(entry.first);
            Tarv::printMessage(Tarv::LogWarning, nullptr, "KVTRPointBufferLayer: buffer with id=%d and url=%s could not be loaded.",
                               entry.first, loader.description.url.c_str());
        }
    }
    manageBuffers(now);
}

void PointBufferLayer::manageBuffers(int64_t now)
{
    auto bytesOf = [](const PointBufferLoader& l) {
        return l.renderable.isReady() ? uint64_t(l.pointCount) * uint64_t(l.config.renderStride()) : uint64_t(0);
    };
    uint64_t total = 0;
    for (const auto& entry : activeBuffers_)
        total += bytesOf(*entry.second);
    // Over the budget: the buffer with the smallest id (unsigned) fades out.
    while (total > memoryBudget_ && !activeBuffers_.empty()) {
        auto smallest = activeBuffers_.begin();
        for (auto it = activeBuffers_.begin(); it != activeBuffers_.end(); ++it)
            if (uint32_t(it->first) < uint32_t(smallest->first))
                smallest = it;
        std::shared_ptr<PointBufferLoader> evicted = smallest->second;
        activeBuffers_.erase(smallest);
        evicted->loadTime = now;
        total -= std::min(total, bytesOf(*evicted));
        retiringBuffers_.push_back(evicted);
        markDirty();
    }
    // A retiring buffer stays whole while its successor loads or fades in.
    std::vector<bool> held(retiringBuffers_.size(), false);
    auto hold = [&](int32_t id) {
        for (size_t i = 0; i < retiringBuffers_.size(); ++i)
            if (retiringBuffers_[i]->description.bufferId == id)
                held[i] = true;
    };
    for (auto& entry : activeBuffers_) {
        PointBufferLoader& loader = *entry.second;
        if (!loader.renderable.isReady()) {
            hold(entry.first);
            continue;
        }
        const float fading = loader.description.fadingTime;
        const int64_t age = now - loader.loadTime;
        loader.renderable.pointsToDraw = loader.renderable.pointCount;
        loader.renderable.fadeFactor = 2.0f;
        if (fading > 0 && float(age) < fading) {
            const float f = std::max(0.0f, float(age) / fading);
            if (sequentialFading_)
                loader.renderable.pointsToDraw =
                    std::min(loader.renderable.pointCount, uint32_t(float(loader.renderable.pointCount) * f));
            else
                loader.renderable.fadeFactor = std::min(f, 2.0f);
            markDirty();
            hold(entry.first);
        }
    }
    std::vector<std::shared_ptr<PointBufferLoader>> kept;
    for (size_t i = 0; i < retiringBuffers_.size(); ++i) {
        const std::shared_ptr<PointBufferLoader>& loader = retiringBuffers_[i];
        if (held[i]) {
            loader->loadTime = now;
            kept.push_back(loader);
            continue;
        }
        const float fading = loader->description.fadingTime;
        const float left = std::max(0.0f, float(loader->loadTime) + fading - float(now));
        if (left > 0) {
            if (loader->renderable.isReady()) {
                loader->renderable.pointsToDraw = loader->renderable.pointCount;
                loader->renderable.fadeFactor = std::min(left / fading, 2.0f);
                markDirty();
            }
            kept.push_back(loader);
        } else {
            dropBuffer(loader);
            markDirty();
        }
    }
    retiringBuffers_.swap(kept);
}

void PointBufferLayer::render(const Tarv::LayerRenderArgs& args)
{
    for (auto& entry : activeBuffers_) {
        PointBufferLoader& loader = *entry.second;
        if (loader.visible && loader.renderable.isReady() && loader.renderable.state)
            args.renderList.add(&loader.renderable, mId, 1.0f, 0);
    }
    for (auto& loader : retiringBuffers_)
        if (loader->visible && loader->renderable.isReady() && loader->renderable.state)
            args.renderList.add(&loader->renderable, mId, 1.0f, 0);
}

bool PointBufferLayer::configure(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject())
        return true;
    json_Bool_Opt(result, params, kBufferLayerName, "configure", "buffer-callback", bufferCallback_);
    std::string fadingMode;
    json_String_Opt(result, params, kBufferLayerName, "configure", "fading-mode", fadingMode);
    sequentialFading_ = fadingMode == "sequential";
    json_Float_Opt(result, params, kBufferLayerName, "configure", "default-fading-time", defaultFadingTime_);
    float budget = 4000.0f;
    json_Float_Opt(result, params, kBufferLayerName, "configure", "memory-budget", budget);
    memoryBudget_ = budget > 0 ? uint64_t(double(budget) * 1048576.0) : 0;
    if (!setDefaultParameters(params, result))
        return false;
    if (params.isMember("setRenderOptions") && !setRenderOptions(params["setRenderOptions"], result))
        return false;
    if (params.isMember("configureShader") && !configureShader(params["configureShader"], result))
        return false;
    return true;
}

bool PointBufferLayer::setDefaultParameters(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject())
        return true;
    const char* key = params.isMember("default-attributes") ? "default-attributes"
                      : params.isMember("attributes")       ? "attributes"
                                                            : nullptr;
    if (key && !parseAttributeArray(params[key], result, defaultAttributes_)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "KVTRPointBufferLayer: could not parse attribute json");
        return false;
    }
    JSON_Real3_Opt(result, params, kBufferLayerName, "setDefaultParameters", "pivot", defaultPivot_);
    JSON_Real3_Opt(result, params, kBufferLayerName, "setDefaultParameters", "scale", defaultScale_);
    return true;
}

bool PointBufferLayer::setRenderOptions(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject())
        return true;
    auto& draw = renderOptions_.draw;
    json_Float_Opt(result, params, kBufferLayerName, "setKVTRRenderOptions", "point-size", pointSize_);
    if (params.isMember("max-point-size") && params["max-point-size"].isNumeric()) {
        const float v = params["max-point-size"].asFloat();
        draw.maxPointSize = !(v > 0) ? 5.0f : v < 1 ? 1.0f : v;
    }
    if (params.isMember("point-mode") && params["point-mode"].isString()) {
        const std::string mode = params["point-mode"].asString();
        if (mode == "fixed-screen")
            draw.pointMode = 0;
        else if (mode == "fixed-world")
            draw.pointMode = 1;
        else if (mode == "dynamic-world")
            draw.pointMode = 2;
        else
            Tarv::printMessage(Tarv::LogWarning, nullptr, "PointCloudLayer : setRenderOptions : unknown point-mode");
    }
    if (params.isMember("point-style") && params["point-style"].isString()) {
        const std::string style = params["point-style"].asString();
        draw.pointStyle = style == "GLPoint" ? 0 : style == "Disc" ? 1 : style == "Sphere" ? 2 : draw.pointStyle;
    }
    if (params.isMember("pre-transform")) {
        centreDirty_ = true;
        json_RealArray_Opt(result, params, kBufferLayerName, "setKVTRRenderOptions", "pre-transform",
                           draw.preTransform.m, 16);
    }
    for (const char* key : {"post-transform", "user-transform", "matrix"})
        if (params.isMember(key))
            json_RealArray_Opt(result, params, kBufferLayerName, "setKVTRRenderOptions", key, draw.postTransform.m, 16);
    bool flag = draw.additiveBlending != 0;
    json_Bool_Opt(result, params, kBufferLayerName, "setKVTRRenderOptions", "additive-blending", flag);
    draw.additiveBlending = flag;
    refreshBuffers(false);
    return true;
}

bool PointBufferLayer::configureShader(const Json::Value& params, Json::Value& result)
{
    Render::PointCloudColorConfig colour = renderOptions_.color;
    AttributeInputSet inputs;
    bool attributesRead = false, changed = false, given = false;
    bool filterChanged = false, identificationChanged = false;
    if (!configureShaderAttributes(params, result, inputs, colour, attributesRead, changed, given) ||
        !renderOptions_.geometricFilter.setGeometricFilterViaConfigureShader(
            params, result, Tarv::vmath::Mat44<double>(), Tarv::vmath::Mat44<double>(), filterChanged)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "KVTRPointBufferLayer : could not configure shader.");
        return false;
    }
    configureElementIdentification(params, renderOptions_, identificationChanged);
    if (!given) {
        const uint32_t keep = renderOptions_.color.colorFlags & (8u | 0x200u);
        colour.colorFlags = (colour.colorFlags & ~(8u | 0x200u)) | keep;
        colour.colorTableInterpolation = renderOptions_.color.colorTableInterpolation;
    }
    renderOptions_.color = colour;
    if (attributesRead) {
        attributeInputs_ = inputs;
        attributesConfigured_ = true;
    }
    refreshBuffers(attributesRead);
    return true;
}

bool PointBufferLayer::getPointSelectionJson(uint64_t pickValue, Json::Value& target) const
{
    const auto low = static_cast<int32_t>(pickValue & 0xFFFFFFu);
    const auto high = static_cast<int32_t>(static_cast<uint32_t>(pickValue >> 24));
    auto active = [this](int32_t id) { return activeBuffers_.count(id) != 0; };
    switch (renderOptions_.identificationMode) {
    case NodeIdentification:
        if (!active(low))
            return false;
        writeBufferId(low, target);
        return true;
    case NodeAndNodePointIdentification:
        if (!active(high))
            return false;
        writeBufferPointId(high, low, target);
        return true;
    case InputFileIdentification:
        writeInputFileId(low, target);
        return true;
    case InputFileAndFilePointIdentification:
        writeInputFilePointId(low, high, target);
        return true;
    case FilePointIdentification:
        writeFilePointId(high, target);
        return true;
    case 5:
        Tarv::printMessage(Tarv::LogError, nullptr, "getPointSelectionJson : not yet done");
        return false;
    default:
        return false;
    }
}

bool PointBufferLayer::identifiesPoints() const
{
    const uint32_t mode = renderOptions_.identificationMode;
    return mode == NodeAndNodePointIdentification || mode == InputFileAndFilePointIdentification ||
           mode == FilePointIdentification;
}

bool PointBufferLayer::requestPointBufferLoad(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject() || !params.isMember("url")) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Mandatory option 'url' is missing in KVTRPointBufferLayer::requestBufferLoad configuration");
        return false;
    }
    PointBufferDescription d;
    if (!json_String(result, params, kBufferLayerName, "requestPointBufferLoad", "url", d.url))
        return false;
    int32_t id = lastBufferId_ + 1;
    json_Int_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", "buffer-id", id);
    bool force = false;
    json_Bool_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", "force-load", force);
    if (activeBuffers_.count(id)) {
        if (!force) {
            Tarv::printMessage(Tarv::LogWarning, nullptr, "Buffer-id=%d already occupied. Ignoring command.", id);
            return false;
        }
        retiringBuffers_.push_back(activeBuffers_[id]);
        activeBuffers_.erase(id);
    }
    lastBufferId_ = std::max(lastBufferId_, id);
    d.bufferId = id;
    d.fadingTime = defaultFadingTime_;
    json_Float_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", "fading-time", d.fadingTime);
    d.attributes = defaultAttributes_;
    if (params.isMember("attributes") && !parseAttributeArray(params["attributes"], result, d.attributes)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "KVTRPointBufferLayer: could not parse attribute json");
        return false;
    }
    std::copy(defaultPivot_, defaultPivot_ + 3, d.pivot);
    std::copy(defaultScale_, defaultScale_ + 3, d.scale);
    pblReadVector(result, params, "pivot", d.pivot);
    pblReadVector(result, params, "scale", d.scale);
    json_Int64_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", "data-offset", d.dataOffset);
    json_Int64_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", "data-size", d.dataSize);
    json_Bool_Opt(result, params, kBufferLayerName, "requestPointBufferLoad", "raw-data", d.rawData);
    requestBuffer(d);
    result["buffer-id"] = id;
    return true;
}

bool PointBufferLayer::clearBuffer(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kBufferLayerName, "clearBuffer", "buffer-id", id);
    if (id == -1) {
        for (auto& entry : activeBuffers_)
            dropBuffer(entry.second);
        activeBuffers_.clear();
        for (auto& loader : retiringBuffers_)
            dropBuffer(loader);
        retiringBuffers_.clear();
    } else if (activeBuffers_.count(id)) {
        dropBuffer(activeBuffers_[id]);
        activeBuffers_.erase(id);
    }
    markDirty();
    return true;
}

bool PointBufferLayer::setBufferVisible(const Json::Value& params, Json::Value& result)
{
    bool visible = true;
    int32_t id = -1;
    json_Bool_Opt(result, params, kBufferLayerName, "setBufferVisible", "visible", visible);
    json_Int_Opt(result, params, kBufferLayerName, "setBufferVisible", "buffer-id", id);
    for (auto& entry : activeBuffers_)
        if (id == -1 || entry.first == id)
            entry.second->visible = visible;
    markDirty();
    return true;
}

Tarv::IProjection* PointBufferLayer::compositeProjection() const
{
    return mComposite ? mComposite->projection : nullptr;
}

void PointBufferLayer::addToBufferCentre(const double pivot[3], uint64_t count)
{
    const double total = double(centrePointCount_) + double(count);
    if (total <= 0)
        return;
    for (int i = 0; i < 3; ++i)
        bufferCentre_[i] = (double(centrePointCount_) * bufferCentre_[i] + double(count) * pivot[i]) / total;
    centrePointCount_ += count;
    if (renderOptions_.projectionMode == 1)
        centreDirty_ = true;
}

void PointBufferLayer::updateReprojectionMatrix()
{
    if (!centreDirty_ || centrePointCount_ == 0)
        return;
    centreDirty_ = false;
    // Buffers keep the layer's projection; the composite draws in its own.
    Tarv::IProjection* from = renderOptions_.targetProjection;
    Tarv::IProjection* to = renderOptions_.sourceProjection;
    renderOptions_.reprojectionMatrix = Tarv::vmath::Mat44<double>();
    if (renderOptions_.projectionMode == 0 || !from || !to || from == to)
        return;
    double local[4] = {bufferCentre_[0], bufferCentre_[1], bufferCentre_[2], 1.0};
    double centre[4];
    renderOptions_.draw.preTransform.transform(local, centre);
    localProjectionMatrix(centre, from, to, renderOptions_.reprojectionMatrix);
}

void PointBufferLayer::reloadAllBuffers()
{
    std::vector<std::pair<PointBufferDescription, bool>> reload;
    for (auto& entry : activeBuffers_) {
        reload.push_back({entry.second->description, entry.second->visible});
        dropBuffer(entry.second);
    }
    activeBuffers_.clear();
    centrePointCount_ = 0;
    for (const auto& r : reload) {
        requestBuffer(r.first);
        activeBuffers_[r.first.bufferId]->visible = r.second;
    }
}

void PointBufferLayer::takeProjectionSettings(uint32_t mode, Tarv::IProjection* layerProjection,
                                              Tarv::IProjection* composite)
{
    bool changed = false;
    applyProjectionSettings(mode, layerProjection, composite, renderOptions_, changed);
    // The buffer loaders keep the points' own coordinates, so the precise
    // mode is drawn with the local affine reprojection as well.
    renderOptions_.preciseReprojection = false;
    if (changed)
        reloadAllBuffers();
    if (mode != 0)
        centreDirty_ = true;
    updateReprojectionMatrix();
    refreshBuffers(false);
    requestUpdate();
}

void PointBufferLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection* after)
{
    takeProjectionSettings(renderOptions_.projectionMode, renderOptions_.targetProjection, after);
}

bool PointBufferLayer::setProjection(const Json::Value& params, Json::Value& result)
{
    uint32_t mode = renderOptions_.projectionMode;
    Tarv::IProjection* layerProjection = renderOptions_.targetProjection;
    if (!setKVTRProjection(params, result, mode, layerProjection))
        return false;
    takeProjectionSettings(mode, layerProjection, compositeProjection());
    return true;
}

bool PointBufferLayer::setScreenSelection(const Json::Value& params, Json::Value& result)
{
    float focal[2] = {0, 0}, cone[4] = {0, 0, 0, 0};
    bool transparency = false;
    if (!readScreenSelectionCone(params, result, kBufferLayerName, focal, cone, transparency))
        return false;
    bool changed = false;
    setScreenSelectionCone(params, result, focal, cone, renderOptions_, transparency ? 1u : 0u, changed);
    refreshBuffers(false);
    return true;
}

bool PointBufferLayer::setGeometricFilter(const Json::Value& params, Json::Value& result)
{
    bool changed = false;
    if (!renderOptions_.geometricFilter.setGeometricFilter(params, result, camera_.projection, camera_.view,
                                                          int32_t(camera_.viewportWidth),
                                                          int32_t(camera_.viewportHeight), changed, true)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "KVTRPointBufferLayer : could not set geometric filter.");
        return false;
    }
    refreshBuffers(false);
    return true;
}

} // namespace KVTR
