#include "Compositing/LayerManager.h"
#include "Light/LightLayer.h"

namespace SceneLayers {

void registerSceneLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Light", Light::LightLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerSceneLayers(), true);

} // namespace

} // namespace SceneLayers
