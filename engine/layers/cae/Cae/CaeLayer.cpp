#include "Cae/CaeLayer.h"

#include "Cae/CaeRenderables.h"
#include "Cae/JsonBinder.h"
#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Legend/ColorRamp.h"
#include "Render/ContextTypes.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Vtk/VtkFileTree.h"
#include "Vtk/VtkHandler.h"
#include "Vtk/VtkReaders.h"
#include "context/IContext.h"

namespace CAE {

namespace {

Tarv::RenderCore::IDevice* caeLayerDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

bool caeBindingFailed(const std::string& error)
{
    Tarv::printMessage(Tarv::LogError, nullptr, "Error while parsing JSON: %s", error.c_str());
    return false;
}

} // namespace

CAELayer::CAELayer(int32_t id) : IBaseLayer(id) {}

CAELayer::~CAELayer()
{
    release();
}

bool CAELayer::initialize()
{
    // The context compiles a shader's programs before its first draw; asked
    // here for the two result records, the frame that first shows a loaded
    // file does not wait for the compiler.
    if (Render::IContext* context = Render::IContext::current()) {
        Render::RenderableCAEPolys polys;
        Render::RenderableCAEGrid grid;
        const Foundation::Camera camera;
        context->selectShader(polys, Render::RenderReason::NORMAL, camera);
        context->selectShader(grid, Render::RenderReason::NORMAL, camera);
    }
    return true;
}

bool CAELayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<CAELayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void CAELayer::registerCommands()
{
    commands_["configure"] = &CAELayer::configure;
    commands_["add"] = &CAELayer::add;
    commands_["addFileSeries"] = &CAELayer::addFileSeries;
    commands_["showFileSeries"] = &CAELayer::showFileSeries;
    commands_["drawDataSet"] = &CAELayer::drawDataSet;
    commands_["setOptions"] = &CAELayer::setOptions;
    commands_["createDummyColorTexture"] = &CAELayer::createDummyColorTexture;
    commands_["setMatrix"] = &CAELayer::setMatrix;
}

int32_t CAELayer::loadOwnerId() const
{
    return mComposite ? mComposite->getId() : -1;
}

void CAELayer::markCompositeDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

std::shared_ptr<VTKFileTree> CAELayer::findTree(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(treeLock_);
    for (const std::shared_ptr<VTKFileTree>& tree : fileTrees_)
        if (tree->name == name)
            return tree;
    return nullptr;
}

const ColorTexture* CAELayer::findColorTexture(const std::string& name) const
{
    const auto it = colorTextures_.find(name);
    return it == colorTextures_.end() ? nullptr : &it->second;
}

std::vector<std::shared_ptr<VTKFileTree>> CAELayer::fileTrees()
{
    std::lock_guard<std::recursive_mutex> guard(treeLock_);
    return fileTrees_;
}

std::shared_ptr<VTKFileTree> CAELayer::currentTree()
{
    std::lock_guard<std::recursive_mutex> guard(treeLock_);
    return currentTree_;
}

bool CAELayer::addFile(const FileSeriesDescription& description)
{
    if (description.type != FileType::VTK)
        return false;
    auto handler = std::make_shared<VTKHandler>(this, description.name);
    // The tree exists before the load can finish and look for it.
    addFileTree(handler, description);
    VTKHandler::requestLoad(handler, description.base_url + description.filename, loadOwnerId());
    return true;
}

void CAELayer::addFileTree(const std::shared_ptr<VTKHandler>& handler, const FileSeriesDescription& description)
{
    std::lock_guard<std::recursive_mutex> guard(treeLock_);
    auto tree = std::make_shared<VTKFileTree>(description.name);
    tree->addHandler(handler);
    tree->setSeries(description);
    fileTrees_.push_back(tree);
    if (!currentTree_)
        currentTree_ = tree;
}

bool CAELayer::configure(const Json::Value&, Json::Value&)
{
    return true;
}

bool CAELayer::add(const Json::Value& params, Json::Value&)
{
    FileSeriesDescription description;
    std::string error;
    if (!bindRecord(params, description, error, true))
        return caeBindingFailed(error);
    return addFile(description);
}

bool CAELayer::addFileSeries(const Json::Value& params, Json::Value&)
{
    FileSeries series;
    std::string error;
    if (!bindRecord(params, series, error))
        return caeBindingFailed(error);
    if (series.files.empty()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "No files provided in file series. No data set loaded.");
        return true;
    }
    if (series.initialFileIndex < 0 || size_t(series.initialFileIndex) >= series.files.size()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Initial file (zero based) index is outside file file series. No data set loaded.");
        return true;
    }
    for (const FileSeriesItem& item : series.files) {
        FileSeriesDescription d;
        d.base_url = series.base_url;
        d.filename = item.name;
        d.name = item.name;
        d.type = series.type;
        addFile(d);
    }
    return true;
}

