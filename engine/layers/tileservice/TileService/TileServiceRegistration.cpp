#include "TileService/TileServiceRegistration.h"

#include "Compositing/LayerManager.h"
#include "Tarv/EngineLog.h"
#include "TileService/BlomObliqueServiceLayer.h"
#include "TileService/EniroMapServiceLayer.h"
#include "TileService/FixedGridServiceLayers.h"
#include "TileService/GenericServiceLayer.h"
#include "TileService/LocalMapServiceLayer.h"
#include "TileService/OGCWMSServiceLayer.h"
#include "TileService/OGCWMTSServiceLayer.h"
#include "TileService/OSGBServiceLayer.h"
#include "TileService/OpenStreetMapServiceLayer.h"
#include "TileService/OrientedLocalMapServiceLayer.h"
#include "TileService/QuorvelWMSServiceLayer.h"
#include "TileService/TileCacheServiceLayer.h"
#include "TileService/VidizErirServiceLayer.h"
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
    struct LocalServiceType {
        const char* name;
        Tarv::IBaseLayer* (*factory)(int32_t);
    };
    static const LocalServiceType kMoreServices[] = {
        {"FinnMapService", Finn::FinnMapServiceLayer::create},
        {"OnYourMapService", OnYourMap::OnYourMapServiceLayer::create},
        {"GigaPanoService", GigaPano::GigaPanoServiceLayer::create},
        {"QuorvelWMSService", QuorvelWMS::QuorvelWMSServiceLayer::create},
        {"EniroMapService", Eniro::EniroMapServiceLayer::create},
        {"TileCacheMapService", TileCache::TileCacheServiceLayer::create},
        {"VidizErirService", VidizErir::VidizErirServiceLayer::create},
        {"BlomObliqueService", Blom::BlomObliqueServiceLayer::create},
        {"LocalMapService", LocalMap::LocalMapServiceLayer::create},
        {"FaldenMapService", LocalMap::LocalMapServiceLayer::create},
        {"OrientedLocalMapService", OrientedLocalMap::OrientedLocalMapServiceLayer::create},
        {"PagedLODServiceLayer", OSGB::OSGBServiceLayer::create},
    };
    for (const LocalServiceType& t : kMoreServices)
        ok = Compositing::LayerManager::addBuiltInLayerType(t.name, t.factory) && ok;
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
