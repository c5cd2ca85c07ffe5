#include "PointCloud/PointCloudLayer.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "Compositing/Composite.h"
#include "Compositing/LayerManager.h"
#include "Render/RenderOptions.h"
#include "Foundation/Clock.h"
#include "KVTR/PointQuery.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "Resource/Sources.h"
#include "PointCloud/Identification.h"
#include "PointCloud/ProjectionSettings.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace KVTR {

namespace {

constexpr const char* kLayerName = "PointCloudLayer";

void pclCancel(const std::shared_ptr<Resource::Handler>& handler)
{
    if (handler && Resource::Manager::isRunning() && Resource::Manager::instance())
        Resource::Manager::instance()->cancel(handler);
}

void pclCancelNode(NodeEntry& entry)
{
    if (!entry.loader)
        return;
    entry.loader->onReady = nullptr;
    pclCancel(entry.loader);
    entry.loader->releaseGPUResources();
}

template <class Entry>
void pclSortByKey(std::vector<Entry>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return nodeKeyLess(a.key, b.key); });
}

NodeKey pclKeyOf(const SelectedNode& s)
{
    return makeNodeKey(s.tree, s.cell[0], s.cell[1], s.cell[2], s.level);
}

Json::Value pclVector(const double v[3])
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
        a.append(v[i]);
    return a;
}

} // namespace

PointCloudLayer::PointCloudLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    renderOptions_.ownerId = id;
    shaderConfig_.options = renderOptions_;
    preRenderable_.role = Render::RenderableKVTR::Pre;
    postRenderable_.role = Render::RenderableKVTR::Post;
    preRenderable_.stateFlags = postRenderable_.stateFlags = Render::RenderableKVTR::kReady;
    // All nodes share one program state: the per-frame uniforms go up once a
    // pass.
    program_.state.frameRegistered = true;
    preRenderable_.frameStates.push_back(&program_.state);
    registerCommands();
}

PointCloudLayer::~PointCloudLayer()
{
    release();
}

void PointCloudLayer::registerCommands()
{
    commands_.emplace("configure", &PointCloudLayer::configure);
    commands_.emplace("setRenderOptions", &PointCloudLayer::setRenderOptions);
    commands_.emplace("setMatrix", &PointCloudLayer::setRenderOptions);
    commands_.emplace("configureShader", &PointCloudLayer::configureShader);
    commands_.emplace("setDetailOptions", &PointCloudLayer::setDetailOptions);
    commands_.emplace("getDetailOptions", &PointCloudLayer::getDetailOptions);
    commands_.emplace("toggleSplat", &PointCloudLayer::toggleSplat);
    commands_.emplace("setSplat", &PointCloudLayer::setSplat);
    commands_.emplace("setDeferredLighting", &PointCloudLayer::setDeferredLighting);
    commands_.emplace("setLODFactors", &PointCloudLayer::setLODFactors);
    commands_.emplace("getFrameStats", &PointCloudLayer::getFrameStats);
    commands_.emplace("getInfo", &PointCloudLayer::getInfo);
    commands_.emplace("clearNodes", &PointCloudLayer::clearNodesCommand);
    commands_.emplace("query", &PointCloudLayer::query);
    commands_.emplace("add", &PointCloudLayer::add);
    commands_.emplace("setProjection", &PointCloudLayer::setProjection);
    commands_.emplace("setScreenSelection", &PointCloudLayer::setScreenSelection);
    commands_.emplace("reloadTree", &PointCloudLayer::reloadTree);
    commands_.emplace("setGeometricFilter", &PointCloudLayer::setGeometricFilter);
}

bool PointCloudLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand(name, params, replies, commands_, *this);
    return Tarv::IBaseLayer::executeCommand(name, params, replies);
}

bool PointCloudLayer::initialize()
{
    renderOptions_.selectionIndex = mSelectionIndex;
    syncRenderSettings();
    return true;
}

int32_t PointCloudLayer::ownerId() const
{
    return mComposite ? mComposite->getId() : -1;
}

void PointCloudLayer::markDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

Tarv::vmath::Mat44<double> PointCloudLayer::modelMatrix() const
{
    const auto& d = renderOptions_.draw;
    if (renderOptions_.preciseReprojection)
        return d.postTransform;
    return d.postTransform * renderOptions_.reprojectionMatrix * d.preTransform;
}

void PointCloudLayer::syncRenderSettings()
{
    shaderConfig_.options = renderOptions_;
    Render::PointCloudDrawState& state = program_.state;
    state.pointMode = renderOptions_.draw.pointMode;
    state.pointSize = renderOptions_.draw.pointMode == 0 ? currentDetail_.pointSize : renderOptions_.draw.dynamicPointSize;
    state.maxPointSize = renderOptions_.draw.maxPointSize;
    state.additiveBlending = renderOptions_.draw.additiveBlending != 0;
    state.model = modelMatrix();
    state.colorTableTexture = colorTableTexture_;
    state.selectionIndex = renderOptions_.selectionIndex;
    state.identificationMode = renderOptions_.identificationMode;
}

bool PointCloudLayer::getPointSelectionJson(uint64_t pickId, Json::Value& target) const
{
    const auto low = static_cast<int32_t>(pickId & 0xFFFFFFu);
    const auto high = static_cast<int32_t>(static_cast<uint32_t>(pickId >> 24));
    switch (renderOptions_.identificationMode) {
    case NodeIdentification:
    case NodeAndNodePointIdentification: {
        const uint32_t number = renderOptions_.identificationMode == NodeIdentification ? uint32_t(low) : uint32_t(high);
        for (const SelectedNode& node : selectedNodes_)
            if (masterTree_.globalNodeIndex(node) == number) {
                if (renderOptions_.identificationMode == NodeIdentification)
                    writeNodeId(node.level, node.tree, node.cell[0], node.cell[1], node.cell[2], target);
                else
                    writeNodePointId(node.level, node.tree, node.cell[0], node.cell[1], node.cell[2], low, target);
                return true;
            }
        return false;
    }
    case InputFileIdentification:
        writeInputFileId(low, target);
        return true;
    case InputFileAndFilePointIdentification:
        writeInputFilePointId(low, high, target);
        return true;
    case FilePointIdentification:
        writeFilePointId(high, target);
        return true;
    default:
        return false;
    }
}

bool PointCloudLayer::identifiesPoints() const
{
    const uint32_t mode = renderOptions_.identificationMode;
    return mode == NodeAndNodePointIdentification || mode == InputFileAndFilePointIdentification ||
           mode == FilePointIdentification;
}

void PointCloudLayer::invalidateShaders()
{
    // The colour flags choose fragment pieces: the program follows them.
    syncRenderSettings();
    if (masterTree_.isInitialized() && program_.generate(shaderConfig_))
        shaderConfig_.invalidate();
    markDirty();
}

