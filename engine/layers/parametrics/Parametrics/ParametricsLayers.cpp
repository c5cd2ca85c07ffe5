#include "Compositing/LayerManager.h"
#include "Parametrics/InstantParametricsLayer.h"
#include "Parametrics/ParametricsLayer.h"

namespace Parametrics {

void registerParametricsLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Parametrics", ParametricsLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("InstantParametrics",
                                                   InstantParametrics::InstantParametricsLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gParametricsRegistered = (registerParametricsLayers(), true);

} // namespace

} // namespace Parametrics
