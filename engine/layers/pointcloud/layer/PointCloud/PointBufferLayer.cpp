#include "PointCloud/PointBufferLayer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// A pivot or scale: absent keeps out; present, an array of exactly three
// numbers or an object with the mandatory "x", "y" and "z". False (with the
// error in the result) on any other form.
bool pblReadVector(Json::Value& result, const Json::Value& params, const char* key, const char* command,
                   const char* source, double out[3])
{
    if (!params.isObject() || !params.isMember(key))
        return true;
    const Json::Value& value = params[key];
    if (value.isObject()) {
        double v[3] = {0, 0, 0};
        if (!json_Real(result, value, kBufferLayerName, command, "x", v[0]) ||
            !json_Real(result, value, kBufferLayerName, command, "y", v[1]) ||
            !json_Real(result, value, kBufferLayerName, command, "z", v[2]))
            return false;
        std::copy(v, v + 3, out);
        return true;
    }
    bool numbers = value.isArray() && value.size() == 3;
    for (Json::ArrayIndex i = 0; numbers && i < 3; ++i)
        numbers = value[i].isNumeric();
    if (!numbers) {
        const std::string quoted = std::string("(\"") + key + "\")";
        char message[320];
        std::snprintf(message, sizeof message,
                      "The parameter '%s' does not contain the correct number of items to be a vector3 in the %s "
                      "command %s. This value is mandatory.",
                      quoted.c_str(), kBufferLayerName, command);
        Tarv::printMessage(Tarv::LogError, source, "%s", message);
        if (result.isNull() || result.isArray()) {
            Json::Value error;
            error["error"] = message;
            result.append(error);
        } else {
            result["error"] = message;
        }
        return false;
    }
    for (Json::ArrayIndex i = 0; i < 3; ++i)
        out[i] = value[i].asDouble();
    return true;
}

// The attribute list of a key, when present; false (logged) when it cannot
// be read, leaving out unchanged.
bool pblReadAttributes(Json::Value& result, const Json::Value& params, const char* key, AttributeSpecList& out)
{
    if (!params.isObject() || !params.isMember(key))
        return true;
    AttributeSpecList read;
    if (!parseAttributeArray(params[key], result, read)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "KVTRPointBufferLayer: could not parse attribute json");
        return false;
    }
    out = std::move(read);
    return true;
}

} // namespace

PointBufferLayer::PointBufferLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    renderOptions_.ownerId = id;
    preRenderable_.role = Render::RenderableKVTR::Pre;
    postRenderable_.role = Render::RenderableKVTR::Post;
    preRenderable_.stateFlags = postRenderable_.stateFlags = Render::RenderableKVTR::kReady;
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
    auto& states = preRenderable_.frameStates;
    states.erase(std::remove(states.begin(), states.end(), &loader->program.state), states.end());
}

void PointBufferLayer::clearAllBuffers()
{
    for (BufferList* list : {&activeBuffers_, &retiringBuffers_}) {
        while (!list->empty()) {
            dropBuffer(list->back());
            list->pop_back();
        }
    }
}

const std::shared_ptr<PointBufferLoader>* PointBufferLayer::findActive(int32_t bufferId) const
{
    for (const auto& loader : activeBuffers_)
        if (loader->description.bufferId == bufferId)
            return &loader;
    return nullptr;
}

