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
// "Growth" fails when 1,000 additions take more than 2.5 times as long as 500,
// or when the set-up round of 1,000 does; it states both ratios and, for
// comparison, the one of the rounds with a frame after every addition. On a
// loaded machine the speed of the main thread drifts by a quarter and more
// within a minute, and rounds of 500 and 1,000 measured one after the other
// took that drift into their ratio: the rounds with frames are measured side by
// side, in two contexts, an addition to the smaller after every second one to
// the larger and each measured frame of one after a frame of the other; the
// set-up rounds, a second or two each, in three pairs taking turns to go first,
// of which the median ratio counts. Additions and set-up rounds are timed by
// the main thread's CPU clock: the engine's own work runs there, and other
// programs on a loaded machine do not add their share to it as they do to wall
// time (Mesa's rasteriser threads are not counted either way).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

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

// Two rounds measured side by side: `large` composites in the first context,
// half as many in the second (ids from `large` + 1 on).
struct ManyCompositesPair {
    ManyCompositesRound small, large;
    bool ok = false;
};

struct ManyCompositesEngine {
    OrqTesting::GLTestContext gl{256, 192};
    bool ready = false;
    int context = -1;
    int second = -1;  // the smaller of two sizes measured side by side

    ManyCompositesEngine()
    {
        Tarv::setLogCallback(manyCompositesLog);
        ready = gl.isValid() && gl.makeCurrent() && Tarv::kTerra::initialize("{}");
        if (ready) {
            context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
            second = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
        }
        ready = ready && context != -1 && second != -1;
    }
    ~ManyCompositesEngine()
    {
        for (int c : {second, context})
            if (c != -1)
                Tarv::kTerra::destroyContext(c);
        if (ready)
            Tarv::kTerra::destroy();
        Tarv::setLogCallback(nullptr);
    }

    // The commands that add composite `id` in cell `cell` of the window
    // (its own cell when not given).
    static std::string addition(int id, int cell = -1)
    {
        if (cell < 0)
            cell = id - 1;
        return R"([{"command": "createComposite", "composite": )" + std::to_string(id) +
               R"(}, {"command": "setCompositeWindow", "composite": )" + std::to_string(id) +
               R"(, "x": )" + std::to_string(cell % 32 * 8) + R"(, "y": )" + std::to_string(cell / 32 % 32 * 6) +
               R"(, "width": 8, "height": 6}, {"command": "configure", "composite": )" + std::to_string(id) +
               R"(, "clear-r": )" + std::to_string((id % 4) / 4.0) + R"(, "clear-a": 1}])";
    }

    // An addition's commands and the first frame of all after them.
    struct Addition {
        double cpu = 0;   // main thread's CPU seconds, commands and first frame
        double wall = 0;  // the same in wall time
    };
    static bool addWithFrame(int into, int id, int cell, Addition& a)
    {
        std::string reply;
        const auto t0 = ManyCompositesClock::now();
        const double c0 = manyCompositesThreadSeconds();
        if (!Tarv::kTerra::execute(into, addition(id, cell), reply))
            return false;
        Tarv::kTerra::render(into, Tarv::ALL);
        a.cpu = manyCompositesThreadSeconds() - c0;
        a.wall = manyCompositesSeconds(t0, ManyCompositesClock::now());
        return true;
    }

    // The second frame of all after addition `a`, to tell the addition from
    // the drawing: the addition counts as its commands and first frame less
    // this frame. `plainFrames` gathers these frames' wall time, the round's
    // total the wall time of the additions with their first frames.
    static void plainFrame(int into, const Addition& a, ManyCompositesRound& result, double& plainFrames)
    {
        const auto t1 = ManyCompositesClock::now();
        const double c1 = manyCompositesThreadSeconds();
        Tarv::kTerra::render(into, Tarv::ALL);
        const auto t2 = ManyCompositesClock::now();
        const double plain = manyCompositesThreadSeconds() - c1;
        result.additions += a.cpu - plain;
        result.total += a.wall;
        plainFrames += manyCompositesSeconds(t1, t2);
        result.lastFrame = manyCompositesSeconds(t1, t2);
    }

    static bool addAndDraw(int into, int id, int cell, ManyCompositesRound& result, double& plainFrames)
    {
        Addition a;
        if (!addWithFrame(into, id, cell, a))
            return false;
        plainFrame(into, a, result, plainFrames);
        return true;
    }

