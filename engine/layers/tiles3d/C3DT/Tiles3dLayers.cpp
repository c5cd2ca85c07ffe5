// Registers the layer type "3DTiles" when libORQ.so is loaded.

#include "C3DT/C3DTLayer.h"
#include "Compositing/LayerManager.h"

namespace C3DT {

void registerTiles3dLayers()
{
    // "3DTiles" is among the engine's built-in layer types.
    Compositing::LayerManager::addBuiltInLayerType("3DTiles", C3DTLayer::create);
    // A click on a cell-divided tileset reports the global cell index.
    Compositing::LayerManager::setPickReportId("3DTiles", [](Tarv::IBaseLayer& layer, uint64_t pick) -> int64_t {
        return static_cast<C3DTLayer&>(layer).cellIdFromPick(pick);
    });
}

namespace {

const bool gTiles3dRegistered = (registerTiles3dLayers(), true);

} // namespace

} // namespace C3DT
