#include "Voxel/VoxelLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/LayerManager.h"
#include "Tarv/EngineHooks.h"
#include "Tarv/EngineLog.h"
#include "Tarv/InitializeConfig.h"
#include "Tarv/JsonReaders.h"
#include "Voxel/VoxelTree.h"

namespace Volumetric {

namespace {

constexpr const char* kOwner = "VoxelLayer";

} // namespace

VoxelLayer::VoxelLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    registerCommands();
}

VoxelLayer::~VoxelLayer()
{
    release();
}

void VoxelLayer::registerCommands()
{
    settings_.matrix = Render::Mat44<double>();
    // A name registered again keeps its first handler.
    commands_.emplace("configure", &VoxelLayer::configure);
    commands_.emplace("add", &VoxelLayer::add);
    commands_.emplace("setMatrix", &VoxelLayer::setMatrix);
    commands_.emplace("setGeometricFilter", &VoxelLayer::setGeometricFilter);
}

bool VoxelLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand(name, params, replies, commands_, *this);
    return Tarv::IBaseLayer::executeCommand(name, params, replies);
}

bool VoxelLayer::configure(const Json::Value&, Json::Value&)
{
    return true;
}

bool VoxelLayer::add(const Json::Value& params, Json::Value& result)
{
    std::string url;
    if (params.isObject() && params.isMember("url"))
        json_String(result, params, kOwner, "add", "url", url);
    if (url.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Mandatory option 'url' is missing in Voxel layer add.");
        return false;
    }
    // Loads belong to the composite: it pumps the resource jobs of its id.
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    trees_.push_back(std::make_unique<Voxel::VoxelTree>(owner, &settings_));
    trees_.back()->onDataArrived = [this] { requestUpdate(); };
    trees_.back()->loadList(url);
    return true;
}

bool VoxelLayer::setMatrix(const Json::Value& params, Json::Value& result)
{
    if (params.isObject() && params.isMember("matrix") && !params["matrix"].isNull())
        json_RealArray_Opt(result, params, kOwner, "setMatrix", "matrix", settings_.matrix.m, 16);
    return true;
}

bool VoxelLayer::setGeometricFilter(const Json::Value& params, Json::Value& result)
{
    // Filter objects need the point-cloud geometric filter; without it only
    // an empty filter list (clearing the filter) can be served.
    const Json::Value* filters = params.isObject() && params.isMember("filters") ? &params["filters"] : nullptr;
    const bool empty = !filters || filters->isNull() || (filters->isArray() && filters->empty());
    if (!empty) {
        Tarv::printMessage(Tarv::LogError, "Volumetric::VoxelLayer::setGeometricFilter()",
                           "Could not set geometric filter for voxel layer.");
        result["error"] = "Could not set geometric filter for voxel layer.";
        return false;
    }
    settings_.filterCode.clear();
    if (mComposite)
        mComposite->markDirty();
    return true;
}

void VoxelLayer::update(const Tarv::LayerUpdateArgs& args)
{
    camera_ = args.camera;
    if (trees_.empty())
        return;
    Foundation::Camera layerCamera = args.camera;
    layerCamera.setViewMatrix(args.camera.view * settings_.matrix);
    layerCamera.update();
    bool changed = false;
    for (auto& tree : trees_) {
        if (!tree)
            continue;
        if (!pool_)
            pool_ = std::make_unique<Voxel::IteratorPool>(layerCamera);
        if (tree->update(*pool_, layerCamera))
            changed = true;
    }
    if (changed && mComposite)
        mComposite->markDirty();
}

void VoxelLayer::render(const Tarv::LayerRenderArgs& args)
{
    for (auto& tree : trees_) {
        if (!tree)
            continue;
        for (auto& subTree : tree->slots)
            if (subTree && subTree->renderable.isReady())
                args.renderList.add(&subTree->renderable, mId, 1.0f, 0);
    }
}

void VoxelLayer::release()
{
    settings_.matrix = Render::Mat44<double>();
    pool_.reset();
    trees_.clear();
}

void registerVoxelLayer()
{
    // "Voxel" is one of the engine's built-in type names.
    Compositing::LayerManager::addBuiltInLayerType("Voxel", VoxelLayer::create);
    Tarv::EngineHooks::addStartHook([](const Tarv::kTerra::InitializeConfig& config) {
        Voxel::IteratorPool::setDecompressThreads(config.numberOfDecompressThreads);
    });
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerVoxelLayer(), true);

} // namespace

} // namespace Volumetric
