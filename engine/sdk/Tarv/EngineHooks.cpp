#include "Tarv/EngineHooks.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "Tarv/EngineLog.h"

namespace Tarv {
namespace EngineHooks {

namespace {

template <typename Hook>
struct HookList {
    std::vector<std::pair<int, Hook>> entries;
};

struct Registry {
    std::mutex lock;
    int nextHandle = 1;
    HookList<StartHook> start;
    HookList<ShutdownHook> shutdown;
    HookList<ContextHook> contextCreated;
    HookList<ContextHook> contextDestroyed;
    HookList<CompositeUpdateHook> compositeUpdate;
    HookList<CompositeReleasedHook> compositeReleased;
    HookList<LayerHook> layerAdded;
    HookList<LayerHook> layerRemoving;
    HookList<FramePrepareHook> framePrepare;
};

// Made on first use: registrars of other libraries may run before this
// library's own initialisers. Never destroyed, so late unloads find it.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

template <typename Hook>
int add(HookList<Hook> Registry::*list, Hook hook)
{
    if (!hook)
        return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const int handle = r.nextHandle++;
    (r.*list).entries.emplace_back(handle, std::move(hook));
    return handle;
}

template <typename Hook>
void removeFrom(HookList<Hook>& list, int handle)
{
    for (auto it = list.entries.begin(); it != list.entries.end(); ++it)
        if (it->first == handle) {
            list.entries.erase(it);
            return;
        }
}

// A copy, so a hook may add or remove hooks while the list runs.
template <typename Hook>
std::vector<Hook> snapshot(HookList<Hook> Registry::*list, bool reversed)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<Hook> hooks;
    hooks.reserve((r.*list).entries.size());
    for (const auto& entry : (r.*list).entries)
        hooks.push_back(entry.second);
    if (reversed)
        std::reverse(hooks.begin(), hooks.end());
    return hooks;
}

template <typename Call>
void guarded(const char* what, Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        printMessage(LogError, nullptr, "Engine %s hook failed: %s", what, e.what());
    } catch (...) {
        printMessage(LogError, nullptr, "Engine %s hook failed.", what);
    }
}

} // namespace

int addStartHook(StartHook hook)
{
    return add(&Registry::start, std::move(hook));
}

int addShutdownHook(ShutdownHook hook)
{
    return add(&Registry::shutdown, std::move(hook));
}

int addContextCreatedHook(ContextHook hook)
{
    return add(&Registry::contextCreated, std::move(hook));
}

int addContextDestroyedHook(ContextHook hook)
{
    return add(&Registry::contextDestroyed, std::move(hook));
}

int addCompositeUpdateHook(CompositeUpdateHook hook)
{
    return add(&Registry::compositeUpdate, std::move(hook));
}

int addCompositeReleasedHook(CompositeReleasedHook hook)
{
    return add(&Registry::compositeReleased, std::move(hook));
}

int addFramePrepareHook(FramePrepareHook hook)
{
    return add(&Registry::framePrepare, std::move(hook));
}

int addLayerAddedHook(LayerHook hook)
{
    return add(&Registry::layerAdded, std::move(hook));
}

int addLayerRemovingHook(LayerHook hook)
{
    return add(&Registry::layerRemoving, std::move(hook));
}

void removeHook(int handle)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    removeFrom(r.start, handle);
    removeFrom(r.shutdown, handle);
    removeFrom(r.contextCreated, handle);
    removeFrom(r.contextDestroyed, handle);
    removeFrom(r.compositeUpdate, handle);
    removeFrom(r.compositeReleased, handle);
    removeFrom(r.layerAdded, handle);
    removeFrom(r.layerRemoving, handle);
    removeFrom(r.framePrepare, handle);
}

namespace {

std::mutex& terrainHookLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

TerrainHeightHook& terrainHook()
{
    static TerrainHeightHook* h = new TerrainHeightHook;
    return *h;
}

} // namespace

void setTerrainHeightHook(TerrainHeightHook hook)
{
    std::lock_guard<std::mutex> guard(terrainHookLock());
    terrainHook() = std::move(hook);
}

int runTerrainHeightHook(Compositing::Composite& composite, double point[3])
{
    TerrainHeightHook hook;
    {
        std::lock_guard<std::mutex> guard(terrainHookLock());
        hook = terrainHook();
    }
    if (!hook)
        return -1;
    int answer = 0;
    guarded("terrain height", [&] { answer = hook(composite, point); });
    return answer;
}

void runStartHooks(const kTerra::InitializeConfig& config)
{
    for (const StartHook& hook : snapshot(&Registry::start, false))
        guarded("start", [&] { hook(config); });
}

void runShutdownHooks()
{
    for (const ShutdownHook& hook : snapshot(&Registry::shutdown, true))
        guarded("shutdown", [&] { hook(); });
}

void runContextCreatedHooks(int contextId, RenderContextLink& context)
{
    for (const ContextHook& hook : snapshot(&Registry::contextCreated, false))
        guarded("context", [&] { hook(contextId, context); });
}

void runContextDestroyedHooks(int contextId, RenderContextLink& context)
{
    for (const ContextHook& hook : snapshot(&Registry::contextDestroyed, true))
        guarded("context", [&] { hook(contextId, context); });
}

bool runCompositeUpdateHooks(const CompositeFrame& frame)
{
    bool changed = false;
    for (const CompositeUpdateHook& hook : snapshot(&Registry::compositeUpdate, false))
        guarded("composite update", [&] { changed = hook(frame) || changed; });
    return changed;
}

void runCompositeReleasedHooks(Compositing::Composite& composite)
{
    for (const CompositeReleasedHook& hook : snapshot(&Registry::compositeReleased, true))
        guarded("composite", [&] { hook(composite); });
}

void runLayerAddedHooks(Compositing::Composite& composite, IBaseLayer* layer)
{
    for (const LayerHook& hook : snapshot(&Registry::layerAdded, false))
        guarded("layer", [&] { hook(composite, layer); });
}

void runLayerRemovingHooks(Compositing::Composite& composite, IBaseLayer* layer)
{
    for (const LayerHook& hook : snapshot(&Registry::layerRemoving, true))
        guarded("layer", [&] { hook(composite, layer); });
}

void runFramePrepareHooks(int contextId, int compositeId)
{
    for (const FramePrepareHook& hook : snapshot(&Registry::framePrepare, false))
        guarded("frame prepare", [&] { hook(contextId, compositeId); });
}

} // namespace EngineHooks
} // namespace Tarv
