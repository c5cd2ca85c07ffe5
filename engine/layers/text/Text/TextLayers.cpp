// Registers the layer types of icons and text at load: libORQ.so takes this
// library whole, so the registrar below runs.

#include "Compositing/LayerManager.h"
#include "Icons/IconLayer.h"
#include "Icons/LevelOfDetailLayer.h"

namespace {

bool registerTextLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Icons", MapObject::IconLayer::create);
    Compositing::LayerManager::addLayerType("LevelOfDetail", MapObject::LevelOfDetailLayer::create);
    return true;
}

const bool gRegistered = registerTextLayers();

} // namespace
