#include "TestLayers/TestLayers.h"

#include "Compositing/LayerManager.h"
#include "TestLayers/MeshLayer.h"
#include "TestLayers/TexturedQuadLayer.h"

namespace TestLayers {

void registerTestLayers()
{
    Compositing::LayerManager::addLayerType("TestMesh", MeshLayer::create);
    Compositing::LayerManager::addLayerType("TexturedQuad", TexturedQuadLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerTestLayers(), true);

} // namespace

} // namespace TestLayers
