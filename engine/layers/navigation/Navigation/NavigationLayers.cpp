#include "Compositing/LayerManager.h"
#include "Navigation/Map3DInputLayer.h"

namespace Navigation {

void registerNavigationLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Map3DInput", Map3D::Map3DInputLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerNavigationLayers(), true);

} // namespace

} // namespace Navigation
