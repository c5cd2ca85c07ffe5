// Arbitrary command texts through the engine entry, on a context with two
// composites and a filter-graph manager over stand-in render services, as a
// host would send them.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "Compositing/Instance.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "Tarv/ManagerGraphRunner.h"
#include "Tarv/RenderContextLink.h"
#include "Tarv/Callbacks.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineLog.h"
#include "Telemetry/Telemetry.h"
#include "Tarv/kTerra.h"

namespace {

class NullContext : public Tarv::RenderContextLink {
public:
    bool initialize(const Tarv::kTerra::ContextParameters&) override { return true; }
    void activate() override {}
    void beginFrame() override {}
    void endFrame() override {}
    int getWidth() const override { return 0; }
    int getHeight() const override { return 0; }
    void setSize(int, int) override {}
    void prepareFrame(int, int, int, int, const Render::RenderOptions&) override {}
    void finishPass(int, int, int, int) override {}
    void bindDefaultFrameBuffer() override {}
    void releaseDeviceResources() override {}
    int lastRenderedComposite() const override { return -1; }
    Tarv::FilterGraphRunner* filterGraphs() override { return &runner; }
    uint32_t deviceFlags() const override { return 0; }
    void setDeviceFlags(uint32_t) override {}
    void deviceEndFrame() override {}
    Tarv::FilterGraph::FilterGraphManager manager;
    Tarv::ManagerGraphRunner runner{&manager};
};

FilterGraphTesting::FakeRenderServices gRenderServices;

std::unique_ptr<Tarv::RenderContextLink> makeContext(const Tarv::ContextTextOptions&)
{
    return std::make_unique<NullContext>();
}

void quiet(int, const char*) {}


// One engine for the whole run (its start-up is far slower than a command);
// each input starts from the same two composites and no variables.
int engineContext()
{
    static const int context = [] {
        Tarv::setLogCallback(quiet);
        // The engine log goes to standard output; keep the fuzzer's output readable.
        std::freopen("/dev/null", "w", stdout);
        Telemetry::Settings loopback = Telemetry::settings();
        loopback.listenAddress = "127.0.0.1";
        loopback.announceAddress = "127.0.0.1";
        Telemetry::setSettings(loopback);
        Tarv::setRendererFactory(0, makeContext);
        Tarv::kTerra::initialize("{}");
        Tarv::kTerra::getInstance().setFilterGraphRenderInterface(&gRenderServices);
        // The engine is shut down like a host would before the process ends.
        std::atexit([] {
            Tarv::kTerra::destroyContext(engineContext());
            Tarv::kTerra::destroy();
        });
        return Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
    }();
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Telemetry opens sockets on the port the command names: not for a fuzzer.
    if (text.find("Telemetry") != std::string::npos)
        return 0;
    const int context = engineContext();
    std::string reply;
    Tarv::kTerra::clearVariables();
    Tarv::kTerra::execute(context, R"([{"command": "destroyFilterGraph", "filter-graph": -1},
                                        {"command": "destroyComposite", "composite": -1},
                                        {"command": "createComposite", "composite": 1},
                                        {"command": "createComposite", "composite": 2}])", reply);

    Tarv::kTerra::execute(context, text, reply);
    Tarv::kTerra::executeOnInstance(text, reply);
    Tarv::kTerra::render(context, -1);
    Tarv::kTerra::flushCallbacks();
    return 0;
}