void PointCloudLayer::applyShaderSetup()
{
    // Regenerates the program; loaded nodes are reloaded only when the
    // render layout changed.
    const uint32_t oldStride = program_.state.stride;
    const RenderAttributeList oldAttributes = shaderConfig_.attributes;
    const std::vector<Tarv::RenderCore::VertexElement> oldElements = program_.state.elements;
    shaderConfig_.options = renderOptions_;
    if (!program_.generate(shaderConfig_)) {
        Tarv::printMessage(Tarv::LogError, nullptr, " PointCloudLayer : configureShader : could not generate shader.");
        return;
    }
    shaderConfig_.invalidate();
    syncRenderSettings();
    bool sameLayout = oldStride == program_.state.stride && oldElements.size() == program_.state.elements.size();
    for (size_t i = 0; sameLayout && i < oldElements.size(); ++i)
        sameLayout = oldElements[i].name == program_.state.elements[i].name &&
                     oldElements[i].type == program_.state.elements[i].type &&
                     oldElements[i].count == program_.state.elements[i].count &&
                     oldElements[i].offset == program_.state.elements[i].offset;
    if (oldStride != 0 && !sameLayout)
        clearNodes();
    (void)oldAttributes;
    markDirty();
}

void PointCloudLayer::configureAttributes()
{
    reconfigurePending_ = false;
    if (!masterTree_.isInitialized())
        return;
    AttributeInputSet active;
    shaderConfig_.attributes.clear();
    shaderConfig_.variables.clear();
    shaderConfig_.renderActions.clear();
    shaderConfig_.nodeActions.clear();
    if (attributesConfigured_) {
        active = workingAttributeInputs_;
        if (!setIndicesAndScaleAndBiasForAttributes(active, masterTree_.treeAttributes, masterTree_.attributeScale,
                                                    masterTree_.attributeBias)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "PointCloudLayer::configureAttributes : could not set attributes correctly.");
            return;
        }
        if (!normalizeAttributeInputs(active)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "PointCloudLayer::configureAttributes : attribute input specification invalid.");
            return;
        }
        attributeInputs_ = active;
        if (!prepareRenderActions(active, renderOptions_, shaderConfig_.attributes, shaderConfig_.variables,
                                  shaderConfig_.renderActions, shaderConfig_.nodeActions)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               " PointCloudLayer : configureShader : input attribute list could not produce "
                               "renderable attributes.");
            return;
        }
    } else {
        defaultAttributeInputs(masterTree_.treeAttributes, active, shaderConfig_.attributes, shaderConfig_.variables,
                               shaderConfig_.renderActions, shaderConfig_.nodeActions);
        bool changed = false;
        renderOptions_.finishShaderVariables(shaderConfig_.variables, shaderConfig_.renderActions,
                                             shaderConfig_.nodeActions, changed);
        attributeInputs_ = active;
    }
    usePositionFloat(shaderConfig_.attributes, shaderConfig_.variables, shaderConfig_.renderActions);
    applyShaderSetup();
}

void PointCloudLayer::addTree(const std::string& url, bool replace)
{
    auto loader = std::make_shared<TreeLoader>(url, replace);
    loader->onActivate = [this](TreeLoader& l) { return activateTree(l); };
    size_t slot = treeLoaders_.size();
    for (size_t i = 0; i < treeLoaders_.size(); ++i) {
        const int32_t state = treeLoaders_[i] ? treeLoaders_[i]->getState() : Resource::Handler::Failed;
        if (state == Resource::Handler::Active || state == Resource::Handler::Failed) {
            if (treeLoaders_[i]) {
                treeLoaders_[i]->onActivate = nullptr;
                pclCancel(treeLoaders_[i]);
            }
            slot = i;
            break;
        }
    }
    if (slot == treeLoaders_.size())
        treeLoaders_.push_back(loader);
    else
        treeLoaders_[slot] = loader;
    // A point file named where a tree's folder is expected would fail only as
    // "<file>/tree.kvtr: not found", which does not say what is wrong.
    std::error_code pclFileCheck;
    if (!Resource::isRemoteOrArchiveUrl(url) && std::filesystem::is_regular_file(url, pclFileCheck))
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "KVTRLayer: %s is a file, not the folder of a point-cloud tree (%s/tree.kvtr); this "
                           "layer reads such trees only, not LAS, PLY or other point files",
                           url.c_str(), url.c_str());
    Resource::Request request;
    request.url = url + "/tree.kvtr";
    request.flags |= Resource::Request::NoShare;
    if (Resource::Manager::isRunning() && Resource::Manager::instance()) {
        auto handler = Resource::Manager::instance()->loadWithHandler(loader, ownerId(), request);
        if (auto owned = std::dynamic_pointer_cast<TreeLoader>(handler))
            treeLoaders_[slot] = owned;
    }
    Tarv::printMessage(Tarv::LogInfo, nullptr, "Fetching header and octree...");
}

void PointCloudLayer::takeDataProjection(const TreeHeader& header, const std::string& treeUrl)
{
    if (renderOptions_.sourceProjection || header.comment.empty())
        return;
    Json::Value meta;
    Json::Reader reader;
    if (!reader.parse(header.comment, meta, false)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "PointCloudLayer : could not parse header json info.");
        // A layer may hold several trees: the fixed text above names none.
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "PointCloudLayer : the header metadata of %s/tree.kvtr is not JSON; no projection is "
                           "taken from it.",
                           treeUrl.c_str());
        return;
    }
    if (!meta.isObject())
        return;
    const Json::Value& epsg = meta["projection-epsg"];
    if (!epsg.isInt() || epsg.asInt() <= 0)
        return;
    const std::string name = "EPSG:" + std::to_string(epsg.asInt());
    Tarv::IProjection* found = Convertion::getProjection(name, true);
    if (!found && meta["projection-proj-string"].isString() &&
        Convertion::defineProjection(name, meta["projection-proj-string"].asString()))
        found = Convertion::getProjection(name, false);
    if (!found) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "KVTRLayer: could not set the layer projection to epsg=%d due to missing projection "
                           "definition. Please provide the corresponding proj string to the projection in kTerra.",
                           epsg.asInt());
        Tarv::printMessage(Tarv::LogWarning, nullptr, "KVTRLayer: epsg=%d is named by the header of %s/tree.kvtr.",
                           epsg.asInt(), treeUrl.c_str());
    }
    takeProjectionSettings(renderOptions_.projectionMode,
                           renderOptions_.targetProjection ? renderOptions_.targetProjection : compositeProjection(),
                           found);
}