bool CAELayer::showFileSeries(const Json::Value& params, Json::Value&)
{
    NameSelection selection;
    std::string error;
    if (!bindRecord(params, selection, error))
        return caeBindingFailed(error);
    std::shared_ptr<VTKFileTree> tree = findTree(selection.name);
    if (!tree) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not find file series with name \"%s\".",
                           selection.name.c_str());
        return true;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(treeLock_);
        currentTree_ = tree;
    }
    markCompositeDirty();
    return true;
}

bool CAELayer::drawDataSet(const Json::Value& params, Json::Value&)
{
    NameSelection selection;
    std::string error;
    if (!bindRecord(params, selection, error))
        return caeBindingFailed(error);
    const int32_t index = displayFieldIndex(selection.name);
    for (const std::shared_ptr<VTKFileTree>& tree : fileTrees())
        tree->setCurrentField(index, selection.name);
    markCompositeDirty();
    return true;
}

bool CAELayer::setOptions(const Json::Value& params, Json::Value&)
{
    DisplayOptions options;
    std::string error;
    if (!bindRecord(params, options, error))
        return caeBindingFailed(error);
    for (const std::shared_ptr<VTKFileTree>& tree : fileTrees())
        tree->applyOptions(options);
    markCompositeDirty();
    return true;
}

bool CAELayer::createDummyColorTexture(const Json::Value& params, Json::Value&)
{
    ColorTextureDescription description;
    std::string error;
    if (!bindRecord(params, description, error))
        return caeBindingFailed(error);
    std::vector<Render::RampStop> stops;
    for (const ColorStop& c : description.colors)
        stops.push_back({c.b[0], c.b[1], c.b[2], c.b[3]});
    if (stops.size() == 1)
        stops.push_back(stops.front());
    const std::vector<uint32_t> ramp = Render::buildColorRamp(stops);
    ColorTexture& entry = colorTextures_[description.name];
    entry.max = description.max;
    entry.min = description.min;
    if (Tarv::RenderCore::IDevice* device = caeLayerDevice()) {
        if (entry.texture)
            device->destroyTexture(entry.texture);
        entry.texture = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, Render::kColorRampEntries, 1,
                                              Tarv::RenderCore::TextureFormat::RGBA8, 0, 0);
        if (entry.texture)
            device->uploadTexture(entry.texture, 0, ramp.data());
    }
    markCompositeDirty();
    return true;
}

bool CAELayer::setMatrix(const Json::Value& params, Json::Value& result)
{
    double m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = modelMatrix_.m[i];
    json_RealArray_Opt(result, params, "CAELayer", "setMatrix", "matrix", m, 16);
    for (int i = 0; i < 16; ++i)
        modelMatrix_.m[i] = m[i];
    return true;
}

void CAELayer::render(const Tarv::LayerRenderArgs& args)
{
    std::lock_guard<std::recursive_mutex> guard(treeLock_);
    if (!currentTree_)
        return;
    currentTree_->forEachDrawn([&](VTKFile& child) {
        Tarv::IRender::Renderable* renderable = nullptr;
        if (child.fileType == PolyData) {
            auto& polys = static_cast<VTKPolyDataFile&>(child).polys;
            polys.modelMatrix = modelMatrix_;
            renderable = &polys;
        } else if (child.fileType == UnstructuredGrid) {
            auto& grid = static_cast<VTKUnstructuredGridFile&>(child).grid;
            grid.modelMatrix = modelMatrix_;
            renderable = &grid;
        } else {
            Tarv::printMessage(Tarv::LogError, nullptr, "Unknown VTKFile type!");
            return;
        }
        if (renderable->isReady())
            args.renderList.add(renderable, mId, 1.0f, 0);
    });
}

void CAELayer::release()
{
    std::vector<std::shared_ptr<VTKFileTree>> trees;
    {
        std::lock_guard<std::recursive_mutex> guard(treeLock_);
        trees.swap(fileTrees_);
    }
    // Outside the lock: a load in progress may be waiting for it in findTree.
    for (const std::shared_ptr<VTKFileTree>& tree : trees) {
        tree->cancelLoads();
        tree->clearMainFile();
    }
    trees.clear();
    Tarv::RenderCore::IDevice* device = caeLayerDevice();
    for (auto& entry : colorTextures_)
        if (device && entry.second.texture)
            device->destroyTexture(entry.second.texture);
    colorTextures_.clear();
}

} // namespace CAE
