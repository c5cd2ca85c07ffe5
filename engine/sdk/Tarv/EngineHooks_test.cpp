#include "Tarv/EngineHooks.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineCore.h"
#include "Compositing/LayerManager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/InitializeConfig.h"
#include "Tarv/SdkTestSupport.h"
#include "Tarv/kTerra.h"

namespace {

using namespace Tarv;

// Registers a recording hook of every kind; removes them again.
class HookRecorder {
public:
    HookRecorder(const std::string& name, std::vector<std::string>& trace) : name(name), trace(trace)
    {
        handles.push_back(EngineHooks::addStartHook([this](const kTerra::InitializeConfig& config) {
            record("start " + (config.preloadFonts.empty() ? std::string("-") : config.preloadFonts[0]));
        }));
        handles.push_back(EngineHooks::addShutdownHook([this] { record("shutdown"); }));
        handles.push_back(EngineHooks::addContextCreatedHook([this](int id, RenderContextLink& link) {
            record("created " + std::to_string(id) + (currentRenderContext() == &link ? " current" : ""));
        }));
        handles.push_back(EngineHooks::addContextDestroyedHook([this](int id, RenderContextLink& link) {
            record("destroyed " + std::to_string(id) + (currentRenderContext() == &link ? " current" : ""));
        }));
        handles.push_back(EngineHooks::addCompositeUpdateHook([this](const EngineHooks::CompositeFrame& frame) {
            record("update " + std::to_string(frame.compositeId) +
                   (frame.composite.getId() == frame.compositeId ? "" : " wrong composite"));
            return animate;
        }));
        handles.push_back(EngineHooks::addCompositeReleasedHook([this](Compositing::Composite& composite) {
            record("released " + std::to_string(composite.getId()) + " with " +
                   std::to_string(composite.layers.size()) + " layers");
        }));
        handles.push_back(EngineHooks::addLayerAddedHook([this](Compositing::Composite& c, IBaseLayer* layer) {
            record("layer added " + std::to_string(layer->mId) + (c.findLayer(layer->mId) ? " in" : " not in"));
        }));
        handles.push_back(EngineHooks::addLayerRemovingHook([this](Compositing::Composite& c, IBaseLayer* layer) {
            record("layer removing " + std::to_string(layer->mId) + (released.count(layer) ? " released" : ""));
        }));
    }
    ~HookRecorder()
    {
        for (int handle : handles)
            EngineHooks::removeHook(handle);
    }
    void record(const std::string& event) { trace.push_back(name + ": " + event); }

    std::string name;
    std::vector<std::string>& trace;
    std::vector<int> handles;
    bool animate = false;
    static std::set<IBaseLayer*> released;
};

std::set<IBaseLayer*> HookRecorder::released;

class PlainLayer : public IBaseLayer {
public:
    explicit PlainLayer(int32_t id) : IBaseLayer(id) {}
    bool initialize() override { return true; }
    void release() override { HookRecorder::released.insert(this); }
    ~PlainLayer() override { HookRecorder::released.erase(this); }
};

class EngineHooksTest : public ::testing::Test {
protected:
    void SetUp() override { SdkTesting::installFakeRenderer(); }
    void TearDown() override
    {
        if (kTerra::isInitialized())
            kTerra::destroy();
        kTerra::flushCallbacks();
        resetDirtyList();
        SdkTesting::removeFakeRenderer();
    }
    static int newContext()
    {
        kTerra::ContextParameters params;
        return kTerra::createContext(params, nullptr);
    }
    static std::string execute(int context, const std::string& command)
    {
        std::string reply;
        kTerra::execute(context, command, reply);
        reply = SdkTesting::canonical(reply);
        return reply;
    }

    std::vector<std::string> trace;
};

// Both families see the engine's life in order: starts in registration order,
// context and composite events as they happen, a context the host left alive
// goes before the families shut down, shutdowns in reverse.
TEST_F(EngineHooksTest, FamiliesFollowTheEngineLifecycle)
{
    HookRecorder a("a", trace), b("b", trace);
    ASSERT_TRUE(kTerra::initialize(R"({"preloadFonts": ["fonts/x.ttf"]})"));
    const int first = newContext();
    const int second = newContext();
    Compositing::LayerManager::instance().registerLayerType("Plain", [](int32_t id) -> IBaseLayer* {
        return new PlainLayer(id);
    });
    ASSERT_EQ(execute(first, R"({"command": "createComposite", "composite": 3})"), R"({"created-composite":3})");
    execute(first, R"([{"command": "createLayer", "composite": 3, "type": "Plain", "layer": 7},
                       {"command": "createLayer", "composite": 3, "type": "Plain", "layer": 8},
                       {"command": "destroyLayer", "composite": 3, "layer": 7}])");
    Compositing::CompositeManager::instance()->getComposite(3)->updateAndRender();
    execute(first, R"({"command": "destroyComposite", "composite": 3})");
    kTerra::destroyContext(first);
    kTerra::destroy();

    const std::string f = std::to_string(first), s = std::to_string(second);
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "a: start fonts/x.ttf", "b: start fonts/x.ttf",
                         "a: created " + f + " current", "b: created " + f + " current",
                         "a: created " + s + " current", "b: created " + s + " current",
                         "a: layer added 7 in", "b: layer added 7 in",
                         "a: layer added 8 in", "b: layer added 8 in",
                         "b: layer removing 7", "a: layer removing 7",
                         "a: update 3", "b: update 3",
                         "b: layer removing 8", "a: layer removing 8",
                         "b: released 3 with 0 layers", "a: released 3 with 0 layers",
                         "b: destroyed " + f + " current", "a: destroyed " + f + " current",
                         "b: destroyed " + s + " current", "a: destroyed " + s + " current",
                         "b: shutdown", "a: shutdown"}));
}

TEST_F(EngineHooksTest, AnUpdateHookThatChangedSomethingAsksForAnotherFrame)
{
    HookRecorder a("a", trace);
    ASSERT_TRUE(kTerra::initialize("{}"));
    const int context = newContext();
    execute(context, R"({"command": "createComposite", "composite": 1})");
    Compositing::Composite* c = Compositing::CompositeManager::instance()->getComposite(1);
    resetDirtyList();
    c->updateAndRender();
    EXPECT_EQ(getDirtyCount(), 0);
    a.animate = true;
    c->updateAndRender();
    EXPECT_EQ(getDirtyCount(), 1);
    EXPECT_TRUE(c->dirty);
}

// A failing family is named in the log and the others still run; a removed
// hook runs no more.
TEST_F(EngineHooksTest, AThrowingHookIsLoggedAndRemovedHooksStayQuiet)
{
    SdkTesting::LogRecorder log;
    const int throwing = EngineHooks::addStartHook(
        [](const kTerra::InitializeConfig&) { throw std::runtime_error("no fonts"); });
    HookRecorder a("a", trace);
    const int removed = EngineHooks::addShutdownHook([this] { trace.push_back("removed ran"); });
    EngineHooks::removeHook(removed);
    EngineHooks::removeHook(12345678);
    EXPECT_EQ(EngineHooks::addShutdownHook(nullptr), 0);

    ASSERT_TRUE(kTerra::initialize("{}"));
    kTerra::destroy();
    EngineHooks::removeHook(throwing);
    EXPECT_TRUE(log.contains(LogError, "Engine start hook failed: no fonts"));
    EXPECT_EQ(trace, (std::vector<std::string>{"a: start -", "a: shutdown"}));
}

} // namespace
