#pragma once

// Stand-ins for the render context and its filter-graph manager, a log
// recorder and an engine fixture for the tests of this folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Tarv/ICallbackExecutor.h"
#include "Tarv/RenderContextLink.h"
#include "Tarv/kTerra.h"

namespace SdkTesting {

// Every engine log line (level, text) while one is alive.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    std::vector<std::pair<int, std::string>> lines() const;
    bool contains(int level, const std::string& text) const;
    void clear();
};

class FakeFilterGraphs : public Tarv::FilterGraphRunner {
public:
    bool hasGraphs() const override { return !graphs.empty(); }
    void getGraphIds(std::set<int>& ids) const override { ids = graphs; }
    bool renderGraph(int graphId, double) override;
    void renderGraphOnce(int graphId) override;
    void destroyAllGraphs() override { graphs.clear(); ++destroyAllCount; }

    std::set<int> graphs;
    std::vector<int> rendered;  // graph ids, in order
    int destroyAllCount = 0;
    bool wantAnotherFrame = false;
    // Runs inside renderGraph, as a graph's nodes would (queue events, call the entry …).
    std::function<void(int graphId)> onRender;
};

class FakeRenderContext : public Tarv::RenderContextLink {
public:
    bool initialize(const Tarv::kTerra::ContextParameters&) override { return initializeResult; }
    void activate() override { ++activations; }
    void beginFrame() override { calls.push_back("beginFrame"); }
    void endFrame() override { calls.push_back("endFrame"); }
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    void setSize(int w, int h) override { sizes.emplace_back(w, h); }
    void prepareFrame(int, int, int, int, const Render::RenderOptions&) override { calls.push_back("prepareFrame"); }
    void finishPass(int, int, int, int) override { calls.push_back("finishPass"); }
    void bindDefaultFrameBuffer() override { calls.push_back("bindDefaultFrameBuffer"); }
    void releaseDeviceResources() override { ++(*releases); }
    int lastRenderedComposite() const override { return lastComposite; }
    Tarv::FilterGraphRunner* filterGraphs() override { return runner ? runner : &graphsRunner; }
    uint32_t deviceFlags() const override { return flags; }
    void setDeviceFlags(uint32_t f) override { flags = f; }
    void deviceEndFrame() override { calls.push_back("deviceEndFrame"); }
    std::string deviceDescription() const override { return "Fake device 1.0"; }

    bool initializeResult = true;
    int width = 0;
    int height = 0;
    int lastComposite = -1;
    uint32_t flags = 0;
    int activations = 0;
    std::shared_ptr<int> releases = std::make_shared<int>(0);
    std::vector<std::string> calls;
    std::vector<std::pair<int, int>> sizes;
    FakeFilterGraphs graphsRunner;
    // When set, answered by filterGraphs() in place of graphsRunner (not owned).
    Tarv::FilterGraphRunner* runner = nullptr;
};

// The render contexts the fake factory made, newest last (not owned).
std::vector<FakeRenderContext*>& madeContexts();
// Installs the fake back end for renderer type 0; a fresh factory state.
void installFakeRenderer(bool initializeSucceeds = true);
void removeFakeRenderer();

// An executor that records what it receives.
class RecordingExecutor : public Tarv::ICallbackExecutor {
public:
    void callback(int compositeId, const std::string& json) override;
    bool dataCallback(int compositeId, const std::string& json, const std::vector<uint8_t>& data) override;
    void onFrame() override { ++frames; }
    void requestRendering(int compositeId) override { renderRequests.push_back(compositeId); }

    std::vector<std::pair<int, std::string>> events;
    std::vector<std::pair<int, std::string>> dataEvents;
    std::vector<int> renderRequests;
    int frames = 0;
    bool takeData = false;
    std::function<void(int, const std::string&)> onCallback;
};

// An initialised engine with the fake back end; everything is torn down after each test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int makeContext(Tarv::ICallbackExecutor* executor = nullptr);
    // execute with the parsed reply.
    bool run(int contextId, const std::string& command, std::string& reply);
    std::string reply(int contextId, const std::string& command);

    LogRecorder log;
    std::vector<int> contexts;
};

// Parses and writes JSON again, so tests compare texts without caring for layout.
std::string canonical(const std::string& json);

} // namespace SdkTesting