bool PointCloudLayer::activateTree(TreeLoader& loader)
{
    if (!loader.tree)
        return false;
    takeDataProjection(loader.tree->header, loader.url);
    if (loader.replace && masterTree_.isInitialized()) {
        beginFadeOut();
        masterTree_.clear();
    }
    const bool first = !masterTree_.isInitialized();
    if (first && !masterTree_.initialize(loader.tree->header, loader.tree->attributes, loader.tree->attributeId))
        return false;
    // Every tree of a layer carries the same attributes, entry by entry, and
    // the same attribute set id: the nodes share one render layout.
    bool same = loader.tree->attributes.size() == masterTree_.treeAttributes.size() &&
                loader.tree->attributeId == masterTree_.attributeId;
    for (size_t i = 0; same && i < masterTree_.treeAttributes.size(); ++i) {
        const AttributeSpec& a = loader.tree->attributes[i];
        const AttributeSpec& b = masterTree_.treeAttributes[i];
        same = a.type == b.type && a.role == b.role && a.name == b.name;
    }
    if (!same) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "TreeLoader: on activate: could not add kvtr tree to layer as attributes differ.");
        if (first)
            masterTree_.clear();
        loader.tree.reset();
        return false;
    }
    if (!masterTree_.addSubtree(loader.tree)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "TreeLoader: on activate: could not add kvtr tree to layer");
        if (first)
            masterTree_.clear();
        loader.tree.reset();
        return false;
    }
    if (first)
        configureAttributes();
    pointIds_.reserve(masterTree_.maxNodeSize, renderOptions_.selectionIndex);
    originDirty_ = true;
    markDirty();
    Tarv::printMessage(Tarv::LogInfo, nullptr, "KVTR format version=%d loaded.", int(loader.tree->header.version));
    return true;
}

void PointCloudLayer::sendInitCallback()
{
    if (!initCallbackPending_ || treeLoaders_.empty() || !treeLoaders_[0])
        return;
    TreeLoader& first = *treeLoaders_[0];
    const bool failed = first.getState() == Resource::Handler::Failed;
    if (!failed && !first.isReady())
        return;
    Json::Value message;
    message["action"] = "KVTRInit";
    message["id"] = mId;
    message["success"] = first.isReady();
    if (mComposite)
        mComposite->sendCallback(message);
    initCallbackPending_ = false;
}

DetailSettings PointCloudLayer::detailSettings() const
{
    DetailSettings s;
    s.lodFactor = double(float(((1.0f - currentDetail_.levelOfDetail) * 640.0f + 32.0f) * 0.5f));
    const uint64_t budgetBytes = uint64_t(double(currentDetail_.memoryBudget) * 1048576.0);
    const uint32_t bytesPerPoint = shaderConfig_.renderStride() + shaderConfig_.renderPadding();
    s.pointBudget = currentDetail_.memoryBudget == 0.0f || bytesPerPoint == 0 ? ~uint64_t(0) : budgetBytes / bytesPerPoint;
    s.backgroundShare = targetDetail_.backgroundShare;
    s.enhancementLength = targetDetail_.foregroundEnhancementLength;
    s.enhancementStrength = targetDetail_.foregroundEnhancementStrength;
    return s;
}

void PointCloudLayer::update(const Tarv::LayerUpdateArgs& args)
{
    sendInitCallback();
    if (!masterTree_.isInitialized())
        return;
    if (reconfigurePending_)
        configureAttributes();
    if (originDirty_) {
        updateReprojectionMatrix();
        syncRenderSettings();
    }
    // Queries that finished, failed or were dropped let go of their handlers.
    queryJobs_.erase(std::remove_if(queryJobs_.begin(), queryJobs_.end(),
                                    [](const std::shared_ptr<Resource::Handler>& h) {
                                        const int32_t s = h ? h->getState() : 0;
                                        if (s == Resource::Handler::Idle || s == Resource::Handler::Active ||
                                            s == Resource::Handler::Failed) {
                                            pclCancel(h);
                                            return true;
                                        }
                                        return false;
                                    }),
                     queryJobs_.end());
    uploadColorTable();
    // Frames that accumulate point splats weigh each splat against the depth
    // of the points in front (soft depth).
    const bool accumulate = mComposite && mComposite->getRenderOptions().pointcloudBlending;
    const uint32_t flags = renderOptions_.color.colorFlags;
    const uint32_t wanted = accumulate ? (flags | 0x100u) : (flags & ~0x100u);
    if (wanted != flags) {
        renderOptions_.color.colorFlags = wanted;
        invalidateShaders();
    }

    camera_ = args.camera;
    camera_.setViewMatrix(args.camera.view * modelMatrix());
    camera_.update();

    selectedNodes_.clear();
    newlySelected_.clear();
    deselected_.clear();
    if (interpolateDetail_) {
        currentDetail_.pointSize = stepToward(currentDetail_.pointSize, targetDetail_.pointSize, 0.002f);
        currentDetail_.memoryBudget = stepToward(currentDetail_.memoryBudget, targetDetail_.memoryBudget, 10.0f);
        currentDetail_.levelOfDetail = stepToward(currentDetail_.levelOfDetail, targetDetail_.levelOfDetail, 0.05f);
        currentDetail_.backgroundShare = stepToward(currentDetail_.backgroundShare, targetDetail_.backgroundShare, 0.001f);
        currentDetail_.foregroundEnhancementLength =
            stepToward(currentDetail_.foregroundEnhancementLength, targetDetail_.foregroundEnhancementLength, 0.1f);
        currentDetail_.foregroundEnhancementStrength =
            stepToward(currentDetail_.foregroundEnhancementStrength, targetDetail_.foregroundEnhancementStrength, 0.1f);
        interpolateDetail_ = std::memcmp(&currentDetail_, &targetDetail_, sizeof(DetailOptions)) != 0;
        markDirty();
    }
    const DetailSettings settings = detailSettings();
    const SelectionReprojection moved = selectionReprojection();
    masterTree_.selectNodes(camera_, settings, selectedNodes_, eligibleNodeCount_,
                            renderOptions_.preciseReprojection ? &moved : nullptr);
    const uint32_t bytesPerPoint = shaderConfig_.renderStride() + shaderConfig_.renderPadding();
    const uint64_t nodeBytes = uint64_t(masterTree_.nodeSize) * bytesPerPoint;
    const uint64_t nodeBudget =
        nodeBytes == 0 ? 0 : uint64_t(double(currentDetail_.memoryBudget) * 1048576.0) / nodeBytes;
    diffNodeLists(selectedNodes_, previousSelection_, newlySelected_, deselected_);

    if (memoryCacheEnabled_) {
        bool moved = false;
        for (size_t i = newlySelected_.size(); i-- > 0;) {
            const long at = findNodeKey(cachedNodes_, pclKeyOf(newlySelected_[i]));
            if (at < 0)
                continue;
            activeNodes_.push_back(cachedNodes_[size_t(at)]);
            cachedNodes_.erase(cachedNodes_.begin() + at);
            newlySelected_.erase(newlySelected_.begin() + long(i));
            moved = true;
        }
        if (moved)
            pclSortByKey(activeNodes_);
        if (selectedNodes_.size() < nodeBudget) {
            std::stable_sort(deselected_.begin(), deselected_.end(), [](const SelectedNode& a, const SelectedNode& b) {
                return std::make_tuple(a.tree, a.level, a.nodeIndex) < std::make_tuple(b.tree, b.level, b.nodeIndex);
            });
            const size_t keep = std::min<uint64_t>(nodeBudget - selectedNodes_.size(), deselected_.size());
            const size_t first = deselected_.size() - keep;
            bool cached = false;
            for (size_t i = first; i < deselected_.size(); ++i) {
                const long at = findNodeKey(activeNodes_, pclKeyOf(deselected_[i]));
                if (at < 0)
                    continue;
                cachedNodes_.push_back(activeNodes_[size_t(at)]);
                activeNodes_.erase(activeNodes_.begin() + at);
                cached = true;
            }
            if (cached)
                pclSortByKey(cachedNodes_);
            deselected_.resize(first);
        }
        if (selectedNodes_.size() + cachedNodes_.size() > nodeBudget) {
            size_t excess = std::min<size_t>(selectedNodes_.size() + cachedNodes_.size() - nodeBudget, cachedNodes_.size());
            std::vector<std::pair<double, NodeKey>> byDistance;
            for (const NodeEntry& e : cachedNodes_) {
                double d = 0;
                if (e.loader) {
                    const double* o = e.loader->boundsMin;
                    const double dx = o[0] - camera_.eye.x, dy = o[1] - camera_.eye.y, dz = o[2] - camera_.eye.z;
                    d = std::sqrt(dx * dx + dy * dy + dz * dz);
                }
                byDistance.push_back({d, e.key});
            }
            std::stable_sort(byDistance.begin(), byDistance.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = byDistance.size(); i-- > 0 && excess > 0;) {
                const long at = findNodeKey(cachedNodes_, byDistance[i].second);
                if (at < 0) {
                    Tarv::printMessage(Tarv::LogError, nullptr, "Could not find node cache index: Probably memory leaking.");
                    continue;
                }
                pclCancelNode(cachedNodes_[size_t(at)]);
                cachedNodes_.erase(cachedNodes_.begin() + at);
                --excess;
            }
        }
    }
    previousSelection_ = selectedNodes_;
    releaseNodes(deselected_);
    requestNodes(newlySelected_);
    updateFading(Foundation::Clock::nowMilliseconds());
    reportFailedNodes();

    float size = currentDetail_.pointSize;
    if (renderOptions_.draw.pointMode == 2) {
        size = computeDynamicPointSize();
        if (renderOptions_.draw.dynamicPointSize > 0)
            size = 0.1f * size + 0.9f * renderOptions_.draw.dynamicPointSize;
    }
    renderOptions_.draw.dynamicPointSize = size;
    shaderConfig_.options.draw.dynamicPointSize = size;
    syncRenderSettings();
    program_.state.pointSize = size;
}

