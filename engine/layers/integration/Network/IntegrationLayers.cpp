#include "Network/IntegrationLayers.h"

#include "Compositing/LayerManager.h"
#include "Network/HTTPRequestLayer.h"
#include "Video/GscStreamerLayer.h"
#include "Viewshed/ViewshedLayer.h"

namespace IntegrationLayers {

void registerIntegrationLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("HTTPRequestLayer", NetworkUtils::HTTPRequestLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("HTTPRequest", NetworkUtils::HTTPRequestLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("GeutebrueckStream", Geutebrueck::GscStreamerLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("Viewshed", Viewshed::ViewshedLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerIntegrationLayers(), true);

} // namespace

} // namespace IntegrationLayers
