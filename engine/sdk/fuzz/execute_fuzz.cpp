// Arbitrary command texts through the engine entry, on a context with two
// composites, as a host would send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Tarv/RenderContextLink.h"
#include "Tarv/EngineLog.h"
#include "Tarv/kTerra.h"

namespace {

class NullFilterGraphs : public Tarv::FilterGraphRunner {
public:
    bool hasGraphs() const override { return false; }
    void getGraphIds(std::set<int>&) const override {}
    bool renderGraph(int, double) override { return false; }
    void renderGraphOnce(int) override {}
    void destroyAllGraphs() override {}
};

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
    Tarv::FilterGraphRunner* filterGraphs() override { return &graphs; }
    uint32_t deviceFlags() const override { return 0; }
    void setDeviceFlags(uint32_t) override {}
    void deviceEndFrame() override {}
    NullFilterGraphs graphs;
};

std::unique_ptr<Tarv::RenderContextLink> makeContext(const Tarv::ContextTextOptions&)
{
    return std::make_unique<NullContext>();
}

void quiet(int, const char*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The engine log goes to standard output; keep the fuzzer's output readable.
    static const bool once = [] {
        Tarv::setLogCallback(quiet);
        std::freopen("/dev/null", "w", stdout);
        return true;
    }();
    (void)once;

    Tarv::setRendererFactory(0, makeContext);
    if (!Tarv::kTerra::initialize("{}"))
        return 0;
    Tarv::kTerra::ContextParameters params;
    const int context = Tarv::kTerra::createContext(params, nullptr);
    std::string reply;
    Tarv::kTerra::execute(context, R"([{"command": "createComposite", "composite": 1},
                                        {"command": "createComposite", "composite": 2}])", reply);

    const std::string text(reinterpret_cast<const char*>(data), size);
    Tarv::kTerra::execute(context, text, reply);
    Tarv::kTerra::executeOnInstance(text, reply);
    Tarv::kTerra::render(context, -1);

    Tarv::kTerra::destroyContext(context);
    Tarv::kTerra::destroy();
    return 0;
}