void PointCloudLayer::requestNodes(const std::vector<SelectedNode>& nodes)
{
    if (nodes.empty())
        return;
    const double extent = std::max({masterTree_.bounds[3] - masterTree_.bounds[0],
                                    masterTree_.bounds[4] - masterTree_.bounds[1],
                                    masterTree_.bounds[5] - masterTree_.bounds[2], 1e-9});
    const bool running = Resource::Manager::isRunning() && Resource::Manager::instance();
    const SelectionReprojection moved = selectionReprojection();
    for (const SelectedNode& s : nodes) {
        const float d = masterTree_.nodeDistance(camera_, s, renderOptions_.preciseReprojection ? &moved : nullptr);
        const float priority = float(s.level) - float(5.0 / extent) * d;
        NodeEntry entry;
        entry.key = pclKeyOf(s);
        entry.parent = parentKey(entry.key);
        entry.loader = std::make_shared<PointLoader>(masterTree_.sharedTree(size_t(s.tree)), shaderConfig_, s.level,
                                                     masterTree_.globalNodeIndex(s), priority);
        entry.loader->renderable.state = &program_.state;
        Tarv::IBaseLayer* self = this;
        entry.loader->onReady = [self] { self->requestUpdate(); };
        Resource::Request request;
        request.url = masterTree_.nodeUrl(s);
        request.flags |= Resource::Request::NoShare;
        if (running)
            Resource::Manager::instance()->loadWithHandler(entry.loader, ownerId(), request);
        activeNodes_.push_back(std::move(entry));
    }
    pclSortByKey(activeNodes_);
}

void PointCloudLayer::releaseNodes(const std::vector<SelectedNode>& nodes)
{
    for (const SelectedNode& s : nodes) {
        const NodeKey key = pclKeyOf(s);
        long at;
        while ((at = findNodeKey(activeNodes_, key)) >= 0) {
            pclCancelNode(activeNodes_[size_t(at)]);
            activeNodes_.erase(activeNodes_.begin() + at);
        }
    }
}

void PointCloudLayer::cancelCachedNodes()
{
    for (NodeEntry& e : cachedNodes_)
        pclCancelNode(e);
    cachedNodes_.clear();
}

void PointCloudLayer::beginFadeOut()
{
    const int64_t now = Foundation::Clock::nowMilliseconds();
    for (NodeEntry& e : activeNodes_) {
        if (e.loader)
            e.loader->loadTime = now;
        fadingNodes_.push_back(e);
    }
    activeNodes_.clear();
    cancelCachedNodes();
    previousSelection_.clear();
    pclSortByKey(fadingNodes_);
}

void PointCloudLayer::updateFading(int64_t now)
{
    for (size_t i = activeNodes_.size(); i-- > 0;) {
        NodeEntry& e = activeNodes_[i];
        if (!e.loader || !e.loader->ready())
            continue;
        e.leaf = true;
        const long parent = findNodeKey(activeNodes_, e.parent);
        if (parent >= 0)
            activeNodes_[size_t(parent)].leaf = false;
    }
    for (NodeEntry& e : activeNodes_) {
        if (!e.loader || !e.loader->ready())
            continue;
        Render::RenderableKVTR& r = e.loader->renderable;
        r.pointsToDraw = r.pointCount;
        r.leaf = e.leaf;
        if (renderOptions_.fadingDisabled) {
            r.fadeFactor = 2.0f;
            continue;
        }
        const int64_t age = now - e.loader->loadTime;
        r.fadeFactor = std::min(float(age) * 0.005f, 2.0f);
        if (age < 300)
            markDirty();
    }
    for (size_t i = fadingNodes_.size(); i-- > 0;) {
        NodeEntry& e = fadingNodes_[i];
        const bool ready = e.loader && e.loader->ready();
        const int64_t age = ready ? now - e.loader->loadTime : 0;
        if (!ready || age > 500 || renderOptions_.fadingDisabled) {
            pclCancelNode(e);
            fadingNodes_.erase(fadingNodes_.begin() + long(i));
            if (ready)
                markDirty();
            continue;
        }
        e.loader->renderable.pointsToDraw = e.loader->renderable.pointCount;
        e.loader->renderable.fadeFactor = std::min(float(500 - age) * 0.002f, 2.0f);
        markDirty();
    }
}

