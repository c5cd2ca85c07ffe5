// The coded-ring reader over sets of rendered steep and blurred views: how
// many rings read right, how many as another number, how many not at all.
// Each row renders every view of its set (a grid of dots on a plane tilted
// about the x axis, every other one coded with 14 segments, as the
// detection tables draw them: 900 x 700 px, f = 2000 px from 500 mm, the
// rings turned by `turn` radians from one target to the next) and searches
// it with the settings of steep views (32 rays, an ellipse deviation of
// 0.2 px, axis ratios up to 4). A wrong read is worse than an unread ring:
// every code read as another number, and every plain dot read as a code, is
// printed with its view, so that a change to the reader can be judged by
// all sets at once. The views of a row are searched on ORQ_SWEEP_THREADS
// threads (4 unless set).
//
// Sets: numbers of two short runs (1, 2, 17, 25, 33, 49, 65, 145), numbers
// in turn from 2, and numbers of long runs and short gaps (473, 45, 167,
// 321, 67), each at blur 2.2 and 2.5 px on dots of 11 to 16 px seen at 48
// to 65 degrees; the two-run numbers at blur 1.5 px and 35 to 58 degrees;
// dots of 7 to 8.5 px at 0 to 30 degrees under blur 1.5 px; numbers in
// turn on dots of 10 to 16 px at 58 to 68 degrees under light blur; and on
// dots of 7 to 8.5 px at 0 to 30 degrees under blur 1 to 2 px, numbers in
// turn (blur 1.5 px is the set before), of two short runs, and of long runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compute/ZephPhoto.h"
#include "detect/ZephDetect.h"
#include "ZephSteepGrid.h"

