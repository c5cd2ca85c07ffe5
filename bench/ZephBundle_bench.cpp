// Bundle adjustment of the kernel stand-in against the number of images and
// points: synthetic scenes (0.1 px noise), oriented and assigned once; each
// iteration adjusts a fresh copy.
#include <benchmark/benchmark.h>

#include "compute/ZephCompute.h"
#include "compute/ZephSynth.h"

namespace {

using namespace zeph::compute;

Scene Prepared(int images, int points) {
  SynthOptions o;
  o.images = images;
  o.reference = 30;
  o.coded = points / 4;
  o.uncoded = points - points / 4;
  const SynthScene s = ZephSynthesize(o);
  Scene scene = s.scene;
  std::string error;
  if (!ZephOrientAll(scene, &error) || !ZephAssign(scene, &error)) scene.views.clear();
  return scene;
}

void BM_Bundle(benchmark::State& state) {
  const Scene prepared = Prepared(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (prepared.views.empty()) {
    state.SkipWithError("the scene could not be prepared");
    return;
  }
  size_t observations = 0;
  for (const View& v : prepared.views)
    for (const Target& t : v.targets) observations += t.point != kNoPoint;
  for (auto _ : state) {
    Scene scene = prepared;
    std::string error;
    if (!ZephBundle(scene, nullptr, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(scene.quality.sigma0);
  }
  state.counters["points"] = static_cast<double>(prepared.points.size());
  state.counters["observations"] = static_cast<double>(observations);
}

// Images x further points (beside the 30 reference points).
BENCHMARK(BM_Bundle)->Args({6, 100})->Args({12, 100})->Args({24, 100})->Args({12, 400})->Args({24, 400})
    ->Args({48, 1000})->Unit(benchmark::kMillisecond);

} // namespace
