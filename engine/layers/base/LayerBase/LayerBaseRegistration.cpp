// Load-time registration of this library: its layer types, and the engine
// hooks that step the animations of each composite and keep each composite's
// height-sampling registry in line with its layers.

#include "Compositing/Composite.h"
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
}

namespace {

// At load: libORQ.so takes this library whole, so the registrar runs.
const bool gRegistered = (registerLayerBase(), true);

} // namespace

} // namespace LayerBase
