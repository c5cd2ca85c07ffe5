#include "Tarv/kTerra.h"

#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Foundation/Clock.h"
#include "Image/Bitmap.h"
#include "PerfLogger/PerfLogger.h"
#include "Telemetry/Telemetry.h"
#include "Render/RenderOptions.h"
#include "Resource/Source.h"
#include "Tarv/Callbacks.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/CommandRecorder.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineHooks.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/kTerraInternal.h"
#include "Threading/CriticalSection.h"
#include "Threading/Thread.h"

namespace Tarv {
namespace kTerra {

namespace {

struct EntryState {
    std::atomic<bool> initialized{false};
    std::atomic<uint32_t> apiThreadId{0};
    Threading::CriticalSection apiLock;
    bool replayMode = false;
    SimulationGraphBuilder simulationGraphBuilder = nullptr;
    // The scene's change count when the last frame of each (context,
    // composite) began.
    std::map<std::pair<int, int>, uint64_t> drawnFrames;
};

EntryState& entry()
{
    static EntryState* s = new EntryState;
    return *s;
}

void checkThread(const char* source)
{
    const uint32_t api = entry().apiThreadId.load();
    if (api != 0 && api != Threading::Platform::Thread::currentThreadId())
        printMessage(LogError, source,
                     "API is used from a different thread. This will lead to undefined behavior and will likely crash!");
}

void forgetDrawnFrames(int contextId)
{
    std::lock_guard<Threading::CriticalSection> guard(entry().apiLock);
    auto& frames = entry().drawnFrames;
    for (auto it = frames.begin(); it != frames.end();)
        it = it->first.first == contextId ? frames.erase(it) : std::next(it);
}

void refreshTimeStamp()
{
    if (!entry().replayMode)
        Foundation::Clock::startMilliseconds = Foundation::Clock::nowMilliseconds();
}

// Nothing thrown inside the engine leaves through the entry.
template <typename F, typename R>
R guarded(const char* source, R failure, F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        printMessage(LogError, source, "unexpected failure: %s", e.what());
    } catch (...) {
        printMessage(LogError, source, "unexpected failure");
    }
    return failure;
}

} // namespace

bool isInitialized()
{
    return entry().initialized.load();
}

void setSimulationGraphBuilder(SimulationGraphBuilder builder)
{
    entry().simulationGraphBuilder = builder;
}

bool initialize(const std::string& json, IProjectionFactory* projectionFactory)
{
    return guarded("Tarv::kTerra::initialize()", false, [&] {
        EntryState& s = entry();
        checkThread("Tarv::kTerra::initialize()");
        if (s.initialized) {
            printMessage(LogError, nullptr,
                         "Starting with kTerra 2020.11, only a single call to Tarv::kTerra::initialize() is allowed. "
                         "Use Tarv::kTerra::createContext() to create additional instances. \n");
            return false;
        }
        Foundation::Clock::initialize();
        PerfLogger::rearm();

        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value options;
        std::string errors;
        if (!reader->parse(json.data(), json.data() + json.size(), &options, &errors)) {
            printMessage(LogError, nullptr, "Failed to parse initialize json configuration \n %s", errors.c_str());
            return false;
        }

        s.apiThreadId = Threading::Platform::Thread::currentThreadId();
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        InitializeConfig config;
        const unsigned hardware = std::thread::hardware_concurrency();
        readInitializeConfig(options, hardware == 0 ? 1 : static_cast<int>(hardware), config);
        config.projectionFactory = projectionFactory;
        // Process-wide settings take effect as they are read.
        Tarv::Bitmap::setScaleMode(config.defaultBitmapScaleMode);
        PerfLogger::start(config.loggerHostname, static_cast<uint16_t>(config.loggerPort), config.loggerCallback,
                          config.loggerLevel);
        s.replayMode = config.replayMode;
        refreshTimeStamp();
        if (!config.replayFile.empty()) {
            auto recorder = std::make_unique<CommandRecorder>();
            // Without its file the engine runs on, unrecorded.
            if (recorder->open(config.replayFile, json, Foundation::Clock::nowMilliseconds()))
                CommandRecorder::setActive(std::move(recorder));
        }

        EngineCore::start(config);
        EngineCore::globalConfig() = config;
        s.initialized = true;
        return true;
    });
}

int createContext(const ContextParameters& params, ICallbackExecutor* executor)
{
    return guarded("Tarv::kTerra::createContext()", -1, [&] {
        if (!isInitialized()) {
            printMessage(LogError, nullptr, "Tarv::kTerra::createContext called before Tarv::kTerra::initialize().");
            return -1;
        }
        if (executor && !addCallbackExecutor(executor)) {
            printMessage(LogWarning, nullptr,
                         "Tarv::kTerra::createContext, trying to register an existing callbackExecutor.");
            return -1;
        }
        const int id = EngineCore::createContext(EngineCore::globalConfig(), params, executor);
        if (CommandRecorder* recorder = CommandRecorder::active())
            recorder->recordCreateContext(id);
        // An executor without a context would keep receiving events.
        if (id == -1 && executor)
            removeCallbackExecutor(executor);
        return id;
    });
}

void destroyContext(int contextId)
{
    guarded("Tarv::kTerra::destroyContext()", 0, [&] {
        if (!isInitialized()) {
            printMessage(LogError, nullptr, "Tarv::kTerra::destroyContext must be called before Tarv::kTerra::destroy().");
            return 0;
        }
        if (contextId < 0)
            return 0;
        if (isValidContextId(contextId)) {
            if (ICallbackExecutor* executor = EngineCore::getExecutorOfContext(contextId))
                if (!removeCallbackExecutor(executor))
                    printMessage(LogWarning, nullptr, "Tarv::kTerra::destroyContext, callback executor not found.");
            if (auto manager = Compositing::CompositeManager::instance()) {
                const std::vector<int32_t> ids = manager->compositesOfContext(contextId);
                makeContextCurrent(contextId);
                for (int32_t id : ids)
                    manager->destroyComposite(id);
            }
        }
        EngineCore::destroyContext(contextId);
        forgetDrawnFrames(contextId);
        if (CommandRecorder* recorder = CommandRecorder::active())
            recorder->recordDestroyContext(contextId);
        return 0;
    });
}

bool execute(int contextId, const std::string& command, std::string& reply)
{
    reply.clear();
    return guarded("Tarv::kTerra::execute()", false, [&] {
        EntryState& s = entry();
        checkThread("Tarv::kTerra::execute()");
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        refreshTimeStamp();
        if (!isInitialized()) {
            printMessage(LogWarning, nullptr, "execute: SDK is not initialized.");
            return false;
        }
        // Any command may change what shows (or ask for a read-back that
        // needs a frame drawn).
        noteSceneChange();
        if (isApiThread() && contextId >= 0) {
            if (!isValidContextId(contextId)) {
                printMessage(LogWarning, nullptr,
                             "Invalid context Id passed to kTerra::execute(). Make sure to create a valid context "
                             "using kTerra::createContext() before calling kTerra::execute().");
                printMessage(LogWarning, nullptr,
                             "Note: as of 2020.11 API behaviour for this function has changed. Please make sure you "
                             "are not passing a composite Id as the first parameter.");
                return false;
            }
            makeContextCurrent(contextId);
        }
        if (CommandRecorder* recorder = CommandRecorder::active())
            if (recorder->isOpen())
                recorder->recordExecute(contextId, expandVariables(command));
        try {
            return executeCommandText(contextId, command, reply);
        } catch (const std::exception& e) {
            // A command failed halfway: the host gets a reply it can read.
            Json::Value error(Json::objectValue);
            error["error"] = std::string("The command failed: ") + e.what();
            printMessage(LogError, "Tarv::kTerra::execute()", "The command failed: %s", e.what());
            reply = error.toStyledString();
            return false;
        }
    });
}

bool handleInput(int compositeId, const LayerInputEvent& event)
{
    return guarded("Tarv::kTerra::handleInput()", false, [&] {
        EntryState& s = entry();
        checkThread("Tarv::kTerra::handleInput()");
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        refreshTimeStamp();
        if (!isInitialized())
            return false;
        noteSceneChange();
        const std::shared_ptr<Compositing::CompositeManager> manager = Compositing::CompositeManager::instance();
        Compositing::Composite* composite = manager ? manager->getComposite(compositeId) : nullptr;
        return composite != nullptr && composite->dispatchInput(event, -1);
    });
}

bool executeOnInstance(const std::string& command, std::string& reply)
{
    return execute(-1, command, reply);
}

namespace {

bool renderComposites(RenderContextLink& context, int contextId, int graphId, bool explicitCall)
{
    FilterGraphRunner* graphs = context.filterGraphs();
    if (graphs->filterStackSimulation) {
        std::set<int> ids;
        graphs->getGraphIds(ids);
        if (!ids.count(graphId) && entry().simulationGraphBuilder) {
            std::vector<int32_t> composites;
            if (auto manager = Compositing::CompositeManager::instance())
                composites = manager->compositesOfContext(contextId);
            if (graphId != -1 || !composites.empty()) {
                const std::string text = entry().simulationGraphBuilder(graphId, composites);
                std::string ignored;
                if (!text.empty())
                    executeCommandText(contextId, text, ignored);
            }
        }
    }

    int width = context.getWidth();
    int height = context.getHeight();
    if (width == 0 || height == 0) {
        width = 1024;
        height = 768;
    }
    context.setSize(width, height);
    const double seconds = static_cast<double>(Foundation::Clock::nowMilliseconds()) / 1000.0;
    const Render::RenderOptions defaults;
    context.prepareFrame(0, 0, width, height, defaults);

    bool anotherFrame = false;
    if (explicitCall)
        graphs->renderGraphOnce(graphId);
    else
        anotherFrame = graphs->renderGraph(graphId, seconds);

    context.finishPass(0, 0, width, height);
    const int last = context.lastRenderedComposite();
    if (auto manager = Compositing::CompositeManager::instance()) {
        const auto owner = manager->compositeContexts.find(last);
        if (owner != manager->compositeContexts.end() && owner->second == contextId)
            if (Compositing::Composite* composite = manager->getComposite(last))
                composite->performPendingRequests();
        // The other composites of the context answer their picks as well.
        for (int32_t id : manager->compositesOfContext(contextId))
            if (id != last)
                if (Compositing::Composite* composite = manager->getComposite(id))
                    composite->performPickReports();
    }
    context.bindDefaultFrameBuffer();
    flushCallbacks();

    if (anotherFrame)
        requestRendering(-1);
    if (!explicitCall && EngineCore::continuousRendering())
        markCompositeDirty(-1, "continuousRendering");
    return true;
}

void callOnFrame()
{
    forEachExecutor([](ICallbackExecutor* executor) {
        executor->onFrame();
        return true;
    });
}

bool renderFrame(RenderContextLink& context, int contextId, int compositeId)
{
    if (CommandRecorder* recorder = CommandRecorder::active())
        recorder->recordRender(contextId, compositeId);
    // The loads the frame waits for arrive first, so it shows them whole.
    EngineHooks::runFramePrepareHooks(contextId, compositeId);
    // Taken before drawing: what changes while the frame draws makes the next
    // one draw again.
    const uint64_t generation = sceneGeneration();
    Resource::noteFrameTookState();
    context.beginFrame();
    callOnFrame();

    bool ok = true;
    FilterGraphRunner* graphs = context.filterGraphs();
    if (graphs->filterStackSimulation) {
        ok = renderComposites(context, contextId, compositeId, false);
    } else if (graphs->hasGraphs()) {
        std::set<int32_t> graphIds;
        if (auto manager = Compositing::CompositeManager::instance())
            manager->getGraphsForComposite(contextId, compositeId, graphIds);
        if (!graphIds.empty()) {
            for (int32_t graphId : graphIds)
                if (!renderComposites(context, contextId, graphId, false))
                    ok = false;
        } else if (compositeId == -1) {
            ok = renderComposites(context, contextId, -1, false);
        } else {
            printMessage(LogWarning, nullptr, "Cannot find FilterGraph targetting requested Composite id: %d",
                         compositeId);
            ok = false;
        }
    }

    context.endFrame();
    context.deviceEndFrame();
    if (EngineCore::continuousRendering())
        markCompositeDirty(-1, "continuousRendering");
    if (ok)
        entry().drawnFrames[{contextId, compositeId}] = generation;
    else
        entry().drawnFrames.erase({contextId, compositeId});
    return ok;
}

} // namespace

bool renderWithCallbacks(int contextId, int compositeId)
{
    return guarded("Tarv::kTerra::renderWithCallbacks()", false, [&] {
        EntryState& s = entry();
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        if (!isInitialized()) {
            printMessage(LogWarning, nullptr, "render: SDK is not initialized.");
            return false;
        }
        if (!isValidContextId(contextId)) {
            printMessage(LogWarning, nullptr,
                         "Invalid context Id passed to kTerra::render(). Make sure to create a valid context using "
                         "kTerra::createContext() before calling kTerra::render().");
            return false;
        }
        makeContextCurrent(contextId);
        RenderContextLink* context = currentRenderContext();
        if (!context || !context->filterGraphs())
            return false;
        FilterGraphRunner* graphs = context->filterGraphs();
        if (!graphs->filterStackSimulation && !graphs->hasGraphs())
            return renderFrame(*context, contextId, compositeId);

        context->beginFrame();
        callOnFrame();
        context->setDeviceFlags(context->deviceFlags() | DeviceOnDemandRender);
        struct OnDemandFlag {
            ~OnDemandFlag() { context.setDeviceFlags(context.deviceFlags() & ~static_cast<uint32_t>(DeviceOnDemandRender)); }
            RenderContextLink& context;
        } onDemand{*context};
        if (CommandRecorder* recorder = CommandRecorder::active())
            recorder->recordRender(contextId, compositeId);
        const bool ok = renderComposites(*context, contextId, compositeId, true);
        context->endFrame();
        return ok;
    });
}

bool render(int contextId, int compositeId)
{
    return guarded("Tarv::kTerra::render()", false, [&] {
        EntryState& s = entry();
        checkThread("Tarv::kTerra::render()");
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        refreshTimeStamp();
        Telemetry::beginFrame();
        struct FrameEnd {
            ~FrameEnd() { Telemetry::endFrame(); }
        } frameEnd;
        if (!isInitialized()) {
            printMessage(LogWarning, nullptr, "render: SDK is not initialized.");
            return false;
        }
        if (!isValidContextId(contextId)) {
            printMessage(LogWarning, nullptr,
                         "Invalid context Id passed to kTerra::render(). Make sure to create a valid context using "
                         "kTerra::createContext() before calling kTerra::render().");
            return false;
        }
        makeContextCurrent(contextId);
        RenderContextLink* context = currentRenderContext();
        if (!context || !context->filterGraphs())
            return false;

        if (context->rendering) {
            if (compositeId == -1) {
                context->pendingRenders.assign(1, -1);
            } else if (context->pendingRenders.empty() || context->pendingRenders.back() != compositeId) {
                context->pendingRenders.push_back(compositeId);
            }
            printMessage(LogWarning, nullptr, "Avoid calling kTerra::render when kTerra::render is rendering.");
            return false;
        }

        struct RenderingFlag {
            explicit RenderingFlag(RenderContextLink& c) : context(c) { context.rendering = true; }
            ~RenderingFlag() { context.rendering = false; }
            RenderContextLink& context;
        } flag(*context);

        const int64_t started = Foundation::Clock::nowMicroseconds();
        bool ok = renderFrame(*context, contextId, compositeId);
        int previous = compositeId;
        // Bounded: a callback that keeps asking for frames cannot hold the host here.
        for (int frames = 0; !context->pendingRenders.empty() && frames < 64; ++frames) {
            const int next = context->pendingRenders.front();
            context->pendingRenders.erase(context->pendingRenders.begin());
            if (next == previous)
                continue;
            if (!renderFrame(*context, contextId, next))
                ok = false;
            previous = next;
        }
        PerfLogger::record(16, static_cast<uint32_t>(Foundation::Clock::nowMicroseconds() - started),
                           static_cast<uint32_t>(compositeId));
        return ok;
    });
}

bool keepLastFrame(int contextId, int compositeId)
{
    return guarded("Tarv::kTerra::keepLastFrame()", false, [&] {
        EntryState& s = entry();
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        if (!isInitialized() || !isValidContextId(contextId))
            return false;
        // The view's size and everything else the host changes reach the
        // engine as commands, which count as changes.
        const auto it = s.drawnFrames.find({contextId, compositeId});
        RenderContextLink* context = EngineCore::getRenderContext(contextId);
        if (it == s.drawnFrames.end() || it->second != sceneGeneration() || callbacksPending() || !context ||
            context->rendering)
            return false;
        // The kept frame counts as drawn: the next change asks for a frame
        // again (a composite already marked is not asked for twice).
        if (compositeId != -1) {
            clearCompositeDirty(compositeId);
        } else if (auto manager = Compositing::CompositeManager::instance()) {
            for (int32_t id : manager->compositesOfContext(contextId))
                clearCompositeDirty(id);
        }
        return true;
    });
}

void requestRendering(int compositeId)
{
    guarded("Tarv::kTerra::requestRendering()", 0, [&] {
        // The host (or a layer still animating) wants a new picture.
        noteSceneChange();
        kTerra::requestRenderingInternal(compositeId);
        return 0;
    });
}

void addDataSource(IDataSource* source)
{
    EngineCore::addDataSource(source);
}

bool destroy()
{
    return guarded("Tarv::kTerra::destroy()", false, [&] {
        EntryState& s = entry();
        checkThread("Tarv::kTerra::destroy()");
        std::lock_guard<Threading::CriticalSection> guard(s.apiLock);
        refreshTimeStamp();
        if (!isInitialized())
            return false;
        if (callbackExecutorCount() != 0)
            printMessage(LogWarning, nullptr,
                         "!!! Tarv::kTerra::destroy() called before unregistering all callback executors");
        size_t composites = 0;
        if (auto manager = Compositing::CompositeManager::instance())
            composites = manager->composites.size();
        s.initialized = false;
        Telemetry::stop();
        EngineCore::shutdown();
        clearCallbackExecutors();
        if (composites != 0)
            printMessage(LogWarning, nullptr, "!!! Tarv::kTerra::destroy() called before destroying all composites");
        PerfLogger::stop();
        CommandRecorder::setActive(nullptr);
        clearVariables();
        s.apiThreadId = 0;
        return true;
    });
}

} // namespace kTerra
} // namespace Tarv
