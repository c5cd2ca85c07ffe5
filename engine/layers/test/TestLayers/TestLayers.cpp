#include "TestLayers/TestLayers.h"

#include "Compositing/LayerManager.h"
#include "TestLayers/MeshLayer.h"
#include "TestLayers/SampleLayer.h"
#include "TestLayers/TexturedQuadLayer.h"

namespace TestLayers {

void registerTestLayers()
{
    Compositing::LayerManager::addLayerType("TestMesh", MeshLayer::create);
    Compositing::LayerManager::addLayerType("TexturedQuad", TexturedQuadLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("SampleLayer", Sample::SampleLayer::create);
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerTestLayers(), true);

} // namespace

} // namespace TestLayers
