#include "Zbx/CityLayer.h"

#include <json/value.h>

#include "Compositing/Composite.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "Zbx/ZBXData.h"

namespace {

Tarv::IProjection* citySourceProjection()
{
    Tarv::IProjection* projection = Convertion::getProjection(CityLayer::kSourceProjection, false);
    if (!projection && Convertion::defineProjection(CityLayer::kSourceProjection, CityLayer::kSourceDefinition))
        projection = Convertion::getProjection(CityLayer::kSourceProjection, false);
    if (projection)
        return projection;
    Tarv::printMessage(Tarv::LogError, nullptr, "Couldn't create projection defined by \"%s\" \"%s\"",
                       CityLayer::kSourceProjection, CityLayer::kSourceDefinition);
    Tarv::printMessage(Tarv::LogWarning, nullptr, "Will be using \"%s\" as a fallback.", "EPSG:3857");
    return Convertion::getProjection("EPSG:3857", true);
}

} // namespace

CityLayer::CityLayer(int32_t id) : IBaseLayer(id), cityRenderable_(std::make_unique<Render::RenderableCity>()) {}

CityLayer::~CityLayer()
{
    if (meshHandler_)
        if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
            manager->cancel(meshHandler_);
}

bool CityLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<CityLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void CityLayer::registerCommands()
{
    commands_["configure"] = &CityLayer::configure;
}

bool CityLayer::configure(const Json::Value&, Json::Value&)
{
    Tarv::printMessage(Tarv::LogInfo, nullptr, "CityLayer configure");
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    if (!manager)
        return true;
    auto handler = std::make_shared<ZBXData>(mComposite);
    handler->sourceProjection = citySourceProjection();
    if (meshHandler_)
        manager->cancel(meshHandler_);
    Resource::Request request;
    request.url = kMeshAddress;
    request.flags &= static_cast<uint8_t>(~Resource::Request::StoreInCache);
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    meshHandler_ = std::static_pointer_cast<ZBXData>(manager->loadWithHandler(handler, owner, request));
    return true;
}

void CityLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (meshHandler_ && meshHandler_->getState() == Resource::Handler::Active) {
        cityRenderable_->setBuffers(static_cast<int32_t>(meshHandler_->indexBuffer),
                                    static_cast<int32_t>(meshHandler_->indexCount),
                                    static_cast<int32_t>(meshHandler_->vertexBuffer));
        // The handler keeps no claim on the buffers: its deactivation leaves
        // them to the renderable.
        if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
            manager->cancel(meshHandler_);
        meshHandler_.reset();
    }
    if (cityRenderable_->indexBuffer > 0 && cityRenderable_->vertexBuffer > 0)
        args.renderList.add(cityRenderable_.get(), mId, 1.0f, 0);
}
