// The command pipeline of the engine entry against the plainest baseline that
// does the same JSON work: parsing the command text and writing a reply.
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Tarv/EngineLog.h"
#include "Tarv/RenderContextLink.h"
#include "Tarv/kTerra.h"

namespace {

class NullGraphs : public Tarv::FilterGraphRunner {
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
    NullGraphs graphs;
};

std::unique_ptr<Tarv::RenderContextLink> makeContext(const Tarv::ContextTextOptions&)
{
    return std::make_unique<NullContext>();
}

void quiet(int, const char*) {}

// An engine with one context holding `composites` composites.
struct Engine {
    explicit Engine(int composites)
    {
        Tarv::setLogCallback(quiet);
        Tarv::setRendererFactory(0, makeContext);
        Tarv::kTerra::initialize("{}");
        context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
        std::string reply;
        for (int i = 0; i < composites; ++i)
            Tarv::kTerra::execute(context, R"({"command": "createComposite", "composite": )" + std::to_string(i) + "}",
                                  reply);
    }
    ~Engine()
    {
        Tarv::kTerra::destroyContext(context);
        Tarv::kTerra::destroy();
        Tarv::setLogCallback(nullptr);
    }
    int context = -1;
};

const std::string kCommand = R"({"command": "getDirtyCount", "note": "a parameter the handler does not read"})";

void BM_ParseAndWrite(benchmark::State& state)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::StreamWriterBuilder writer;
    for (auto _ : state) {
        Json::Value value;
        std::string errors;
        reader->parse(kCommand.data(), kCommand.data() + kCommand.size(), &value, &errors);
        Json::Value reply(Json::objectValue);
        reply["dirty-count"] = 0;
        benchmark::DoNotOptimize(Json::writeString(writer, reply));
    }
}
BENCHMARK(BM_ParseAndWrite);

void BM_ExecuteInstanceCommand(benchmark::State& state)
{
    Engine engine(1);
    std::string reply;
    for (auto _ : state)
        benchmark::DoNotOptimize(Tarv::kTerra::execute(engine.context, kCommand, reply));
}
BENCHMARK(BM_ExecuteInstanceCommand);

// Routing a composite command to every composite of the context (the command
// itself is unknown to the composites, so only routing is measured).
void BM_RouteToAllComposites(benchmark::State& state)
{
    Engine engine(static_cast<int>(state.range(0)));
    std::string reply;
    const std::string command = R"({"command": "noSuchCommand", "composite": -1})";
    for (auto _ : state)
        benchmark::DoNotOptimize(Tarv::kTerra::execute(engine.context, command, reply));
}
BENCHMARK(BM_RouteToAllComposites)->Arg(1)->Arg(16)->Arg(256);

} // namespace
