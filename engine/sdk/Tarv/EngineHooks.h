#pragma once

// Hook lists that layer-family libraries register with at load, so their
// process-wide and per-context services start and stop with the engine
// without the core knowing them: a family's registrar (a namespace-scope
// initialiser in its library, which libORQ.so takes whole) adds its functions
// once; the core runs them on the API thread.
//
// Order: start, context-created, composite-update and layer-added hooks run
// in the order they were added; the others in the reverse order.
// Families must not rely on an order between each other (their libraries load
// in no set order). A hook that throws is logged as an error and the others
// still run.

#include <cstdint>
#include <functional>

namespace Compositing {
class Composite;
}

namespace Tarv {

class IBaseLayer;
class RenderContextLink;

namespace kTerra {
struct InitializeConfig;
}

namespace EngineHooks {

// The frame a composite is about to update its layers for.
struct CompositeFrame {
    Compositing::Composite& composite;
    int32_t compositeId;
    // Clock milliseconds of this frame and since the composite's last update.
    int64_t nowMilliseconds;
    int64_t deltaMilliseconds;
};

// After the resource manager, layer manager and instance commands are up and
// before the first context exists; the options of this initialisation.
using StartHook = std::function<void(const kTerra::InitializeConfig& config)>;
// After the composites are gone and every render context has run its
// destroyed hooks, before the resource manager stops.
using ShutdownHook = std::function<void()>;
// A render context was made (its device current on the calling thread) or is
// about to go (still current, its graphs destroyed, device resources not yet
// released). Also run for contexts a host leaves alive at shutdown.
using ContextHook = std::function<void(int contextId, RenderContextLink& context)>;
// Once per composite update, before the layers update. True when the hook
// changed something on screen (an animation stepped): the composite then
// asks for another frame.
using CompositeUpdateHook = std::function<bool(const CompositeFrame& frame)>;
// A composite is released (destroyComposite, engine shutdown) after its
// layers were destroyed: per-composite state of a family goes here.
using CompositeReleasedHook = std::function<void(Compositing::Composite& composite)>;
// A layer joined a composite (initialised, its commands registered, the other
// layers told) or is about to leave it (the other layers told, not yet
// released). Services a family finds among layers are kept current here.
using LayerHook = std::function<void(Compositing::Composite& composite, IBaseLayer* layer)>;
// Before a frame of a context's composite (-1: all of them) is drawn, ahead
// of the scene state the frame is taken to show: loads the frame cannot do
// without are completed here, so the frame shows what they bring instead of
// asking for another one when they arrive.
using FramePrepareHook = std::function<void(int contextId, int compositeId)>;

// The composite's terrain height under a point (composite coordinates): the
// family that keeps the height samplers answers -1 when the composite has no
// sampler, 0 when nothing was hit, 1 when `point` was replaced by the hit.
using TerrainHeightHook = std::function<int(Compositing::Composite& composite, double point[3])>;
// One at a time: a later one replaces the earlier. Safe to call at load.
void setTerrainHeightHook(TerrainHeightHook hook);
// -1 also when no family installed a hook.
int runTerrainHeightHook(Compositing::Composite& composite, double point[3]);

// Each returns a handle for removeHook (> 0). Safe to call at load.
int addStartHook(StartHook hook);
int addShutdownHook(ShutdownHook hook);
int addContextCreatedHook(ContextHook hook);
int addContextDestroyedHook(ContextHook hook);
int addCompositeUpdateHook(CompositeUpdateHook hook);
int addCompositeReleasedHook(CompositeReleasedHook hook);
int addLayerAddedHook(LayerHook hook);
int addLayerRemovingHook(LayerHook hook);
int addFramePrepareHook(FramePrepareHook hook);
// Unknown handles are ignored.
void removeHook(int handle);

// The core's side.
void runStartHooks(const kTerra::InitializeConfig& config);
void runShutdownHooks();
void runContextCreatedHooks(int contextId, RenderContextLink& context);
void runContextDestroyedHooks(int contextId, RenderContextLink& context);
bool runCompositeUpdateHooks(const CompositeFrame& frame);
void runCompositeReleasedHooks(Compositing::Composite& composite);
void runLayerAddedHooks(Compositing::Composite& composite, IBaseLayer* layer);
void runLayerRemovingHooks(Compositing::Composite& composite, IBaseLayer* layer);
void runFramePrepareHooks(int contextId, int compositeId);

} // namespace EngineHooks
} // namespace Tarv
