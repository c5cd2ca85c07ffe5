#pragma once

// The process-wide core behind the entry: start-up and shutdown, the context
// table with each context's render context, the thread-local current context,
// the API-thread flag and the online flag.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tarv/InitializeConfig.h"
#include "Tarv/RenderContextLink.h"

namespace Render {
class TextureResource;
}

namespace Tarv {

class ICallbackExecutor;
class IDataSource;

namespace kTerra {
struct ContextParameters;
// True between a successful initialize and destroy.
bool isInitialized();
} // namespace kTerra

class EngineCore {
public:
    struct ContextSlot {
        ICallbackExecutor* executor = nullptr;
        std::unique_ptr<RenderContextLink> renderContext;
        bool live = false;
    };

    static void start(const kTerra::InitializeConfig& config);
    static void shutdown();
    // A context id, or -1 when the render context cannot be made.
    static int createContext(const kTerra::InitializeConfig& config, const kTerra::ContextParameters& params,
                             ICallbackExecutor* executor);
    static std::unique_ptr<RenderContextLink> createRenderer(const ContextTextOptions& textOptions,
                                                             const kTerra::ContextParameters& params);
    static void destroyContext(int contextId);
    // The caller has validated the id.
    static ICallbackExecutor* getExecutorOfContext(int contextId);
    // Null for an invalid id.
    static RenderContextLink* getRenderContext(int contextId);
    static void preloadIcons(int compositeId);
    // Icons held since the first composite; `loaded` (may be null) counts
    // those already on the device.
    static size_t preloadedIconCount(size_t* loaded = nullptr);
    // The preloaded icon of an address, to share its texture; null when the
    // address is not among them (or they are not loaded yet).
    static std::shared_ptr<Render::TextureResource> preloadedIcon(const std::string& url);
    static void addDataSource(IDataSource* source);
    // The resource manager with its sources and the links the resource
    // library needs from the core: built at start-up, gone at shutdown.
    static void startResources(const kTerra::InitializeConfig& config);
    static void stopResources();

    // Resource manager services of the composites and their commands. Until a
    // resource manager runs they answer "nothing held" (0 jobs, empty cache).
    static int resourceJobCount(int ownerId);
    static void pumpResources(int ownerId, bool cameraAtRest);
    static void cancelResources(int ownerId);
    static bool resourcesBusy();
    static bool clearPermanentCache(int partition);
    static bool permanentCacheSize(int partition, uint64_t& bytes, uint64_t& entries);

    static kTerra::InitializeConfig& globalConfig();
    static bool continuousRendering();
    static size_t contextTableSize();
};

bool isValidContextId(int contextId);
int getCurrentContextId();
RenderContextLink* currentRenderContext();
void makeContextCurrent(int contextId);
bool isApiThread();
void setApiThread(bool apiThread);
bool isInternetOnline();
void setInternetOnline(bool online);

} // namespace Tarv
