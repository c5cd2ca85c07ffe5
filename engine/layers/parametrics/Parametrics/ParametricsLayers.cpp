#include "Compositing/LayerManager.h"
#include "Parametrics/ParametricsLayer.h"

namespace Parametrics {

void registerParametricsLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Parametrics", ParametricsLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gParametricsRegistered = (registerParametricsLayers(), true);

} // namespace

} // namespace Parametrics
