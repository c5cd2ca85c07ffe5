#include "Legend/LegendLayer.h"

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Legend/LegendTextStore.h"
#include "Legend/RenderableLegend.h"
#include "Render/RenderList.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace CAE {

LegendLayer::LegendLayer(int32_t id) : IBaseLayer(id) {}

LegendLayer::~LegendLayer() = default;

bool LegendLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<LegendLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void LegendLayer::registerCommands()
{
    commands_["create"] = &LegendLayer::create;
    commands_["update"] = &LegendLayer::update;
    commands_["remove"] = &LegendLayer::remove;
    commands_["show"] = &LegendLayer::show;
    commands_["hide"] = &LegendLayer::hide;
    commands_["showAll"] = &LegendLayer::showAll;
    commands_["hideAll"] = &LegendLayer::hideAll;
    Render::IContext* context = Render::IContext::current();
    const bool atlas = context && context->textOptions.slugcpu;
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    if (store_) {
        for (const auto& legend : legends_)
            legend->release(*store_);
        legends_.clear();
    }
    store_ = std::make_unique<LegendTextStore>(owner, mId, atlas);
}

bool LegendLayer::readId(const Json::Value& params, Json::Value& result, const char* command, int32_t& id)
{
    return json_Int(result, params, "LegendLayer", command, "legend-id", id);
}

std::shared_ptr<Render::RenderableLegend> LegendLayer::findLegend(int32_t id) const
{
    for (const auto& legend : legends_)
        if (legend->id() == id)
            return legend;
    return nullptr;
}

bool LegendLayer::createLegend(int32_t id)
{
    if (hasLegend(id)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot create legend with id %d: Already exist.", id);
        return false;
    }
    if (!store_)
        registerCommands();
    legends_.push_back(std::make_shared<Render::RenderableLegend>(LegendParameters::creationDefaults(id), *store_));
    return true;
}

bool LegendLayer::updateLegend(const LegendParameters& parameters)
{
    std::shared_ptr<Render::RenderableLegend> legend = findLegend(parameters.id);
    if (!legend) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot update legend with id %d: Does not exist.", parameters.id);
        return false;
    }
    legend->applyParameters(parameters, *store_);
    return true;
}

bool LegendLayer::removeLegend(int32_t id)
{
    for (auto it = legends_.begin(); it != legends_.end(); ++it)
        if ((*it)->id() == id) {
            (*it)->release(*store_);
            legends_.erase(it);
            return true;
        }
    Tarv::printMessage(Tarv::LogError, nullptr, "Cannot remove legend with id %d: Does not exist.", id);
    return false;
}

bool LegendLayer::showLegend(int32_t id)
{
    std::shared_ptr<Render::RenderableLegend> legend = findLegend(id);
    if (!legend) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot show legend with is %d: Does not exist.", id);
        return false;
    }
    legend->show(*store_);
    return true;
}

bool LegendLayer::hideLegend(int32_t id)
{
    std::shared_ptr<Render::RenderableLegend> legend = findLegend(id);
    if (!legend) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot hide legend with id %d: Does not exist.", id);
        return false;
    }
    legend->hide(*store_);
    return true;
}

bool LegendLayer::showAllLegends()
{
    for (const auto& legend : legends_)
        legend->show(*store_);
    return true;
}

bool LegendLayer::hideAllLegends()
{
    for (const auto& legend : legends_)
        legend->hide(*store_);
    return true;
}

bool LegendLayer::create(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    return readId(params, result, "create", id) && createLegend(id);
}

bool LegendLayer::update(const Json::Value& params, Json::Value& result)
{
    LegendParameters parameters;
    if (!readLegendParameters(params, result, parameters))
        return false;
    const bool ok = updateLegend(parameters);
    if (mComposite)
        mComposite->markDirty();
    return ok;
}

bool LegendLayer::remove(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    return readId(params, result, "remove", id) && removeLegend(id);
}

bool LegendLayer::show(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    return readId(params, result, "show", id) && showLegend(id);
}

bool LegendLayer::hide(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    return readId(params, result, "hide", id) && hideLegend(id);
}

bool LegendLayer::showAll(const Json::Value&, Json::Value&)
{
    return showAllLegends();
}

bool LegendLayer::hideAll(const Json::Value&, Json::Value&)
{
    return hideAllLegends();
}

void LegendLayer::update(const Tarv::LayerUpdateArgs& args)
{
    if (!store_)
        return;
    store_->updateMeshes();
    const int32_t width = static_cast<int32_t>(args.camera.viewportWidth);
    const int32_t height = static_cast<int32_t>(args.camera.viewportHeight);
    for (const auto& legend : legends_)
        if (legend->visible())
            legend->updateTransform(width, height, *store_);
}

void LegendLayer::render(const Tarv::LayerRenderArgs& args)
{
    for (const auto& legend : legends_)
        if (legend->visible())
            args.renderList.add(legend.get(), mId, 1.0f, 0x200);
    if (store_)
        store_->render(args.renderList);
}

void LegendLayer::release()
{
    if (!store_)
        return;
    for (const auto& legend : legends_)
        legend->release(*store_);
    legends_.clear();
}

} // namespace CAE
