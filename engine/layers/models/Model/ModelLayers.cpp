#include "Model/ModelLayers.h"

#include "Compositing/LayerManager.h"
#include "Model/AssimpData.h"
#include "Model/B3dm.h"
#include "Model/GltfData.h"
#include "Model/ModelLayer.h"
#include "Model/ObjData.h"
#include "Model/TarvData.h"

namespace Model {

void registerModelLayers()
{
    // Both names are among the engine's built-in layer types.
    for (const char* name : {"Model", "Falden"})
        if (!Compositing::LayerManager::addBuiltInLayerType(name, ModelLayer::create))
            Compositing::LayerManager::addLayerType(name, ModelLayer::create);
    ModelLayer::registerFormat(".gltf", [](const std::string& url) { return GltfData::create(url); });
    ModelLayer::registerFormat(".glb", [](const std::string& url) { return GltfData::create(url); });
    ModelLayer::registerFormat(".b3dm", [](const std::string&) { return std::make_shared<B3dm>(); });
    ModelLayer::registerFormat(".obj", [](const std::string& url) { return ObjData::create(url); });
    ModelLayer::registerFormat(".stl", [](const std::string& url) { return AssimpData::create(url); });
    ModelLayer::registerFormat(".ifc", [](const std::string& url) { return AssimpData::create(url); });
    ModelLayer::registerFormat(".tarv", [](const std::string&) { return TarvData::create(); });
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerModelLayers(), true);

} // namespace

} // namespace Model
