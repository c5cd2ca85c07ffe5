// Registers the simulation-result layer types at load: libORQ.so takes this
// library whole, so the registrar runs.

#include "Cae/CaeLayer.h"
#include "Compositing/LayerManager.h"
#include "Legend/LegendLayer.h"

namespace CAE {

namespace {

const bool gCaeLayersRegistered = [] {
    Compositing::LayerManager::addBuiltInLayerType("CAE", CAELayer::create);
    Compositing::LayerManager::addBuiltInLayerType("Legend", LegendLayer::create);
    return true;
}();

} // namespace

} // namespace CAE