    // One round: add composites one at a time with a frame of all after each,
    // then destroy them.
    ManyCompositesRound round(int composites)
    {
        ManyCompositesRound result;
        std::string reply;
        const double memoryBefore = manyCompositesResidentBytes();
        double plainFrames = 0;
        const auto start = ManyCompositesClock::now();
        for (int id = 1; id <= composites; ++id)
            if (!addAndDraw(context, id, id - 1, result, plainFrames))
                return result;
        glFinish();
        result.memory = manyCompositesResidentBytes() - memoryBefore;
        result.ok = Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply);
        // The round as a host that draws once per addition sees it.
        result.total = manyCompositesSeconds(start, ManyCompositesClock::now()) - plainFrames;
        return result;
    }

    // The composites of the second context go one by one (a command for all
    // composites refuses while another context has some), then those of the
    // first all at once.
    bool destroyPair(int large)
    {
        std::string reply;
        bool ok = true;
        for (int id = large + 1; id <= large + large / 2; ++id)
            ok = Tarv::kTerra::execute(second, R"({"command": "destroyComposite", "composite": )" +
                                                   std::to_string(id) + "}",
                                       reply) &&
                 ok;
        return Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply) && ok;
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

    // Both rounds of `large` composites and of half as many, side by side:
    // an addition to the second context after every second one to the first.
    ManyCompositesPair pairOfRounds(int large)
    {
        ManyCompositesPair pair;
        // Every measured frame of one context follows a frame of the other:
        // the first frame after an addition and the plain frame it is
        // compared with start from the same caches (a frame right after its
        // own first frame found them warm, and the difference grew with N).
        double plainFrames = 0;
        for (int id = 1; id <= large; ++id) {
            const bool both = id % 2 == 0;
            Addition toLarge, toSmall;
            if (!addWithFrame(context, id, id - 1, toLarge))
                return pair;
            if (both) {
                if (!addWithFrame(second, large + id / 2, id / 2 - 1, toSmall))
                    return pair;
            } else {
                Tarv::kTerra::render(second, Tarv::ALL);
            }
            plainFrame(context, toLarge, pair.large, plainFrames);
            if (both)
                plainFrame(second, toSmall, pair.small, plainFrames);
            else
                Tarv::kTerra::render(second, Tarv::ALL);
        }
        glFinish();
        pair.ok = destroyPair(large);
        return pair;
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

// Both sizes in one run, side by side; the ratio of the additions' times is
// the figure that counts.
void BM_CompositesGrowth(benchmark::State& state)
{
    ManyCompositesEngine& e = manyCompositesEngine();
    if (!e.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // Warm: shaders compiled and pools grown in both contexts.
    e.round(20);
    e.pairOfRounds(20);
    ManyCompositesPair measured;
    std::vector<double> setUpRatios;
    double smallSetUp = 0, largeSetUp = 0;
    for (auto _ : state) {
        // Set-up rounds last a second or two: three pairs in turn, the
        // median of their ratios.
        for (int turn = 0; turn < 3; ++turn) {
            const bool smallFirst = turn != 1;
            const double first = e.setUpRound(smallFirst ? 500 : 1000);
            const double second = e.setUpRound(smallFirst ? 1000 : 500);
            if (first < 0 || second < 0) {
                state.SkipWithError("a command failed");
                return;
            }
            const double s500 = smallFirst ? first : second, s1000 = smallFirst ? second : first;
            setUpRatios.push_back(s1000 / s500);
            smallSetUp += s500;
            largeSetUp += s1000;
        }
        measured = e.pairOfRounds(1000);
        if (!measured.ok) {
            state.SkipWithError("a command failed");
            return;
        }
    }
    std::sort(setUpRatios.begin(), setUpRatios.end());
    const double ratio = measured.large.additions / measured.small.additions;
    const double setUpRatio = setUpRatios[setUpRatios.size() / 2];
    state.counters["additions 1000/500"] = ratio;
    state.counters["set-up 1000/500"] = setUpRatio;
    state.counters["set-up 500 s"] = smallSetUp / 3;
    state.counters["set-up 1000 s"] = largeSetUp / 3;
    state.counters["rounds 1000/500"] = measured.large.total / measured.small.total;
    if (ratio > 2.5)
        state.SkipWithError(("1,000 composites take " + std::to_string(ratio) + " times as long as 500").c_str());
    else if (setUpRatio > 2.5)
        state.SkipWithError(
            ("setting up 1,000 composites takes " + std::to_string(setUpRatio) + " times as long as 500").c_str());
}
BENCHMARK(BM_CompositesGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
