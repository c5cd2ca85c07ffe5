// Load-time registration of this library: its layer types, and the engine
// hooks that step the animations of each composite and keep each composite's
// height-sampling registry in line with its layers.

#include "Compositing/Composite.h"

#include <algorithm>
#include "Compositing/LayerManager.h"
#include "LayerBase/Animation.h"
#include "LayerBase/HeightSampling.h"
#include "MapObject/ObjectLayer.h"
#include "MapObject/VectorLayer.h"
#include "Tarv/EngineHooks.h"

namespace LayerBase {

void registerLayerBase()
{
    using namespace Tarv::EngineHooks;
    Compositing::LayerManager::addBuiltInLayerType("Objects", MapObject::ObjectLayer::create);
    Compositing::LayerManager::addBuiltInLayerType("Vector", MapObject::VectorLayer::create);

    addCompositeUpdateHook([](const CompositeFrame& frame) {
        Compositing::HeightSamplingRegistry::of(frame.composite).refreshAdapters();
        return Animation::Manager::instance().update(frame.compositeId, frame.nowMilliseconds);
    });
    addLayerAddedHook([](Compositing::Composite& composite, Tarv::IBaseLayer* layer) {
        Compositing::HeightSamplingRegistry::of(composite).addLayer(layer);
    });
    addLayerRemovingHook([](Compositing::Composite& composite, Tarv::IBaseLayer* layer) {
        Compositing::HeightSamplingRegistry::of(composite).removeService(layer);
    });
    addCompositeReleasedHook([](Compositing::Composite& composite) {
        Animation::Manager::instance().removeOwner(composite.getId());
        Compositing::HeightSamplingRegistry::forget(composite.getId());
    });
    addShutdownHook([] { Animation::Manager::instance().clear(); });
    // The composite's "getTerrainElevation": the best terrain hit of its samplers.
    setTerrainHeightHook([](Compositing::Composite& composite, double point[3]) {
        Compositing::HeightSamplingRegistry& registry = Compositing::HeightSamplingRegistry::of(composite);
        if (!registry.hasServices())
            return -1;
        double position[3] = {point[0], point[1], point[2]};
        Services::HeightSampleResult result;
        result.position = position;
        if (!registry.sampleHeight(point, result, Services::IHeightSamplingService::Terrain, true))
            return 0;
        std::copy(position, position + 3, point);
        return 1;
    });
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerLayerBase(), true);

} // namespace

} // namespace LayerBase
