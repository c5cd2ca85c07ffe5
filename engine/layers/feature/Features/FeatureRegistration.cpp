#include "Compositing/LayerManager.h"
#include "Features/FeatureLayer.h"
#include "Tarv/EngineLog.h"

namespace Features {

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
bool registerFeatureLayers()
{
    const bool ok = Compositing::LayerManager::addBuiltInLayerType("Features", FeatureLayer::create);
    if (!ok)
        Tarv::printMessage(Tarv::LogError, "Features", "The layer type \"Features\" could not be registered.");
    return ok;
}

} // namespace

extern const bool gFeatureLayersRegistered = registerFeatureLayers();

} // namespace Features
