#include "Compositing/LayerManager.h"
#include "Panorama/CubePano.h"
#include "Panorama/Cyclomedia.h"
#include "Panorama/EniroPano.h"
#include "Panorama/GeosoftPano.h"
#include "Panorama/MTransPano.h"
#include "Panorama/SphericalPano.h"

namespace Pano {

void registerPanoramaLayers()
{
    Compositing::LayerManager::addBuiltInLayerType("Pano", MTransPano::create);
    Compositing::LayerManager::addBuiltInLayerType("SphericalPano", SphericalPano::create);
    Compositing::LayerManager::addBuiltInLayerType("PexloPano", PexloPano::create);
    Compositing::LayerManager::addBuiltInLayerType("GeosoftPano", GeosoftPano::create);
    Compositing::LayerManager::addBuiltInLayerType("EniroPano", EniroPano::create);
    // One kind under three names: the service's recordings of either product.
    Compositing::LayerManager::addBuiltInLayerType("Cyclomedia", Cyclomedia::create);
    Compositing::LayerManager::addBuiltInLayerType("Cyclorama", Cyclomedia::create);
    Compositing::LayerManager::addBuiltInLayerType("Aquarama", Cyclomedia::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gPanoramaLayersRegistered = (registerPanoramaLayers(), true);

} // namespace

} // namespace Pano
