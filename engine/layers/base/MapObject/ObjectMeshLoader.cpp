#include "MapObject/ObjectMeshLoader.h"

#include <atomic>

#include "Tarv/EngineLog.h"

namespace MapObject {

namespace {

std::atomic<ObjectMeshLoaderMaker> gObjectMeshLoaderMaker{nullptr};

} // namespace

void setObjectMeshLoaderMaker(ObjectMeshLoaderMaker maker)
{
    gObjectMeshLoaderMaker.store(maker);
}

std::shared_ptr<ObjectMeshLoader> makeObjectMeshLoader(const double bounds[4])
{
    if (const ObjectMeshLoaderMaker maker = gObjectMeshLoaderMaker.load())
        return maker(bounds);
    Tarv::printMessage(Tarv::LogError, "MapObject::makeObjectMeshLoader()",
                       "No reader of object meshes is registered: the group draws nothing.");
    return nullptr;
}

std::shared_ptr<Resource::Handler> handlerOf(const std::shared_ptr<ObjectMeshLoader>& loader)
{
    if (!loader)
        return nullptr;
    return std::shared_ptr<Resource::Handler>(loader, &loader->handler());
}

} // namespace MapObject