void PointCloudLayer::reportFailedNodes()
{
    for (NodeEntry& e : activeNodes_)
        if (e.loader && e.loader->failed && !e.failureReported) {
            e.failureReported = true;
            ++failedNodeCount_;
            if (e.loader->failure.empty())
                Tarv::printMessage(Tarv::LogWarning, nullptr, "PointCloudLayer : node could not be loaded: level %d.",
                                   int(e.key.level));
            else
                Tarv::printMessage(Tarv::LogWarning, nullptr,
                                   "PointCloudLayer : node could not be loaded: level %d, %s.", int(e.key.level),
                                   e.loader->failure.c_str());
        }
}

float PointCloudLayer::computeDynamicPointSize() const
{
    std::vector<float> smallest;
    for (size_t i = activeNodes_.size(); i-- > 0;) {
        const NodeEntry& e = activeNodes_[i];
        if (!e.loader || !e.loader->ready() || !e.leaf)
            continue;
        const float spacing = e.loader->renderable.pointSpacing;
        if (smallest.size() == 5 && spacing >= smallest.back())
            continue;
        smallest.insert(std::upper_bound(smallest.begin(), smallest.end(), spacing), spacing);
        if (smallest.size() > 5)
            smallest.pop_back();
    }
    float mean = 1.0f;
    if (!smallest.empty()) {
        float sum = 0;
        for (float v : smallest)
            sum += v;
        mean = sum / float(smallest.size());
    }
    return mean * pointScale_;
}

void PointCloudLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (!masterTree_.isInitialized() || activeNodes_.empty() || program_.state.vertexSource.empty())
        return;
    preRenderable_.clearDepth = renderOptions_.draw.clearDepthBefore != 0;
    postRenderable_.clearDepth = renderOptions_.draw.clearDepthAfter != 0;
    preRenderable_.state = postRenderable_.state = &program_.state;
    args.renderList.add(&preRenderable_, mId, 1.0f, 0);
    // The pick ids cover the largest node, also one larger than its tree said.
    uint32_t largest = 0;
    for (std::vector<NodeEntry>* nodes : {&fadingNodes_, &activeNodes_})
        for (NodeEntry& e : *nodes)
            if (e.loader && e.loader->ready())
                largest = std::max(largest, e.loader->renderable.pointCount);
    pointIds_.reserve(largest, renderOptions_.selectionIndex);
    for (std::vector<NodeEntry>* nodes : {&fadingNodes_, &activeNodes_})
        for (NodeEntry& e : *nodes)
            if (e.loader && e.loader->ready()) {
                e.loader->renderable.pointIdBuffer = pointIds_.id();
                e.loader->renderable.pointIdCount = pointIds_.count();
                args.renderList.add(&e.loader->renderable, mId, 1.0f, 0);
            }
    args.renderList.add(&postRenderable_, mId, 1.0f, 0);
}

void PointCloudLayer::clearNodes()
{
    releaseNodes(previousSelection_);
    for (NodeEntry& e : activeNodes_)
        pclCancelNode(e);
    activeNodes_.clear();
    cancelCachedNodes();
    selectedNodes_.clear();
    previousSelection_.clear();
    newlySelected_.clear();
    deselected_.clear();
}

void PointCloudLayer::release()
{
    clearNodes();
    for (NodeEntry& e : fadingNodes_)
        pclCancelNode(e);
    fadingNodes_.clear();
    for (auto& q : queryJobs_)
        pclCancel(q);
    queryJobs_.clear();
    for (size_t i = treeLoaders_.size(); i-- > 0;) {
        if (treeLoaders_[i]) {
            treeLoaders_[i]->onActivate = nullptr;
            pclCancel(treeLoaders_[i]);
            treeLoaders_[i]->tree.reset();
            treeLoaders_[i]->loaded = false;
            treeLoaders_[i]->activated = false;
        }
    }
    treeLoaders_.clear();
    masterTree_.clear();
    pointIds_.release();
    shaderConfig_.invalidate();
    reconfigurePending_ = false;
    if (colorTableTexture_) {
        if (Render::IContext* context = Render::IContext::current())
            if (context->getDevice())
                context->getDevice()->destroyTexture(colorTableTexture_);
        colorTableTexture_ = 0;
    }
    renderOptions_ = Render::PointCloudRenderOptions();
    renderOptions_.ownerId = mId;
    renderOptions_.selectionIndex = mSelectionIndex;
    syncRenderSettings();
}

void PointCloudLayer::uploadColorTable()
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
    syncRenderSettings();
}

bool PointCloudLayer::configure(const Json::Value& params, Json::Value& result)
{
    release();
    renderOptions_.color.colorFlags = 0;
    bool ok = true;
    if (params.isObject()) {
        if (params.isMember("setRenderOptions"))
            ok = setRenderOptions(params["setRenderOptions"], result) && ok;
        if (params.isMember("configureShader"))
            ok = configureShader(params["configureShader"], result) && ok;
        if (params.isMember("setDetailOptions"))
            ok = setDetailOptions(params["setDetailOptions"], result) && ok;
        if (params.isMember("setLODFactors"))
            ok = setLODFactors(params["setLODFactors"], result) && ok;
        if (params.isMember("setProjection"))
            ok = setProjection(params["setProjection"], result) && ok;
    }
    syncRenderSettings();
    // An empty "url" loads nothing; the other settings stay applied.
    std::string url;
    json_String_Opt(result, params, kLayerName, "configure", "url", url);
    if (!url.empty())
        addTree(url, false);
    return ok;
}

bool PointCloudLayer::add(const Json::Value& params, Json::Value& result)
{
    std::string url;
    json_String_Opt(result, params, kLayerName, "add", "url", url);
    if (url.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "PointCloudLayer:: add: missing mandatory parameter url.");
        return false;
    }
    addTree(url, false);
    return true;
}

bool PointCloudLayer::reloadTree(const Json::Value& params, Json::Value& result)
{
    std::string url;
    json_String_Opt(result, params, kLayerName, "reloadTree", "url", url);
    if (url.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "PointCloudLayer:: add: missing mandatory parameter url.");
        return false;
    }
    addTree(url, true);
    return true;
}

bool PointCloudLayer::setRenderOptions(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject())
        return true;
    RenderOptionsChange change;
    if (!setKVTRRenderOptions(params, result, currentDetail_.pointSize, targetDetail_.pointSize, pointScale_,
                              renderOptions_, change))
        return false;
    bool shaderChanged = change.shaderChanged;
    // Moved points carry the pre-transform: they are loaded again.
    if (change.preTransformPrecise)
        clearNodes();
    if (change.preTransformPrecise || change.preTransformOther)
        originDirty_ = true;
    bool identificationChanged = false;
    configureElementIdentification(params, renderOptions_, identificationChanged);
    shaderChanged = shaderChanged || identificationChanged;
    syncRenderSettings();
    if (shaderChanged && masterTree_.isInitialized())
        applyShaderSetup();
    markDirty();
    return true;
}

