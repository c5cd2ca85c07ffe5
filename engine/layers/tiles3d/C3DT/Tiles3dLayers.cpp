// Registers the layer type "3DTiles" when libORQ.so is loaded.

#include "C3DT/C3DTLayer.h"
#include "Compositing/LayerManager.h"

namespace C3DT {

void registerTiles3dLayers()
{
    // "3DTiles" is among the engine's built-in layer types.
    Compositing::LayerManager::addBuiltInLayerType("3DTiles", C3DTLayer::create);
}

namespace {

const bool gTiles3dRegistered = (registerTiles3dLayers(), true);

} // namespace

} // namespace C3DT
