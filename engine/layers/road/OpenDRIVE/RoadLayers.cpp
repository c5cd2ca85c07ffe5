// Registers the road-network layer type at load: libORQ.so takes this
// library whole, so the registrar runs.
#include "Compositing/LayerManager.h"
#include "OpenDRIVE/OpenDRIVELayer.h"

namespace OpenDRIVE {

void registerRoadLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("OpenDRIVE", OpenDRIVELayer::create);
}

namespace {

const bool gRoadLayersRegistered = (registerRoadLayers(), true);

} // namespace

} // namespace OpenDRIVE
