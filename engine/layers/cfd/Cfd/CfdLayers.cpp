// The layer types of this library enter the registry when libORQ.so loads.
#include "Cfd/CFDLayer.h"
#include "Compositing/LayerManager.h"
#include "Zbx/CityLayer.h"

namespace {

bool registerCfdLayerTypes()
{
    Compositing::LayerManager::addBuiltInLayerType("CFD", CFD::CFDLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("BramletLayer", CFD::CFDLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("City", CityLayer::create);
    return true;
}

const bool gCfdLayerTypesRegistered = registerCfdLayerTypes();

} // namespace
