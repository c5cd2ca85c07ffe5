#include "Compositing/LayerManager.h"
#include "Navigation/FirstPersonInputLayers.h"
#include "Navigation/Map3DInputLayer.h"
#include "Navigation/OrthoInputLayer.h"
#include "Navigation/PanoInputLayer.h"

namespace Navigation {

void registerNavigationLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Map3DInput", Map3D::Map3DInputLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("OrthoInput", Map::OrthoInputLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("FPSInput", Input::FPSInputLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("FPP3DInput", Input::FPP3DInputLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("PanoInput", Pano::PanoInputLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerNavigationLayers(), true);

} // namespace

} // namespace Navigation