void PointBufferLayer::release()
{
    lastBufferId_ = 0;
    renderOptions_ = Render::PointCloudRenderOptions();
    renderOptions_.ownerId = mId;
    renderOptions_.selectionIndex = mSelectionIndex;
    renderOptions_.sourceProjection = renderOptions_.targetProjection = nullptr;
    pointSize_ = targetPointSize_ = pointScale_ = framePointSize_ = 1.0f;
    attributeInputs_ = AttributeInputSet();
    attributesConfigured_ = false;
    clearAllBuffers();
    failedReported_.clear();
    defaultAttributes_.clear();
    std::fill(defaultPivot_, defaultPivot_ + 3, 0.0);
    std::fill(defaultScale_, defaultScale_ + 3, 0.001);
    pointIds_.release();
    maxBufferPoints_ = 0;
    sequentialFading_ = false;
    bufferCallback_ = false;
    memoryBudget_ = uint64_t(4000) << 20;
    defaultFadingTime_ = 200;
    centrePointCount_ = 0;
    centreDirty_ = false;
    std::fill(bufferCentre_, bufferCentre_ + 3, 0.0);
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
    state.pointSize = framePointSize_;
    state.maxPointSize = renderOptions_.draw.maxPointSize;
    state.additiveBlending = renderOptions_.draw.additiveBlending != 0;
    // Points moved one by one are already in the composite's projection
    // (after the pre-transform): only the post-transform is left.
    const Render::PointCloudDrawOptions& d = renderOptions_.draw;
    state.model = loader.preciseReprojection ? d.postTransform
                                             : d.postTransform * renderOptions_.reprojectionMatrix * d.preTransform;
    state.colorTableTexture = colorTableTexture_;
    state.selectionIndex = renderOptions_.selectionIndex;
    state.identificationMode = renderOptions_.identificationMode;
}

void PointBufferLayer::onBufferReady(PointBufferLoader& loader)
{
    loader.program.generate(loader.config);
    // Buffers moved point by point do not place the others.
    if (!loader.preciseReprojection)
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
    loader->program.state.frameRegistered = true;
    // The id passes draw the buffer id where node clouds draw node numbers.
    loader->renderable.nodeIndex = uint32_t(description.bufferId);
    activeBuffers_.push_back(loader);
    Resource::Request request;
    request.url = description.url;
    request.flags |= Resource::Request::NoShare;
    if (Resource::Manager::isRunning() && Resource::Manager::instance())
        Resource::Manager::instance()->loadWithHandler(loader, mComposite ? mComposite->getId() : -1, request);
}

