// What a composite costs when many exist: N composites added one after the
// other to one context (each its own 8 x 6 window and clear colour), a frame
// of all of them after each addition (a host that keeps drawing while it adds
// views, as kterra-run scripts do), then their destruction, on Mesa's
// software rasteriser, for N = 500 and 1,000. A composite's cost must not
// depend on how many others exist: "Growth" runs both sizes in turn and fails
// when 1,000 composites take more than 2.5 times as long as 500. The frames
// themselves draw every composite made so far; with 8 x 6 windows that is a
// small part of the total, the rest is what each addition costs.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tarv/EngineLog.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

void manyCompositesLog(int, const char* text)
{
    static const bool show = std::getenv("ORQ_BENCH_LOG") != nullptr;
    if (show)
        std::fprintf(stderr, "%s\n", text);
}

struct ManyCompositesEngine {
    OrqTesting::GLTestContext gl{256, 192};
    bool ready = false;
    int context = -1;

    ManyCompositesEngine()
    {
        Tarv::setLogCallback(manyCompositesLog);
        ready = gl.isValid() && gl.makeCurrent() && Tarv::kTerra::initialize("{}");
        if (ready)
            context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
        ready = ready && context != -1;
    }
    ~ManyCompositesEngine()
    {
        if (context != -1)
            Tarv::kTerra::destroyContext(context);
        if (ready)
            Tarv::kTerra::destroy();
        Tarv::setLogCallback(nullptr);
    }

    // One round: add composites one at a time with a frame of all after each,
    // then destroy them; false when a command failed.
    bool round(int composites)
    {
        std::string reply;
        for (int id = 1; id <= composites; ++id) {
            const int cell = id - 1;
            const std::string text =
                R"([{"command": "createComposite", "composite": )" + std::to_string(id) +
                R"(}, {"command": "setCompositeWindow", "composite": )" + std::to_string(id) +
                R"(, "x": )" + std::to_string(cell % 32 * 8) + R"(, "y": )" + std::to_string(cell / 32 % 32 * 6) +
                R"(, "width": 8, "height": 6}, {"command": "configure", "composite": )" + std::to_string(id) +
                R"(, "clear-r": )" + std::to_string((id % 4) / 4.0) + R"(, "clear-a": 1}])";
            if (!Tarv::kTerra::execute(context, text, reply))
                return false;
            Tarv::kTerra::render(context, Tarv::ALL);
        }
        glFinish();
        return Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply);
    }
};

ManyCompositesEngine& manyCompositesEngine()
{
    static ManyCompositesEngine engine;
    return engine;
}

void BM_Composites(benchmark::State& state)
{
    ManyCompositesEngine& e = manyCompositesEngine();
    if (!e.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int composites = static_cast<int>(state.range(0));
    e.round(composites);  // warm: shaders compiled, pools grown
    for (auto _ : state)
        if (!e.round(composites)) {
            state.SkipWithError("a command failed");
            return;
        }
    state.counters["per composite"] =
        benchmark::Counter(static_cast<double>(composites) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Composites)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both sizes in one run, alternating, each measured by wall time; the ratio
// of the two is the figure that counts.
void BM_CompositesGrowth(benchmark::State& state)
{
    ManyCompositesEngine& e = manyCompositesEngine();
    if (!e.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    e.round(500);
    double small = 0, large = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok500 = e.round(500);
        const auto t1 = std::chrono::steady_clock::now();
        const bool ok1000 = e.round(1000);
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok500 || !ok1000) {
            state.SkipWithError("a command failed");
            return;
        }
        small += std::chrono::duration<double>(t1 - t0).count();
        large += std::chrono::duration<double>(t2 - t1).count();
    }
    const double ratio = large / small;
    state.counters["1000/500"] = ratio;
    if (ratio > 2.5)
        state.SkipWithError(("1,000 composites take " + std::to_string(ratio) + " times as long as 500").c_str());
}
BENCHMARK(BM_CompositesGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
