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
    // Every kind of filter object serves voxels; the per-fragment outline
    // form does not (the voxel program tests sub-cubes, not fragments).
    bool changed = false;
    const int32_t width = int32_t(camera_.viewportWidth), height = int32_t(camera_.viewportHeight);
    if (!filter_.setGeometricFilter(params, result, camera_.projection, camera_.view, width, height, changed, false)) {
        Tarv::printMessage(Tarv::LogError, "Volumetric::VoxelLayer::setGeometricFilter()",
                           "Could not set geometric filter for voxel layer.");
        return false;
    }
    if (filter_.hasFilters()) {
        settings_.filterFunctions = filter_.generateFunctionCode();
        settings_.filterMain = filter_.generateMainCode("posName", "colorName", "boolName");
        settings_.filterCode = settings_.filterFunctions + "@" + settings_.filterMain + "@" +
                               filter_.generateVertexPostCode("posName", "colorName", "boolName");
        settings_.filterColour = filter_.generateColorCode("colorName", "boolName");
        settings_.filterHidesOutside = filter_.outsideClip();
        settings_.filterHidesInside = filter_.insideClip();
        const KVTR::GeometricFilter* filter = &filter_;
        settings_.filterUniforms = [filter](const Render::Mat44<double>& object, const Render::Mat44<double>& cameraInverse,
                                            std::vector<Render::PointCloudUniformValue>& out) {
            return filter->uniformValues(cameraInverse, object, Render::Mat44<double>(), out);
        };
    } else {
        settings_.filterCode.clear();
        settings_.filterFunctions.clear();
        settings_.filterMain.clear();
        settings_.filterColour.clear();
        settings_.filterHidesOutside = settings_.filterHidesInside = false;
        settings_.filterUniforms = nullptr;
    }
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