bool PointCloudLayer::configureShader(const Json::Value& params, Json::Value& result)
{
    Render::PointCloudColorConfig colour = renderOptions_.color;
    bool attributesRead = false, shaderChanged = false, given = false;
    if (!configureShaderAttributes(params, result, workingAttributeInputs_, colour, attributesRead, shaderChanged,
                                   given)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "PointCloudLayer : could not configure attributes.");
        return false;
    }
    bool filterChanged = false;
    if (!renderOptions_.geometricFilter.setGeometricFilterViaConfigureShader(params, result, camera_.projection,
                                                                            camera_.view, filterChanged)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "PointCloudLayer : could not configure selection.");
        return false;
    }
    if (!given) {
        const uint32_t keep = renderOptions_.color.colorFlags & (8u | 0x200u);
        colour.colorFlags = (colour.colorFlags & ~(8u | 0x200u)) | keep;
        colour.colorTableInterpolation = renderOptions_.color.colorTableInterpolation;
    }
    bool identificationChanged = false;
    configureElementIdentification(params, renderOptions_, identificationChanged);
    const bool colourChanged = colour != renderOptions_.color || colour.tableChanged;
    renderOptions_.color = colour;
    if (attributesRead)
        attributesConfigured_ = true;
    if (masterTree_.isInitialized()) {
        if (attributesRead)
            configureAttributes();
        else if (shaderChanged || filterChanged || colourChanged || identificationChanged)
            applyShaderSetup();
    } else {
        reconfigurePending_ = true;
    }
    syncRenderSettings();
    markDirty();
    return true;
}

bool PointCloudLayer::setDetailOptions(const Json::Value& params, Json::Value& result)
{
    const char* command = "setDetailOptions";
    bool interpolate = false;
    json_Bool_Opt(result, params, kLayerName, command, "interpolate", interpolate);
    DetailOptions& t = targetDetail_;
    json_Float_Opt(result, params, kLayerName, command, "level-of-detail", t.levelOfDetail);
    json_Float_Opt(result, params, kLayerName, command, "memory-budget", t.memoryBudget);
    json_Float_Opt(result, params, kLayerName, command, "background-share", t.backgroundShare);
    json_Float_Opt(result, params, kLayerName, command, "point-size", t.pointSize);
    json_Float_Opt(result, params, kLayerName, command, "foreground-enhancement-length", t.foregroundEnhancementLength);
    json_Float_Opt(result, params, kLayerName, command, "foreground-enhancement-strength",
                   t.foregroundEnhancementStrength);
    t.levelOfDetail = std::min(std::max(t.levelOfDetail, 0.0f), 1.0f);
    t.memoryBudget = std::max(t.memoryBudget, 0.0f);
    t.backgroundShare = std::min(std::max(t.backgroundShare, 0.0f), 1.0f);
    if (!(t.pointSize > 0))
        t.pointSize = std::numeric_limits<float>::min();
    t.foregroundEnhancementLength = std::max(t.foregroundEnhancementLength, 0.0001f);
    float maxPointSize = renderOptions_.draw.maxPointSize;
    json_Float_Opt(result, params, kLayerName, command, "max-point-size", maxPointSize);
    renderOptions_.draw.maxPointSize = maxPointSize;
    json_Bool_Opt(result, params, kLayerName, command, "enable-memory-cache", memoryCacheEnabled_);
    json_Int_Opt(result, params, kLayerName, command, "quantization-level-threshold", quantizationLevelThreshold_);
    if (interpolate)
        interpolateDetail_ = true;
    else
        currentDetail_ = targetDetail_;
    if (!memoryCacheEnabled_)
        cancelCachedNodes();
    syncRenderSettings();
    markDirty();
    return true;
}

bool PointCloudLayer::getDetailOptions(const Json::Value&, Json::Value& result)
{
    result["level-of-detail"] = currentDetail_.levelOfDetail;
    result["memory-budget"] = currentDetail_.memoryBudget;
    result["point-size"] = currentDetail_.pointSize;
    result["background-share"] = currentDetail_.backgroundShare;
    result["foreground-enhancement-length"] = currentDetail_.foregroundEnhancementLength;
    result["foreground-enhancement-strength"] = currentDetail_.foregroundEnhancementStrength;
    return true;
}

bool PointCloudLayer::setSplat(const Json::Value& params, Json::Value& result)
{
    bool on = (renderOptions_.color.colorFlags & 0x80) != 0;
    json_Bool_Opt(result, params, kLayerName, "setSplat", "splat", on);
    renderOptions_.color.colorFlags = on ? (renderOptions_.color.colorFlags | 0x80) : (renderOptions_.color.colorFlags & ~0x80u);
    invalidateShaders();
    return true;
}

bool PointCloudLayer::toggleSplat(const Json::Value&, Json::Value&)
{
    renderOptions_.color.colorFlags ^= 0x80u;
    invalidateShaders();
    return true;
}

bool PointCloudLayer::setDeferredLighting(const Json::Value& params, Json::Value& result)
{
    bool on = (renderOptions_.color.colorFlags & 0x400) == 0;
    json_Bool_Opt(result, params, kLayerName, "setDeferredLighting", "deferred-lighting", on);
    renderOptions_.color.colorFlags =
        on ? (renderOptions_.color.colorFlags & ~0x400u) : (renderOptions_.color.colorFlags | 0x400u);
    invalidateShaders();
    return true;
}

bool PointCloudLayer::setLODFactors(const Json::Value& params, Json::Value& result)
{
    float f[4] = {lodFactors_[0], lodFactors_[1], lodFactors_[2], lodFactors_[3]};
    json_Float_Opt(result, params, kLayerName, "setLODFactors", "density", f[0]);
    json_Float_Opt(result, params, kLayerName, "setLODFactors", "distance", f[1]);
    json_Float_Opt(result, params, kLayerName, "setLODFactors", "distribution", f[2]);
    json_Float_Opt(result, params, kLayerName, "setLODFactors", "lod-level", f[3]);
    if (normalizeLodFactors(f[0], f[1], f[2], f[3]))
        std::copy(f, f + 4, lodFactors_);
    return true;
}