void PointBufferLayer::refreshBuffers(bool reconfigure)
{
    // With a new attribute configuration, buffers still loading and buffers
    // whose points no longer fit the new layout are loaded again (replaced
    // ones are dropped instead).
    // A reloaded buffer keeps its visibility.
    std::vector<std::pair<PointBufferDescription, bool>> reload;
    for (BufferList* list : {&activeBuffers_, &retiringBuffers_}) {
        const bool active = list == &activeBuffers_;
        for (size_t i = 0; i < list->size();) {
            const std::shared_ptr<PointBufferLoader> held = (*list)[i];
            PointBufferLoader& loader = *held;
            if (!loader.renderable.isReady()) {
                if (reconfigure) {
                    if (active)
                        reload.push_back({loader.description, loader.visible});
                    dropBuffer(held);
                    list->erase(list->begin() + long(i));
                    continue;
                }
                // A loading buffer's settings belong to its worker; it takes
                // the layer's when it is ready.
                ++i;
                continue;
            }
            const RenderAttributeList before = loader.config.attributes;
            loader.config.options = renderOptions_;
            if (reconfigure) {
                loader.inputs = attributeInputs_;
                loader.configured = attributesConfigured_;
                PointBufferLoader::ShaderFailure failure = PointBufferLoader::ShaderFailure::None;
                if (!loader.configureShader(&failure)) {
                    using Failure = PointBufferLoader::ShaderFailure;
                    const char* what = failure == Failure::Invalid   ? "configure shader input not valid"
                                       : failure == Failure::Actions ? "updating descriptor not possible"
                                                                     : "could not configure shader";
                    Tarv::printMessage(failure == Failure::Actions ? Tarv::LogError : Tarv::LogWarning, nullptr,
                                       "KVTRPointBufferLayer: %s for buffer with id=%d and urll=%s. Buffer not "
                                       "displaying.",
                                       what, loader.description.bufferId, loader.description.url.c_str());
                    // Its points keep the layout they were loaded with (and
                    // their size in the memory budget).
                    loader.config.attributes = before;
                    loader.displayable = false;
                    ++i;
                    continue;
                }
                if (renderAttributeListsCompatible(loader.config.attributes, before)) {
                    // The points on the device hold everything the new
                    // configuration reads: they keep their layout.
                    loader.config.attributes = before;
                } else {
                    // The points on the device follow the old layout.
                    if (active)
                        reload.push_back({loader.description, loader.visible});
                    dropBuffer(held);
                    list->erase(list->begin() + long(i));
                    continue;
                }
                loader.displayable = true;
            }
            loader.program.generate(loader.config);
            syncDrawState(loader);
            ++i;
        }
    }
    for (const auto& entry : reload) {
        requestBuffer(entry.first);
        activeBuffers_.back()->visible = entry.second;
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
    const int64_t now = Foundation::Clock::nowMilliseconds();
    for (const auto& loader : activeBuffers_) {
        const int32_t id = loader->description.bufferId;
        if (loader->failed && std::find(failedReported_.begin(), failedReported_.end(), id) == failedReported_.end()) {
            failedReported_.push_back(id);
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "KVTRPointBufferLayer: buffer with id=%d and url=%s could not be loaded.", id,
                               loader->description.url.c_str());
        }
    }
    manageBuffers(now);
    if (centreDirty_) {
        updateReprojectionMatrix();
        refreshBuffers(false);
    }
    // The point size: fixed, or in the dynamic world mode smoothed toward the
    // buffers' spacing.
    const int32_t mode = renderOptions_.draw.pointMode;
    if (mode == 0 || mode == 1) {
        setPointSizeOfBuffers(pointSize_);
    } else if (mode == 2) {
        const float spacing = meanSmallestSpacing();
        const float current = renderOptions_.draw.dynamicPointSize;
        setPointSizeOfBuffers(current > 0 ? current * 0.9f + spacing * 0.1f : spacing);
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
}

float PointBufferLayer::meanSmallestSpacing() const
{
    float smallest[5];
    size_t kept = 0;
    for (size_t i = activeBuffers_.size(); i-- > 0;) {
        const PointBufferLoader& loader = *activeBuffers_[i];
        if (!loader.renderable.isReady())
            continue;
        const float spacing = loader.renderable.pointSpacing;
        if (kept == 5 && !(spacing < smallest[4]))
            continue;
        size_t at = std::min<size_t>(kept, 4);
        if (kept < 5)
            ++kept;
        while (at > 0 && smallest[at - 1] > spacing) {
            smallest[at] = smallest[at - 1];
            --at;
        }
        smallest[at] = spacing;
    }
    float mean = 1.0f;
    if (kept > 0) {
        float sum = 0;
        for (size_t i = 0; i < kept; ++i)
            sum += smallest[i];
        mean = sum / float(kept);
    }
    return mean * pointScale_;
}

void PointBufferLayer::setPointSizeOfBuffers(float size)
{
    framePointSize_ = size;
    renderOptions_.draw.dynamicPointSize = size;
    for (BufferList* list : {&activeBuffers_, &retiringBuffers_})
        for (const auto& loader : *list) {
            if (!loader->renderable.isReady())
                continue;
            loader->config.options.draw.dynamicPointSize = size;
            loader->program.state.pointSize = size;
        }
}

void PointBufferLayer::manageBuffers(int64_t now)
{
    auto bytesOf = [](const PointBufferLoader& l) {
        return l.renderable.isReady()
                   ? uint64_t(l.renderable.pointCount) * uint64_t(l.config.renderStride() + l.config.renderPadding())
                   : uint64_t(0);
    };
    uint64_t total = 0;
    bool grown = false;
    for (const auto& loader : activeBuffers_) {
        if (!loader->renderable.isReady())
            continue;
        if (loader->renderable.pointCount > maxBufferPoints_) {
            maxBufferPoints_ = loader->renderable.pointCount;
            grown = true;
        }
        total += bytesOf(*loader);
    }
    // Over the budget: the buffer with the smallest id (unsigned) fades out.
    while (total > memoryBudget_ && !activeBuffers_.empty()) {
        auto smallest = activeBuffers_.begin();
        for (auto it = activeBuffers_.begin(); it != activeBuffers_.end(); ++it)
            if (uint32_t((*it)->description.bufferId) < uint32_t((*smallest)->description.bufferId))
                smallest = it;
        std::shared_ptr<PointBufferLoader> evicted = *smallest;
        activeBuffers_.erase(smallest);
        evicted->loadTime = now;
        total -= std::min(total, bytesOf(*evicted));
        retiringBuffers_.push_back(evicted);
        markDirty();
    }
    // One set of pick ids serves every buffer; it grows with the largest.
    if (grown)
        pointIds_.reserve(maxBufferPoints_, renderOptions_.selectionIndex);
    for (BufferList* list : {&activeBuffers_, &retiringBuffers_})
        for (const auto& loader : *list) {
            const bool fits = loader->renderable.isReady() && loader->renderable.pointCount <= pointIds_.count();
            loader->renderable.pointIdBuffer = fits ? pointIds_.id() : 0;
            loader->renderable.pointIdCount = fits ? pointIds_.count() : 0;
        }
    // A retiring buffer stays whole while its successor loads or fades in.
    std::vector<bool> held(retiringBuffers_.size(), false);
    auto hold = [&](int32_t id) {
        for (size_t i = 0; i < retiringBuffers_.size(); ++i)
            if (retiringBuffers_[i]->description.bufferId == id)
                held[i] = true;
    };
    for (const auto& entry : activeBuffers_) {
        PointBufferLoader& loader = *entry;
        const int32_t id = loader.description.bufferId;
        if (!loader.renderable.isReady()) {
            hold(id);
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
            hold(id);
        }
    }
    BufferList kept;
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
    preRenderable_.clearDepth = renderOptions_.draw.clearDepthBefore != 0;
    postRenderable_.clearDepth = renderOptions_.draw.clearDepthAfter != 0;
    args.renderList.add(&preRenderable_, mId, 1.0f, 0);
    auto drawable = [](const PointBufferLoader& loader) {
        return loader.visible && loader.displayable && loader.renderable.isReady() && loader.renderable.state &&
               loader.renderable.pointIdBuffer != 0;
    };
    // The pre-renderable opens each pass for the buffers drawn after it.
    preRenderable_.frameStates.clear();
    for (const auto& loader : activeBuffers_)
        if (drawable(*loader)) {
            // Buffers carry no spacing of their own.
            loader->renderable.pointSpacing = 10.0f;
            args.renderList.add(&loader->renderable, mId, 1.0f, 0);
            preRenderable_.frameStates.push_back(loader->renderable.state);
        }
    for (const auto& loader : retiringBuffers_)
        if (drawable(*loader)) {
            args.renderList.add(&loader->renderable, mId, 1.0f, 0);
            preRenderable_.frameStates.push_back(loader->renderable.state);
        }
    args.renderList.add(&postRenderable_, mId, 1.0f, 0);
}

bool PointBufferLayer::configure(const Json::Value& params, Json::Value& result)
{
    release();
    renderOptions_.selectionIndex = mSelectionIndex;
    renderOptions_.sourceProjection = compositeProjection();
    if (!params.isObject())
        return true;
    const char* command = "configure";
    json_Bool_Opt(result, params, kBufferLayerName, command, "buffer-callback", bufferCallback_);
    if (!pblReadAttributes(result, params, "default-attributes", defaultAttributes_)) {
        defaultAttributes_.clear();
        return false;
    }
    std::string fadingMode;
    json_String_Opt(result, params, kBufferLayerName, command, "fading-mode", fadingMode);
    sequentialFading_ = fadingMode == "sequential";
    json_Int_Opt(result, params, kBufferLayerName, command, "default-fading-time", defaultFadingTime_);
    float budget = 4000.0f;
    json_Float_Opt(result, params, kBufferLayerName, command, "memory-budget", budget);
    // Whole megabytes; what is not a positive size allows nothing.
    memoryBudget_ = budget >= 1.0f && budget < 1.7e13f ? uint64_t(budget) << 20 : 0;
    const char* source = "KVTR::KVTRPointBufferLayer::configure()";
    if (!pblReadVector(result, params, "default-pivot", command, source, defaultPivot_) ||
        !pblReadVector(result, params, "default-scale", command, source, defaultScale_))
        return false;
    renderOptions_.color.colorFlags = 0;
    const std::pair<const char*, Handler> nested[] = {{"setRenderOptions", &PointBufferLayer::setRenderOptions},
                                                      {"configureShader", &PointBufferLayer::configureShader},
                                                      {"setProjection", &PointBufferLayer::setProjection}};
    for (const auto& [key, handler] : nested) {
        if (!params.isMember(key) || params[key].isNull())
            continue;
        Json::Value ignored;
        (this->*handler)(params[key], ignored);
    }
    return true;
}

bool PointBufferLayer::setDefaultParameters(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject())
        return true;
    const char* command = "setDefaultParameters";
    const char* source = "KVTR::KVTRPointBufferLayer::setDefaultParameters()";
    return pblReadAttributes(result, params, "default-attributes", defaultAttributes_) &&
           pblReadVector(result, params, "default-pivot", command, source, defaultPivot_) &&
           pblReadVector(result, params, "default-scale", command, source, defaultScale_);
}

