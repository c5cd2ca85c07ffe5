#include "TileService/TileServiceRegistration.h"

#include "Compositing/LayerManager.h"
#include "Tarv/EngineLog.h"
#include "TileService/GenericServiceLayer.h"
#include "TileService/OGCWMSServiceLayer.h"
#include "TileService/OGCWMTSServiceLayer.h"
#include "TileService/OpenStreetMapServiceLayer.h"
#include "TileService/WMTSServiceLayer.h"

namespace Map2D {

bool registerTileServiceLayers()
{
    bool ok = Compositing::LayerManager::addBuiltInLayerType("OpenStreetMapService",
                                                             OpenStreetMap::OpenStreetMapServiceLayer::create);
    ok = Compositing::LayerManager::addBuiltInLayerType("GenericMapService", GenericWMS::GenericServiceLayer::create) &&
         ok;
    ok = Compositing::LayerManager::addBuiltInLayerType("WMTSMapService", WMTS::WMTSServiceLayer::create) && ok;
    ok = Compositing::LayerManager::addBuiltInLayerType("OGCWMTSServiceLayer", OGC::OGCWMTSServiceLayer::create) &&
         ok;
    ok = Compositing::LayerManager::addBuiltInLayerType("OGCWMSServiceLayer", OGC::OGCWMSServiceLayer::create) && ok;
    if (!ok)
        Tarv::printMessage(Tarv::LogError, "Map2D::registerTileServiceLayers()",
                           "The tile service layer types could not be registered");
    return ok;
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gTileServicesRegistered = registerTileServiceLayers();

} // namespace

} // namespace Map2D
