// The object k-d tree against a plain loop over every point: building, and
// radius queries (the per-frame search of an object group) on uniform random
// sets; each query benchmark reports the average number of items found.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "LayerBase/KdTree.h"

namespace {

struct Set {
    std::vector<double> xyz;  // three per point
    std::vector<double> queries;
};

Set makeSet(size_t n)
{
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::uniform_real_distribution<double> d(0, 10000);
    Set s;
    s.xyz.resize(n * 3);
    for (double& v : s.xyz)
        v = d(rng);
    s.queries.resize(3 * 256);
    for (double& v : s.queries)
        v = d(rng);
    return s;
}

constexpr double kRadius = 500;

void BM_KdTreeBuild(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Set s = makeSet(n);
    for (auto _ : state) {
        Foundation::KdTree<uint32_t> tree;
        for (uint32_t i = 0; i < n; ++i)
            tree.insert(&s.xyz[i * 3], i);
        tree.build();
        benchmark::DoNotOptimize(tree.topNode());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_KdTreeQuery(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Set s = makeSet(n);
    Foundation::KdTree<uint32_t> tree;
    for (uint32_t i = 0; i < n; ++i)
        tree.insert(&s.xyz[i * 3], i);
    tree.build();
    std::vector<uint32_t> out;
    size_t q = 0, found = 0, queries = 0;
    for (auto _ : state) {
        out.clear();
        tree.findWithinRadius(&s.queries[(q++ % 256) * 3], kRadius, out);
        found += out.size();
        ++queries;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(queries);
}

// The baseline: every point's distance, the same answer as the tree.
void BM_BruteForceQuery(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const Set s = makeSet(n);
    std::vector<uint32_t> out;
    size_t q = 0, found = 0, queries = 0;
    for (auto _ : state) {
        out.clear();
        const double* p = &s.queries[(q++ % 256) * 3];
        for (uint32_t i = 0; i < n; ++i) {
            const double dx = s.xyz[i * 3] - p[0], dy = s.xyz[i * 3 + 1] - p[1], dz = s.xyz[i * 3 + 2] - p[2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < kRadius)
                out.push_back(i);
        }
        found += out.size();
        ++queries;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(queries);
}

BENCHMARK(BM_KdTreeBuild)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdTreeQuery)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceQuery)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

} // namespace