bool PointCloudLayer::getFrameStats(const Json::Value&, Json::Value& result)
{
    double sum[3] = {0, 0, 0};
    uint64_t loadedPoints = 0, renderedPoints = 0, loadedNodes = 0;
    double mn[3], mx[3];
    for (int a = 0; a < 3; ++a) {
        mn[a] = std::numeric_limits<double>::max();
        mx[a] = -std::numeric_limits<double>::max();
    }
    for (const NodeEntry& e : activeNodes_) {
        if (!e.loader || !e.loader->ready())
            continue;
        const Render::RenderableKVTR& r = e.loader->renderable;
        ++loadedNodes;
        loadedPoints += r.pointCount;
        renderedPoints += r.pointsToDraw;
    }
    for (const NodeEntry& e : activeNodes_) {
        if (!e.loader || !e.loader->ready())
            continue;
        const Render::RenderableKVTR& r = e.loader->renderable;
        for (int a = 0; a < 3; ++a) {
            const double lo = e.loader->boundsMin[a];
            const double hi = lo + e.loader->extent[a];
            sum[a] += double(r.pointCount) * (lo + hi) * 0.5;
            mn[a] = std::min(mn[a], lo);
            mx[a] = std::max(mx[a], hi);
        }
    }
    result["extent"]["min"] = pclVector(mn);
    result["extent"]["max"] = pclVector(mx);
    result["num-eligible-nodes"] = eligibleNodeCount_;
    result["num-accepted-nodes"] = Json::UInt(activeNodes_.size());
    result["num-loaded-nodes"] = Json::UInt64(loadedNodes);
    result["num-cached-nodes"] = Json::UInt(cachedNodes_.size());
    result["num-failed-nodes"] = failedNodeCount_;
    result["num-loaded-points"] = Json::UInt64(loadedPoints);
    result["num-rendered-points"] = Json::UInt64(renderedPoints);
    Json::Value centre;
    static const char* const kAxes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a)
        centre[kAxes[a]] = loadedPoints ? sum[a] / double(loadedPoints) : 0.0;
    result["center"] = centre;
    return true;
}

bool PointCloudLayer::getInfo(const Json::Value&, Json::Value& result)
{
    if (!masterTree_.isInitialized() || masterTree_.treeCount() == 0)
        return false;
    auto describe = [](const Tree& t, Json::Value& out) {
        out["url"] = t.baseUrl;
        out["min-lod"] = int(t.header.minLevel);
        out["max-lod"] = int(t.header.maxLevel);
        out["time-stamp"] = Json::UInt64(t.header.timeStamp / 1000);
        Json::Value root(Json::arrayValue);
        for (uint64_t v : t.header.rootOffset)
            root.append(Json::UInt64(v));
        out["root-offset"] = root;
    };
    if (masterTree_.treeCount() == 1) {
        describe(masterTree_.tree(0), result);
    } else {
        Json::Value list(Json::arrayValue);
        for (size_t i = 0; i < masterTree_.treeCount(); ++i) {
            Json::Value t;
            t["tree-id"] = Json::UInt(i);
            describe(masterTree_.tree(i), t);
            list.append(t);
        }
        result["sub-trees"] = list;
    }
    result["version"] = masterTree_.version;
    result["node-size"] = masterTree_.nodeSize;
    result["max-node-size"] = masterTree_.maxNodeSize;
    result["point-count"] = Json::UInt64(masterTree_.pointCount);
    result["attribute-id"] = masterTree_.attributeId;
    result["bounding-box"]["min"] = pclVector(masterTree_.bounds);
    result["bounding-box"]["max"] = pclVector(masterTree_.bounds + 3);
    result["center"] = pclVector(masterTree_.centre);
    result["extent"]["min"] = pclVector(masterTree_.nodeBounds);
    result["extent"]["max"] = pclVector(masterTree_.nodeBounds + 3);
    result["origin"] = pclVector(masterTree_.origin);
    // The same values in the composite's projection, when the layer has a
    // projection mode and both projections are known.
    Tarv::IProjection* from = renderOptions_.sourceProjection;
    Tarv::IProjection* to = compositeProjection();
    const bool project = renderOptions_.projectionMode != 0 && from && to;
    auto projectPoint = [&](const double* in, double out[3]) {
        std::copy(in, in + 3, out);
        return !project || from->transform(to, out, true, 1, -1);
    };
    auto projectBox = [&](const double* box, Json::Value& out) {
        double corners[6];
        if (!projectPoint(box, corners) || !projectPoint(box + 3, corners + 3))
            std::copy(box, box + 6, corners);
        double low[3], high[3];
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(corners[i], corners[i + 3]);
            high[i] = std::max(corners[i], corners[i + 3]);
        }
        out["min"] = pclVector(low);
        out["max"] = pclVector(high);
    };
    auto projectOne = [&](const double* in) {
        double out[3];
        if (!projectPoint(in, out))
            std::copy(in, in + 3, out);
        return pclVector(out);
    };
    projectBox(masterTree_.bounds, result["bounding-box-projected"]);
    result["origin-projected"] = projectOne(masterTree_.origin);
    projectBox(masterTree_.nodeBounds, result["extent-projected"]);
    result["center-projected"] = projectOne(masterTree_.centre);
    result["scale"] = pclVector(masterTree_.scale);
    Json::Value attributes(Json::arrayValue);
    for (const AttributeSpec& a : masterTree_.attributes) {
        Json::Value entry;
        entry["type"] = typeName(a.type);
        entry["role"] = roleName(a.role);
        entry["name"] = a.name;
        attributes.append(entry);
    }
    result["attributes"] = attributes;
    if (!masterTree_.metadata.empty()) {
        Json::Value meta;
        Json::Reader reader;
        if (reader.parse(masterTree_.metadata, meta, false) && meta.isObject()) {
            for (const std::string& name : meta.getMemberNames())
                result[name] = meta[name];
        } else {
            Tarv::printMessage(Tarv::LogWarning, nullptr, "PointCloudLayer : could not parse header json info.");
        }
    }
    return true;
}

bool PointCloudLayer::clearNodesCommand(const Json::Value&, Json::Value&)
{
    clearNodes();
    markDirty();
    return true;
}

