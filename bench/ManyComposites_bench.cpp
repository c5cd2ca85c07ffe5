// What a composite costs when many exist: N composites added one after the
// other to one context (each its own 8 x 6 window and clear colour), a frame
// of all of them after each addition (a host that keeps drawing while it adds
// views, as kterra-run scripts do), then their destruction, on Mesa's
// software rasteriser, for N = 500, 1,000 and 2,000.
//
// A frame of all composites draws every one of them, so the frames of such a
// round grow with the square of N whatever an addition costs. What must not
// grow with the number of composites is the addition itself: the commands
// that make the composite and the extra work of the frame that first draws
// it, measured as that frame's time less the time of the next frame of the
// same composites. A host that sets up all its views first and then draws
// sees the other round: N composites added, one frame of all, destruction.
// "Growth" runs 500 and 1,000 in turn and fails when 1,000 additions take
// more than 2.5 times as long as 500, or when the set-up round of 1,000 does;
// it states both ratios and, for comparison, the one of the rounds with a
// frame after every addition. Additions and set-up rounds are timed by the
// main thread's CPU clock: the engine's own work runs there, and other
// programs on a loaded machine do not add their share to it as they do to
// wall time (Mesa's rasteriser threads are not counted either way).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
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

// The process's resident memory in bytes (0 when unknown).
double manyCompositesResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
    return 0.0;
}

using ManyCompositesClock = std::chrono::steady_clock;

double manyCompositesSeconds(ManyCompositesClock::time_point from, ManyCompositesClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The CPU seconds the calling thread has used so far.
double manyCompositesThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one round measured.
struct ManyCompositesRound {
    bool ok = false;
    double total = 0;      // the whole round: additions, their frames, destruction
    double additions = 0;  // each addition's commands and first frame less a plain frame (main thread's CPU)
    double lastFrame = 0;  // a frame of all N composites
    double memory = 0;     // resident bytes the N composites added
};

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

    // The commands that add composite `id` in its own cell of the window.
    static std::string addition(int id)
    {
        const int cell = id - 1;
        return R"([{"command": "createComposite", "composite": )" + std::to_string(id) +
               R"(}, {"command": "setCompositeWindow", "composite": )" + std::to_string(id) +
               R"(, "x": )" + std::to_string(cell % 32 * 8) + R"(, "y": )" + std::to_string(cell / 32 % 32 * 6) +
               R"(, "width": 8, "height": 6}, {"command": "configure", "composite": )" + std::to_string(id) +
               R"(, "clear-r": )" + std::to_string((id % 4) / 4.0) + R"(, "clear-a": 1}])";
    }

    // A set-up round: all composites added, one frame of all, destruction;
    // the seconds it took, negative when a command failed.
    double setUpRound(int composites)
    {
        std::string reply;
        const double start = manyCompositesThreadSeconds();
        for (int id = 1; id <= composites; ++id)
            if (!Tarv::kTerra::execute(context, addition(id), reply))
                return -1;
        Tarv::kTerra::render(context, Tarv::ALL);
        glFinish();
        if (!Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply))
            return -1;
        return manyCompositesThreadSeconds() - start;
    }

    // One round: add composites one at a time with a frame of all after each
    // (and, to tell the addition from the drawing, a second frame of all),
    // then destroy them.
    ManyCompositesRound round(int composites)
    {
        ManyCompositesRound result;
        std::string reply;
        const double memoryBefore = manyCompositesResidentBytes();
        double plainFrames = 0;
        const auto start = ManyCompositesClock::now();
        for (int id = 1; id <= composites; ++id) {
            const auto t0 = ManyCompositesClock::now();
            const double c0 = manyCompositesThreadSeconds();
            if (!Tarv::kTerra::execute(context, addition(id), reply))
                return result;
            Tarv::kTerra::render(context, Tarv::ALL);
            const auto t1 = ManyCompositesClock::now();
            const double c1 = manyCompositesThreadSeconds();
            Tarv::kTerra::render(context, Tarv::ALL);
            const auto t2 = ManyCompositesClock::now();
            const double c2 = manyCompositesThreadSeconds();
            result.additions += (c1 - c0) - (c2 - c1);
            plainFrames += manyCompositesSeconds(t1, t2);
            if (id == composites)
                result.lastFrame = manyCompositesSeconds(t1, t2);
        }
        glFinish();
        result.memory = manyCompositesResidentBytes() - memoryBefore;
        result.ok = Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply);
        // The round as a host that draws once per addition sees it.
        result.total = manyCompositesSeconds(start, ManyCompositesClock::now()) - plainFrames;
        return result;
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
    e.round(20);  // warm: shaders compiled, pools grown
    ManyCompositesRound measured;
    for (auto _ : state) {
        measured = e.round(composites);
        if (!measured.ok) {
            state.SkipWithError("a command failed");
            return;
        }
        state.SetIterationTime(measured.total);
    }
    state.counters["round s"] = measured.total;
    state.counters["per addition ms"] = measured.additions * 1000.0 / composites;
    state.counters["frame of all ms"] = measured.lastFrame * 1000.0;
    state.counters["memory MB"] = measured.memory / (1024.0 * 1024.0);
}
BENCHMARK(BM_Composites)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Both sizes in one run, alternating; the ratio of the additions' times is
// the figure that counts.
void BM_CompositesGrowth(benchmark::State& state)
{
    ManyCompositesEngine& e = manyCompositesEngine();
    if (!e.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    e.round(20);
    double small = 0, large = 0, smallTotal = 0, largeTotal = 0, smallSetUp = 0, largeSetUp = 0;
    for (auto _ : state) {
        const double s500 = e.setUpRound(500);
        const double s1000 = e.setUpRound(1000);
        const ManyCompositesRound r500 = e.round(500);
        const ManyCompositesRound r1000 = e.round(1000);
        if (!r500.ok || !r1000.ok || s500 < 0 || s1000 < 0) {
            state.SkipWithError("a command failed");
            return;
        }
        small += r500.additions;
        large += r1000.additions;
        smallTotal += r500.total;
        largeTotal += r1000.total;
        smallSetUp += s500;
        largeSetUp += s1000;
    }
    const double ratio = large / small, setUpRatio = largeSetUp / smallSetUp;
    state.counters["additions 1000/500"] = ratio;
    state.counters["set-up 1000/500"] = setUpRatio;
    state.counters["set-up 500 s"] = smallSetUp;
    state.counters["set-up 1000 s"] = largeSetUp;
    state.counters["rounds 1000/500"] = largeTotal / smallTotal;
    if (ratio > 2.5)
        state.SkipWithError(("1,000 composites take " + std::to_string(ratio) + " times as long as 500").c_str());
    else if (setUpRatio > 2.5)
        state.SkipWithError(
            ("setting up 1,000 composites takes " + std::to_string(setUpRatio) + " times as long as 500").c_str());
}
BENCHMARK(BM_CompositesGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
