// The layer types of this library enter the registry when libORQ.so loads.
#include "Cfd/CFDLayer.h"
#include "Compositing/LayerManager.h"
#include "Zbx/CityLayer.h"

namespace {

bool registerCfdLayerTypes()
{
    Compositing::LayerManager::addLayerType("CFD", CFD::CFDLayer::create);
    Compositing::LayerManager::addLayerType("BramletLayer", CFD::CFDLayer::create);
    Compositing::LayerManager::addLayerType("City", CityLayer::create);
    return true;
}

const bool gCfdLayerTypesRegistered = registerCfdLayerTypes();

} // namespace