bool PointBufferLayer::setRenderOptions(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject())
        return true;
    // Options meant for another layer are refused.
    if (params.isMember("id") && params["id"].isIntegral()) {
        const Json::Value& id = params["id"];
        const bool fits = id.isInt() || (id.isInt64() && id.asInt64() >= INT32_MIN && id.asInt64() <= INT32_MAX);
        if (fits && id.asInt64() > 0 && id.asInt64() != mId)
            return false;
    }
    RenderOptionsChange change;
    if (!setKVTRRenderOptions(params, result, pointSize_, targetPointSize_, pointScale_, renderOptions_, change))
        return false;
    if (change.preTransformPrecise || change.preTransformOther)
        centreDirty_ = true;
    if (change.preTransformPrecise) {
        // The loaders move the points by the new pre-transform.
        updateReprojectionMatrix();
        reloadAllBuffers();
    }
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
    auto active = [this](int32_t id) { return findActive(id) != nullptr; };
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
    renderOptions_.selectionIndex = mSelectionIndex;
    const char* command = "requestPointBufferLoad";
    PointBufferDescription d;
    json_String_Opt(result, params, kBufferLayerName, command, "url", d.url);
    if (d.url.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Mandatory option 'url' is missing in KVTRPointBufferLayer::requestBufferLoad configuration");
        return false;
    }
    // Without "buffer-id" the id is one above the largest so far; once that
    // is the largest int there is none to give, and wrapping round would
    // hand out ids that may be in use.
    constexpr int32_t kLastId = std::numeric_limits<int32_t>::max();
    const bool idsExhausted = lastBufferId_ == kLastId;
    int32_t id = idsExhausted ? kLastId : lastBufferId_ + 1;
    json_Int_Opt(result, params, kBufferLayerName, command, "buffer-id", id);
    const Json::Value* asked = params.isObject() ? Tarv::findMember(params, "buffer-id") : nullptr;
    if (idsExhausted && id == kLastId && !(asked && asked->isInt() && asked->asInt() == kLastId)) {
        Tarv::reportError(result, Tarv::LogError,
                          "No buffer id is left above the largest one used (%d) for a buffer without a valid "
                          "'buffer-id' (url=%s). Ignoring command.",
                          kLastId, d.url.c_str());
        return false;
    }
    int32_t fadingTime = defaultFadingTime_;
    json_Int_Opt(result, params, kBufferLayerName, command, "fading-time", fadingTime);
    // An occupied id is taken over only when asked; the old buffer is drawn
    // until its successor has faded in.
    for (size_t i = activeBuffers_.size(); i-- > 0;) {
        if (activeBuffers_[i]->description.bufferId != id)
            continue;
        bool force = false;
        json_Bool_Opt(result, params, kBufferLayerName, command, "force-load", force);
        if (!force) {
            Tarv::printMessage(Tarv::LogError, nullptr, "Buffer-id=%d already occupied. Ignoring command.", id);
            return false;
        }
        retiringBuffers_.push_back(activeBuffers_[i]);
        activeBuffers_.erase(activeBuffers_.begin() + long(i));
        break;
    }
    lastBufferId_ = std::max(lastBufferId_, id);
    d.bufferId = id;
    d.fadingTime = float(fadingTime);
    d.attributes = defaultAttributes_;
    if (!pblReadAttributes(result, params, "attributes", d.attributes))
        return false;
    std::copy(defaultPivot_, defaultPivot_ + 3, d.pivot);
    std::copy(defaultScale_, defaultScale_ + 3, d.scale);
    const char* source = "KVTR::KVTRPointBufferLayer::requestPointBufferLoad()";
    if (!pblReadVector(result, params, "pivot", command, source, d.pivot) ||
        !pblReadVector(result, params, "scale", command, source, d.scale))
        return false;
    int32_t offset = 0, size = -1;
    json_Int_Opt(result, params, kBufferLayerName, command, "data-offset", offset);
    json_Int_Opt(result, params, kBufferLayerName, command, "data-size", size);
    d.dataOffset = offset;
    d.dataSize = size;
    json_Bool_Opt(result, params, kBufferLayerName, command, "raw-data", d.rawData);
    requestBuffer(d);
    result["buffer-id"] = id;
    return true;
}