namespace {

using namespace zeph::compute;

struct SweepView {
  double tilt, blur, diameter, turn;
};

struct SweepSet {
  const char* name;
  std::vector<int> numbers; // the coded targets carry these in turn; empty: 2, 3, 4 ...
  std::vector<double> tilts, blurs, diameters, turns;
};

const std::vector<int> kSweepTwoRuns = {1, 2, 17, 25, 33, 49, 65, 145};
const std::vector<int> kSweepLongRuns = {473, 45, 167, 321, 67};

const std::vector<SweepSet>& SweepSets() {
  static const std::vector<SweepSet> sets = {
      {"two_runs_heavy", kSweepTwoRuns, {48, 55, 62, 65}, {2.2, 2.5}, {11, 12, 13, 14, 15, 16}, {0.3, 0.7, 1.1}},
      {"in_turn_heavy", {}, {48, 55, 62, 65}, {2.2, 2.5}, {11, 12, 13, 14, 15, 16}, {0.3, 0.7, 1.1}},
      {"long_runs_heavy", kSweepLongRuns, {48, 55, 62, 65}, {2.2, 2.5}, {11, 12, 13, 14, 15, 16}, {0.3, 0.7, 1.1}},
      {"two_runs_blur15", kSweepTwoRuns, {35, 40, 45, 50, 55, 58}, {1.5}, {11, 12, 13, 14, 15, 16}, {0.3, 0.7, 1.1}},
      {"small_blur15", {}, {0, 10, 20, 30}, {1.5}, {7, 7.5, 8, 8.5}, {0.3, 0.7, 1.1}},
      {"light_steep", {}, {58, 62, 66, 68}, {0.5, 0.8, 1.2, 1.6}, {10, 12, 14, 16}, {0.3, 1.1}},
      {"small_light_in_turn", {}, {0, 10, 20, 30}, {1.0, 1.2, 1.8, 2.0}, {7, 7.5, 8, 8.5}, {0.3, 0.7, 1.1}},
      {"small_light_two_runs", kSweepTwoRuns, {0, 10, 20, 30}, {1.0, 1.2, 1.5, 1.8, 2.0}, {7, 7.5, 8, 8.5}, {0.3, 0.7, 1.1}},
      {"small_light_long_runs", kSweepLongRuns, {0, 10, 20, 30}, {1.0, 1.2, 1.5, 1.8, 2.0}, {7, 7.5, 8, 8.5}, {0.3, 0.7, 1.1}},
  };
  return sets;
}

SteepGrid SweepRender(const SweepSet& set, const SweepView& view) {
  return RenderSteepGrid({view.tilt, view.blur, view.diameter, view.turn}, [&set](int k) {
    return set.numbers.empty() ? 2 + k % 500 : set.numbers[static_cast<size_t>(k) % set.numbers.size()];
  });
}

struct SweepCount {
  long coded = 0, right = 0, wrong = 0, plain = 0, plainAsCode = 0;
  void Add(const SweepCount& o) {
    coded += o.coded;
    right += o.right;
    wrong += o.wrong;
    plain += o.plain;
    plainAsCode += o.plainAsCode;
  }
};

// Each code found goes to the target it lies on (the nearest centre within
// that target's major semi-axis); targets whose ring reaches the border are
// not counted. Misreads are printed.
SweepCount SweepJudge(const SweepSet& set, const SweepView& view, const SteepGrid& s,
                      const std::vector<zeph::detect::DetectedTarget>& found, std::mutex* printing) {
  SweepCount c;
  for (const PhotoTruth& t : s.truth)
    if (s.Counted(t)) ++(s.targets[static_cast<size_t>(t.index)].bits ? c.coded : c.plain);
  for (const zeph::detect::DetectedTarget& d : found) {
    if (!d.coded) continue;
    double best;
    const PhotoTruth* on = s.Nearest(d.x, d.y, &best);
    if (!on || best >= on->a || !s.Counted(*on)) continue;
    const PhotoTarget& p = s.targets[static_cast<size_t>(on->index)];
    const bool right = p.bits && d.number == p.number;
    if (right) {
      ++c.right;
      continue;
    }
    ++(p.bits ? c.wrong : c.plainAsCode);
    std::lock_guard<std::mutex> lock(*printing);
    std::fprintf(stderr, "%s tilt %g blur %g d %g turn %g: %s %d read as %d at %.1f, %.1f (%.2f : 1 seen)\n", set.name,
                 view.tilt, view.blur, view.diameter, view.turn, p.bits ? "code" : "plain dot", p.number, d.number,
                 d.x, d.y, d.a / d.b);
  }
  return c;
}

int SweepThreads() {
  const char* env = std::getenv("ORQ_SWEEP_THREADS");
  const int n = env ? std::atoi(env) : 4;
  return std::clamp(n, 1, 64);
}

// Argument: the set (index into SweepSets()).
void BM_RingSweep(benchmark::State& state) {
  const SweepSet& set = SweepSets()[static_cast<size_t>(state.range(0))];
  state.SetLabel(set.name);
  std::vector<SweepView> views;
  for (double tilt : set.tilts)
    for (double blur : set.blurs)
      for (double d : set.diameters)
        for (double turn : set.turns) views.push_back(SweepView{tilt, blur, d, turn});
  zeph::detect::DetectSettings settings;
  settings.codeLast = 1000;
  settings.rays = 32;
  settings.maxDeviation = 0.2;
  settings.maxAxisRatio = 4;
  SweepCount total;
  for (auto _ : state) {
    total = SweepCount();
    std::atomic<size_t> next{0};
    std::mutex merging, printing;
    std::vector<std::thread> threads;
    for (int i = 0; i < SweepThreads(); ++i)
      threads.emplace_back([&] {
        for (size_t k = next++; k < views.size(); k = next++) {
          const SteepGrid s = SweepRender(set, views[k]);
          zeph::detect::DetectImage image;
          image.data = s.image.pixels.data();
          image.width = s.image.width;
          image.height = s.image.height;
          image.stride = s.image.Stride();
          const SweepCount c =
              SweepJudge(set, views[k], s, zeph::detect::ZephDetectTargets(image, settings), &printing);
          std::lock_guard<std::mutex> lock(merging);
          total.Add(c);
        }
      });
    for (std::thread& t : threads) t.join();
  }
  state.counters["views"] = static_cast<double>(views.size());
  state.counters["coded"] = static_cast<double>(total.coded);
  state.counters["right"] = static_cast<double>(total.right);
  state.counters["wrong"] = static_cast<double>(total.wrong);
  state.counters["unread"] = static_cast<double>(total.coded - total.right - total.wrong);
  state.counters["plain"] = static_cast<double>(total.plain);
  state.counters["plain_as_code"] = static_cast<double>(total.plainAsCode);
}
BENCHMARK(BM_RingSweep)
    ->ArgName("set")
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