bool PointCloudLayer::query(const Json::Value& params, Json::Value& result)
{
    const char* source = "KVTR::PointCloudLayer::query()";
    auto fail = [&](const char* message) {
        Tarv::printMessage(Tarv::LogError, source, "%s", message);
        return false;
    };
    if (!masterTree_.isInitialized() || masterTree_.treeCount() == 0)
        return fail("query needs tree file, which is not yet loaded.");
    if (!params.isObject())
        return fail("query function requires an object");
    if (!params.isMember("bounding-box") || !params["bounding-box"].isObject())
        return fail("query function requires a bounding-box member object");
    KVTRQueryIL::Query q;
    const Json::Value& box = params["bounding-box"];
    for (int k = 0; k < 2; ++k) {
        const char* key = k == 0 ? "min" : "max";
        double* out = k == 0 ? q.boxMin : q.boxMax;
        if (!box.isMember(key))
            continue;
        const Json::Value& v = box[key];
        if (v.isArray()) {
            if (v.size() != 3) {
                char message[256];
                std::snprintf(message, sizeof message,
                              "The parameter '%s' does not contain the correct number of items to be a vector3 in the "
                              "%s command %s. This value is mandatory.",
                              k == 0 ? "(\"min\")" : "(\"max\")", "PointCloudLayer", "query");
                Json::Value error;
                error["error"] = message;
                result["error"] = message;
                return fail(message);
            }
            for (Json::ArrayIndex i = 0; i < 3; ++i)
                out[i] = v[i].isNumeric() ? v[i].asDouble() : 0.0;
        } else if (v.isObject()) {
            if (!json_Real(result, v, kLayerName, "query", "x", out[0]) ||
                !json_Real(result, v, kLayerName, "query", "y", out[1]) ||
                !json_Real(result, v, kLayerName, "query", "z", out[2]))
                return false;
        }
    }
    std::string type;
    if (!json_String(result, params, kLayerName, "query", "position-type", type))
        return false;
    if (type == "I32")
        q.positionType = 6;
    else if (type == "I64")
        q.positionType = 7;
    else if (type == "F32")
        q.positionType = 8;
    else if (type == "F64")
        q.positionType = 9;
    else
        return fail("query function requires position-type to be either I32, I64, F32 or F64");
    json_Bool_Opt(result, params, kLayerName, "query", "entire-node", q.entireNode);
    json_Int_Opt(result, params, kLayerName, "query", "lod-min", q.lowestLevel);
    json_Int_Opt(result, params, kLayerName, "query", "lod-max", q.highestLevel);
    int64_t target = -1;
    json_Int64_Opt(result, params, kLayerName, "query", "point-count-target", target);
    q.pointCountTarget = uint64_t(target);
    if (masterTree_.treeCount() > 1)
        return fail("layer query is only allowed for a single kvtr data set, not for multiple.");
    if (!KVTRQueryIL::prepareQuery(q, masterTree_.sharedTree(0)))
        return fail("generateAttributeFormat: could not generate decompression attributes.");
    static uint32_t queryCounter = 0;
    const uint32_t id = queryCounter++;
    const int32_t context = mComposite ? mComposite->getContextId() : -1;
    KVTRQueryIL::startQuery(context, int32_t(id), q, masterTree_.tree(0).baseUrl, queryJobs_, ownerId());
    result["query_id"] = id;
    markDirty();
    return true;
}

Tarv::IProjection* PointCloudLayer::compositeProjection() const
{
    return mComposite ? mComposite->projection : nullptr;
}

SelectionReprojection PointCloudLayer::selectionReprojection() const
{
    SelectionReprojection r;
    r.source = renderOptions_.sourceProjection;
    r.target = renderOptions_.targetProjection;
    r.matrix = renderOptions_.reprojectionMatrix;
    return r;
}

void PointCloudLayer::takeProjectionSettings(uint32_t mode, Tarv::IProjection* target, Tarv::IProjection* source)
{
    bool changed = false;
    const bool wasPrecise = renderOptions_.preciseReprojection;
    applyProjectionSettings(mode, target, source, renderOptions_, changed);
    if (changed || wasPrecise != renderOptions_.preciseReprojection) {
        // The loaded points are in the old coordinates; position inputs read
        // the points' own coordinates while they are moved one by one.
        if (wasPrecise != renderOptions_.preciseReprojection)
            reconfigurePending_ = true;
        clearNodes();
    }
    originDirty_ = true;
    updateReprojectionMatrix();
    syncRenderSettings();
    markDirty();
}

void PointCloudLayer::updateReprojectionMatrix()
{
    if (!originDirty_ || !masterTree_.isInitialized())
        return;
    originDirty_ = false;
    renderOptions_.reprojectionMatrix = Tarv::vmath::Mat44<double>();
    Tarv::IProjection* source = renderOptions_.sourceProjection;
    Tarv::IProjection* target = renderOptions_.targetProjection;
    if (renderOptions_.preciseReprojection) {
        // The loaders move every point: first by the pre-transform, then into
        // the composite's projection; only the post-transform is drawn.
        renderOptions_.reprojectionMatrix = renderOptions_.draw.preTransform;
        return;
    }
    if (renderOptions_.projectionMode == 0 || !source || !target || source == target)
        return;
    // Around the centre of the data, in the data's coordinates (after the
    // pre-transform).
    const double* b = masterTree_.bounds;
    double local[4] = {(b[0] + b[3]) * 0.5, (b[1] + b[4]) * 0.5, (b[2] + b[5]) * 0.5, 1.0};
    double centre[4];
    renderOptions_.draw.preTransform.transform(local, centre);
    localProjectionMatrix(centre, source, target, renderOptions_.reprojectionMatrix);
}

void PointCloudLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection* after)
{
    takeProjectionSettings(renderOptions_.projectionMode, after, renderOptions_.sourceProjection);
}

bool PointCloudLayer::setProjection(const Json::Value& params, Json::Value& result)
{
    // The layer's projection is the one its data are in; they are drawn in
    // the composite's projection.
    uint32_t mode = renderOptions_.projectionMode;
    Tarv::IProjection* layerProjection = renderOptions_.sourceProjection;
    if (!setKVTRProjection(params, result, mode, layerProjection))
        return false;
    takeProjectionSettings(mode, compositeProjection(), layerProjection);
    return true;
}

bool PointCloudLayer::setScreenSelection(const Json::Value& params, Json::Value& result)
{
    float focal[2] = {0, 0}, cone[4] = {0, 0, 0, 0};
    bool transparency = false;
    if (!readScreenSelectionCone(params, result, "PointCloudLayer", focal, cone, transparency))
        return false;
    bool changed = false;
    setScreenSelectionCone(focal, cone, renderOptions_, transparency ? 1u : 0u, changed);
    syncRenderSettings();
    if (changed)
        invalidateShaders();
    markDirty();
    return true;
}

bool PointCloudLayer::setGeometricFilter(const Json::Value& params, Json::Value& result)
{
    bool changed = false;
    const int32_t width = int32_t(camera_.viewportWidth), height = int32_t(camera_.viewportHeight);
    if (!renderOptions_.geometricFilter.setGeometricFilter(params, result, camera_.projection, camera_.view, width,
                                                          height, changed, true)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "PointCloudLayer : could not set geometric filter.");
        return false;
    }
    syncRenderSettings();
    if (changed && masterTree_.isInitialized()) {
        shaderConfig_.options = renderOptions_;
        if (program_.generate(shaderConfig_))
            shaderConfig_.invalidate();
    }
    markDirty();
    return true;
}

} // namespace KVTR

#include "PointCloud/PointBufferLayer.h"

namespace KVTR {

void registerPointCloudLayers()
{
    // Both names are on the engine's built-in list.
    Compositing::LayerManager::addBuiltInLayerType("KVTRLayer", PointCloudLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("KVTRPointBufferLayer", PointBufferLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gPointCloudLayersRegistered = (registerPointCloudLayers(), true);

} // namespace

} // namespace KVTR