bool PointBufferLayer::clearBuffer(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kBufferLayerName, "clearBuffer", "buffer-id", id);
    if (id == -1) {
        clearAllBuffers();
    } else {
        for (auto it = activeBuffers_.begin(); it != activeBuffers_.end(); ++it)
            if ((*it)->description.bufferId == id) {
                dropBuffer(*it);
                activeBuffers_.erase(it);
                break;
            }
    }
    markDirty();
    return true;
}

bool PointBufferLayer::setBufferVisible(const Json::Value& params, Json::Value& result)
{
    bool visible = true;
    int32_t id = -1;
    if (!json_Bool(result, params, kBufferLayerName, "setBufferVisible", "visible", visible) ||
        !json_Int(result, params, kBufferLayerName, "setBufferVisible", "buffer-id", id))
        return false;
    bool found = false;
    for (BufferList* list : {&activeBuffers_, &retiringBuffers_})
        for (const auto& loader : *list)
            if (loader->description.bufferId == id) {
                loader->visible = visible;
                found = true;
            }
    markDirty();
    return found;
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
    if (renderOptions_.preciseReprojection) {
        // The loaders move every point: first by the pre-transform, then into
        // the composite's projection.
        renderOptions_.reprojectionMatrix = renderOptions_.draw.preTransform;
        centreDirty_ = false;
        return;
    }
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
    for (const auto& loader : activeBuffers_)
        reload.push_back({loader->description, loader->visible});
    clearAllBuffers();
    centrePointCount_ = 0;
    for (const auto& r : reload) {
        requestBuffer(r.first);
        activeBuffers_.back()->visible = r.second;
    }
}

