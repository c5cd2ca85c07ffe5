#include "MapRegistration.h"

#include "Compositing/LayerManager.h"
#include "Map/MapLayer.h"
#include "Map2D/Map2DLayer.h"
#include "Map3D/ObjectLevelLoader.h"
#include "MapGeometry/MapGeometryLayerDeprecated.h"
#include "Tarv/EngineLog.h"

namespace Map {

bool registerMapLayers()
{
    bool ok = Compositing::LayerManager::addBuiltInLayerType("Map2D", Map2D::Map2DLayer::create);
    ok = Compositing::LayerManager::addBuiltInLayerType("Map", Map::MapLayer::create) && ok;
    ok = Compositing::LayerManager::addBuiltInLayerType("MapGeometry",
                                                        MapGeometry::MapGeometryLayerDeprecated::create) &&
         ok;
    // The level meshes of the object groups are tile v2 files.
    MapObject::setObjectMeshLoaderMaker(&Map3D::ObjectLevelLoader::make);
    if (!ok)
        Tarv::printMessage(Tarv::LogError, "Map::registerMapLayers()", "The map layer types could not be registered");
    return ok;
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gMapLayersRegistered = registerMapLayers();

} // namespace

} // namespace Map
