#include "Compositing/LayerManager.h"
#include "DynamicMesh/DynamicMeshLayer.h"
#include "Light/LightLayer.h"
#include "Manipulator/ManipulatorLayer.h"
#include "Scene/ModelInputLayer.h"
#include "Scene/SceneGraphLayer.h"
#include "Scene/SkyBoxLayer.h"

namespace SceneLayers {

void registerSceneLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Light", Light::LightLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("ModelInput", Model::ModelInputLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("FaldenInput", Model::ModelInputLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("SkyBox", Effects::SkyBoxLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("SceneGraphLayer", Scene::SceneGraphLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("Manipulator", Manipulator::ManipulatorLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("DynamicMesh", DynamicMesh::DynamicMeshLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerSceneLayers(), true);

} // namespace

} // namespace SceneLayers