void PointBufferLayer::takeProjectionSettings(uint32_t mode, Tarv::IProjection* layerProjection,
                                              Tarv::IProjection* composite)
{
    bool changed = false;
    const bool wasPrecise = renderOptions_.preciseReprojection;
    // The layer's projection is the one the buffers are in (kept as the
    // target); they are drawn in the composite's (the source).
    applyProjectionSettings(mode, layerProjection, composite, renderOptions_, changed);
    if (mode != 0)
        centreDirty_ = true;
    // The loaders copy the matrix: it is set before buffers load again.
    updateReprojectionMatrix();
    // Loaded points are in the coordinates of the old settings, and position
    // inputs read the points' own coordinates while they are moved.
    if (changed || wasPrecise != renderOptions_.preciseReprojection)
        reloadAllBuffers();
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
    setScreenSelectionCone(focal, cone, renderOptions_, transparency ? 1u : 0u, changed);
    refreshBuffers(false);
    return true;
}

bool PointBufferLayer::setGeometricFilter(const Json::Value& params, Json::Value& result)
{
    bool changed = false;
    if (!renderOptions_.geometricFilter.setGeometricFilter(params, result, camera_.projection, camera_.view,
                                                          int32_t(camera_.viewportWidth),
                                                          int32_t(camera_.viewportHeight), changed, true)) {
        Tarv::printMessage(Tarv::LogError, "KVTR::KVTRPointBufferLayer::setGeometricFilter()",
                           "Could not set geometric filter for kvtr layer.");
        return false;
    }
    refreshBuffers(false);
    return true;
}

} // namespace KVTR
