#include "Tarv/EngineCore.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "Compositing/Instance.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/DefaultFilterStackGraph.h"
#include "Compositing/LayerManager.h"
#include "context/IContext.h"
#include "Foundation/CallbackHost.h"
#include "Foundation/Camera.h"
#include "Filters/HDRFilters.h"
#include "Filters/ProfileFilter.h"
#include "Filters/SelectionFilter.h"
#include "Foundation/Log.h"
#include "Net/HttpRequest.h"
#include "PerfLogger/PerfLogger.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/CameraFacts.h"
#include "RenderCore/Types.h"
#include "Tarv/BackEndRenderContext.h"
#include "RenderNodes/RenderClasses.h"
#include "Tarv/ManagerGraphRunner.h"
#include "Telemetry/Telemetry.h"
#include "SdkBuildInfo.h"
#include "Tarv/Callbacks.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineHooks.h"
#include "Tarv/GpuReport.h"
#include "Tarv/EngineLog.h"
#include "Tarv/kTerra.h"
#include "Tarv/kTerraInternal.h"
#include "Threading/CriticalSection.h"

namespace Tarv {

namespace {

constexpr int kContextBit = 0x40000000;

struct CoreState {
    kTerra::InitializeConfig config;
    Threading::CriticalSection tableLock;
    std::vector<EngineCore::ContextSlot> contexts;
    bool continuousRendering = false;
};

CoreState& core()
{
    static CoreState* s = new CoreState;
    return *s;
}

RendererFactory gRendererFactories[2] = {nullptr, nullptr};

// The foundation's way to the host's executors and the callback queue.
class ExecutorCallbackHost : public Foundation::CallbackHost {
public:
    IProjection* createProjection(const std::string& name, const std::string& definition,
                                  ICallbackExecutor** creator) override
    {
        IProjection* projection = nullptr;
        kTerra::forEachExecutorLocked([&](ICallbackExecutor* executor) {
            projection = executor->createProjection(name, definition);
            if (projection && creator)
                *creator = executor;
            return projection == nullptr;
        });
        return projection;
    }
    void destroyProjection(ICallbackExecutor* executor, IProjection* projection) override
    {
        kTerra::forEachExecutorLocked([&](ICallbackExecutor* registered) {
            if (registered != executor)
                return true;
            executor->destroyProjection(projection);
            return false;
        });
    }
    void onWebRequest(const std::string& notice, const std::function<void(const std::string&)>& reply) override
    {
        kTerra::forEachExecutorLocked([&](ICallbackExecutor* executor) {
            std::string text;
            executor->onWebRequest(text, notice);
            if (reply)
                reply(text);
            return true;
        });
    }
    bool onWebResponseError(const std::string& notice) override
    {
        bool handled = false;
        kTerra::forEachExecutorLocked([&](ICallbackExecutor* executor) {
            handled = executor->onWebResponseError(notice);
            return !handled;
        });
        return handled;
    }
    void queueCallback(int32_t ownerId, const std::string& message) override
    {
        kTerra::queueCallback(ownerId, message);
    }
};

ExecutorCallbackHost& callbackHostObject()
{
    static auto* host = new ExecutorCallbackHost;
    return *host;
}

// The render core's log sinks: "RenderCore: <text>" in the engine log.
template <int Level>
void renderCoreLog(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printMessage(Level, nullptr, "RenderCore: %s ", text);
}

// What the render core reads of the composites' cameras.
Render::CameraFacts readCamera(const Foundation::Camera& camera)
{
    Render::CameraFacts facts;
    facts.view = camera.view;
    facts.projection = camera.projection;
    facts.orthographic = camera.isOrthographic();
    facts.viewport[0] = camera.viewportX;
    facts.viewport[1] = camera.viewportY;
    facts.viewport[2] = camera.viewportWidth;
    facts.viewport[3] = camera.viewportHeight;
    return facts;
}

thread_local int tCurrentContextId = -1;
thread_local RenderContextLink* tCurrentRenderContext = nullptr;
thread_local bool tApiThread = false;

// Runs `visit` over the live contexts outside the table lock (a visitor may
// ask the core about contexts).
template <typename Visit>
void forEachLiveContext(Visit visit)
{
    std::vector<std::pair<int, RenderContextLink*>> live;
    {
        CoreState& s = core();
        std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
        for (size_t i = 0; i < s.contexts.size(); ++i)
            if (s.contexts[i].live && s.contexts[i].renderContext)
                live.emplace_back(static_cast<int>(i) | kContextBit, s.contexts[i].renderContext.get());
    }
    for (auto& entry : live)
        visit(entry.first, *entry.second);
}

} // namespace

void setRendererFactory(int rendererType, RendererFactory factory)
{
    if (rendererType == 0 || rendererType == 1)
        gRendererFactories[rendererType] = factory;
}

RendererFactory getRendererFactory(int rendererType)
{
    return rendererType == 0 || rendererType == 1 ? gRendererFactories[rendererType] : nullptr;
}

void EngineCore::start(const kTerra::InitializeConfig& config)
{
    CoreState& s = core();
    tCurrentContextId = -1;
    tCurrentRenderContext = nullptr;
    RenderCore::setLogCallbacks(renderCoreLog<LogInfo>, renderCoreLog<LogWarning>, renderCoreLog<LogError>);
    installFilterGraphSupport();
    // Device memory and draw counts of every frame go to the performance logger.
    Render::IContext::setCounterSink(
        [](int32_t id, int32_t value) { PerfLogger::counter(static_cast<uint32_t>(id), static_cast<uint32_t>(value)); });
    Render::registerRenderClasses();
    // What the version banner ("show-sdk-version") says.
    Render::OGL20::ProfileFilter::setBuildInfo(std::to_string(ORQ_SDK_BUILD_NUMBER), ORQ_SDK_BRANCH,
                                               ORQ_SDK_BUILD_DATE);
    Render::setEngineCommandRunner(&kTerra::executeOnInstance);
    // A throttled element pick waits for a later frame of its composite.
    Render::OGL20::SelectionFilter::setRedrawRequest(
        [](int32_t compositeId) { markCompositeDirty(compositeId, "Unknown"); });
    // So do the automatic HDR levels while they converge.
    Render::OGL20::InPlaceHDRFilter::setRedrawRequest(
        [](int32_t compositeId) { markCompositeDirty(compositeId, "Unknown"); });
    Render::setCameraReader(readCamera);
    // The OpenGL and Direct3D 11 back ends; a host (or a test) may have put its
    // own in place.
    if (!getRendererFactory(0))
        setRendererFactory(0, createOpenGLRenderContext);
    if (!getRendererFactory(1))
        setRendererFactory(1, createDirect3D11RenderContext);
    kTerra::setSimulationGraphBuilder(Compositing::defaultFilterStackGraph);
    setApiThread(true);
    Foundation::Log::setSink([](int level, const std::string& text) { printMessage(level, nullptr, "%s", text.c_str()); });
    Foundation::setCallbackHost(&callbackHostObject());

    Net::setGlobalOptions(config.httpUseCache, config.httpUseCookies);
    if (config.telemetryPort > 0)
        Telemetry::start(config.telemetryPort, config.telemetryHostname);
    Convertion::initializeProjections(config.useCustomProjection, config.projectionDataPath, config.projectionFactory);
    startResources(config);

    if (!s.continuousRendering && config.continuousRendering)
        printMessage(LogWarning, nullptr,
                     "Tarv::kTerra::initialize: option \"continuousRendering\" - has been deprecated as of 2021.10. "
                     "Please call Tarv::kTerra::render(int compositeId) at regular intervals instead.");
    s.continuousRendering = config.continuousRendering;

    Compositing::CompositeManager::create();
    Compositing::LayerManager::create();
    kTerra::getInstance().registerCommands();
    Compositing::LayerManager::instance().registerBuiltInLayerTypes();
    // The layer families' own services (font manager, animation manager ...).
    EngineHooks::runStartHooks(config);

    printMessage(LogInfo, nullptr, "initialization done, SDK branch and revision_gitcommit: %s %s",
                 ORQ_SDK_BRANCH, ORQ_SDK_COMMIT);
}

void EngineCore::shutdown()
{
    CoreState& s = core();
    printMessage(LogInfo, nullptr, "Destroying composite manager ...");
    Compositing::CompositeManager::destroy();
    // The families' per-context state goes while their services still run.
    forEachLiveContext([](int contextId, RenderContextLink& context) {
        tCurrentRenderContext = &context;
        context.activate();
        EngineHooks::runContextDestroyedHooks(contextId, context);
    });
    tCurrentRenderContext = nullptr;
    EngineHooks::runShutdownHooks();
    GpuReport::release();
    printMessage(LogInfo, nullptr, "Destroying resource manager ...");
    stopResources();
    printMessage(LogInfo, nullptr, "Destroying layer manager ...");
    Compositing::LayerManager::destroy();
    printMessage(LogInfo, nullptr, "Destroying HTTP ...");
    Convertion::destroyProjections();
    printMessage(LogInfo, nullptr, "Destroy done");
    Foundation::setCallbackHost(nullptr);
    Foundation::Log::setSink(nullptr);

    std::vector<ContextSlot> slots;
    {
        std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
        slots.swap(s.contexts);
    }
    // Contexts the host left alive still give their device resources back.
    for (ContextSlot& slot : slots)
        if (slot.live && slot.renderContext) {
            tCurrentRenderContext = slot.renderContext.get();
            slot.renderContext->activate();
            if (FilterGraphRunner* graphs = slot.renderContext->filterGraphs())
                graphs->destroyAllGraphs();
            slot.renderContext->releaseDeviceResources();
        }
    tCurrentRenderContext = nullptr;
    tCurrentContextId = -1;
}

int EngineCore::createContext(const kTerra::InitializeConfig& config, const kTerra::ContextParameters& params,
                              ICallbackExecutor* executor)
{
    std::unique_ptr<RenderContextLink> context = createRenderer(config.text, params);
    if (!context)
        return -1;
    uint32_t flags = context->deviceFlags();
    if (config.saveRestoreRenderState)
        flags |= DeviceSaveRestoreState;
    else
        flags &= ~static_cast<uint32_t>(DeviceSaveRestoreState);
    context->setDeviceFlags(flags);
    GpuReport::onContextCreated(config.sendDebugInformation, context->deviceDescription());

    CoreState& s = core();
    ContextSlot slot;
    slot.executor = executor;
    slot.renderContext = std::move(context);
    slot.live = true;
    RenderContextLink* made = slot.renderContext.get();
    int id = 0;
    {
        std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
        s.contexts.push_back(std::move(slot));
        id = static_cast<int>(s.contexts.size() - 1) | kContextBit;
    }
    // The new context is still current from createRenderer.
    EngineHooks::runContextCreatedHooks(id, *made);
    return id;
}

std::unique_ptr<RenderContextLink> EngineCore::createRenderer(const ContextTextOptions& textOptions,
                                                              const kTerra::ContextParameters& params)
{
    tCurrentRenderContext = nullptr;
    const int type = params.rendererType;
    if (RendererFactory factory = getRendererFactory(type)) {
        std::unique_ptr<RenderContextLink> context = factory(textOptions);
        if (context) {
            tCurrentRenderContext = context.get();
            if (context->initialize(params)) {
                printMessage(LogInfo, nullptr, type == 1 ? "Using Direct3D11 renderer" : "Using OpenGL shader renderer");
                return context;
            }
        }
    }
    tCurrentRenderContext = nullptr;
    printMessage(LogWarning, nullptr, "Cannot initialize rendering system.");
    return nullptr;
}

void EngineCore::destroyContext(int contextId)
{
    CoreState& s = core();
    std::unique_ptr<RenderContextLink> context;
    ICallbackExecutor* executor = nullptr;
    {
        std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
        const int index = contextId & ~kContextBit;
        if (contextId <= 0 || (contextId & kContextBit) == 0 || index >= static_cast<int>(s.contexts.size())) {
            printMessage(LogError, nullptr, "Trying to destroy invalid context %d.", contextId);
            return;
        }
        ContextSlot& slot = s.contexts[static_cast<size_t>(index)];
        if (!slot.live) {
            printMessage(LogError, nullptr, "Trying to destroy invalid context %d. Already destroyed?", index);
            return;
        }
        context = std::move(slot.renderContext);
        executor = slot.executor;
        slot.live = false;
    }
    if (context) {
        tCurrentRenderContext = context.get();
        context->activate();
        if (executor)
            Convertion::releaseProjectionsOf(executor);
        if (FilterGraphRunner* graphs = context->filterGraphs())
            graphs->destroyAllGraphs();
        EngineHooks::runContextDestroyedHooks(contextId, *context);
        context->releaseDeviceResources();
        context.reset();
    }
    tCurrentRenderContext = nullptr;
    tCurrentContextId = -1;
}

ICallbackExecutor* EngineCore::getExecutorOfContext(int contextId)
{
    CoreState& s = core();
    std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
    const size_t index = static_cast<size_t>(contextId & ~kContextBit);
    return index < s.contexts.size() ? s.contexts[index].executor : nullptr;
}

RenderContextLink* EngineCore::getRenderContext(int contextId)
{
    if (!isValidContextId(contextId))
        return nullptr;
    CoreState& s = core();
    std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
    return s.contexts[static_cast<size_t>(contextId & ~kContextBit)].renderContext.get();
}

kTerra::InitializeConfig& EngineCore::globalConfig()
{
    return core().config;
}

bool EngineCore::continuousRendering()
{
    return core().continuousRendering;
}

size_t EngineCore::contextTableSize()
{
    CoreState& s = core();
    std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
    return s.contexts.size();
}

bool isValidContextId(int contextId)
{
    if (contextId <= 0 || (contextId & kContextBit) == 0)
        return false;
    CoreState& s = core();
    std::lock_guard<Threading::CriticalSection> guard(s.tableLock);
    const size_t index = static_cast<size_t>(contextId & ~kContextBit);
    return index < s.contexts.size() && s.contexts[index].live;
}

int getCurrentContextId()
{
    return tCurrentContextId;
}

RenderContextLink* currentRenderContext()
{
    return tCurrentRenderContext;
}

void makeContextCurrent(int contextId)
{
    if (contextId != tCurrentContextId) {
        tCurrentContextId = contextId;
        if (contextId < 1 || (contextId & kContextBit) == 0) {
            printMessage(LogError, nullptr, "Invalid context ID detected. This may crash.");
            tCurrentRenderContext = nullptr;
        } else {
            tCurrentRenderContext = EngineCore::getRenderContext(contextId);
        }
    }
    if (tCurrentRenderContext)
        tCurrentRenderContext->activate();
}

bool isApiThread()
{
    return tApiThread;
}

void setApiThread(bool apiThread)
{
    tApiThread = apiThread;
}

} // namespace Tarv
