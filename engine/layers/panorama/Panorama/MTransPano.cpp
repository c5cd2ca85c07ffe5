#include "Panorama/MTransPano.h"

#include "Compositing/Composite.h"

namespace Pano {

MTransPano::MTransPano(int32_t id) : PanoLayer(id) {}

Tarv::IBaseLayer* MTransPano::create(int32_t id)
{
    return new MTransPano(id);
}

bool MTransPano::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (ownCommands_.count(name))
        return dispatchCommand<MTransPano>(name, params, replies, ownCommands_, *this);
    return PanoLayer::executeCommand(name, params, replies);
}

void MTransPano::registerCommands()
{
    PanoLayer::registerCommands();
}

void MTransPano::update(const Tarv::LayerUpdateArgs& args)
{
    PanoLayer::update(args);
    if (pendingNavigation && pendingNavigation->isLoaded()) {
        navigation = pendingNavigation;
        pendingNavigation.reset();
    }
}

std::shared_ptr<PanoTileService> MTransPano::createTileService(const std::string& url, const std::string& suffix,
                                                               double position[3])
{
    PanoRootSet roots = imageRoots;
    roots.suffix = suffix;
    roots.base = !url.empty() && url.back() == '/' ? url : url + "/";
    auto service = std::make_shared<MTransTileService>(roots, 0, compositeId());
    service->loadConfig(service->rootFor(PanoTileRequest()) + "config.zml");
    if (!navigationPath.empty()) {
        double global[3] = {position[0], position[1], position[2]};
        if (mComposite)
            mComposite->projectedToGlobal(position, global);
        pendingNavigation = std::make_shared<MTransNavigation>();
        pendingNavigation->query(compositeId(), navigationPath, 100.0, global[0], global[1],
                                 mComposite ? mComposite->projection : nullptr);
        if (!navigation)
            navigation = pendingNavigation;
    }
    return service;
}

} // namespace Pano
