// Exchange files of the kernel stand-in: a 100,000-point OBC file read by the
// strict reader, against a plain strtod loop over the same text that checks
// nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/ZephExchange.h"

namespace {

using namespace zeph::standin;

const std::string& PointText() {
  static const std::string text = [] {
    std::vector<PointRecord> pts(100000);
    for (size_t k = 0; k < pts.size(); ++k) {
      pts[k].number = static_cast<int>(k + 1);
      pts[k].x = 0.125 * k;
      pts[k].y = -3.5 + k * 1e-3;
      pts[k].z = 1000.0 / (k + 1);
    }
    return WritePointsFile(pts, kFormatOBC);
  }();
  return text;
}

void BM_StrictReader(benchmark::State& state) {
  const std::string& text = PointText();
  for (auto _ : state) {
    std::vector<PointRecord> pts;
    std::string error;
    bool ok = ParsePointsFile(text, kFormatOBC, &pts, &error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(pts.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond);

void BM_PlainStrtod(benchmark::State& state) {
  const std::string& text = PointText();
  for (auto _ : state) {
    std::vector<double> values;
    values.reserve(400000);
    const char* p = text.c_str();
    char* end = nullptr;
    for (;;) {
      double v = std::strtod(p, &end);
      if (end == p) break;
      values.push_back(v);
      p = end;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainStrtod)->Unit(benchmark::kMillisecond);

} // namespace
