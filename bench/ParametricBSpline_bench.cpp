// Triangles per second of the B-spline surface tessellator, against the
// plainest way to the same grid: every grid point summed over all poles of
// the net with the basis of both directions (no row reuse).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Parametrics/SurfaceRecord.h"
#include "Parametrics/Tessellator.h"

namespace {

constexpr uint32_t kPoles = 12;  // per direction, cubic, uniform inner knots

std::vector<float> benchKnots()
{
    std::vector<float> k;
    for (int i = 0; i < 4; ++i)
        k.push_back(0);
    for (uint32_t i = 1; i < kPoles - 3; ++i)
        k.push_back(float(i));
    for (int i = 0; i < 4; ++i)
        k.push_back(float(kPoles - 3));
    return k;
}

std::vector<uint8_t> benchSurface()
{
    Parametrics::SurfaceRecordWriter w;
    const std::vector<float> knots = benchKnots();
    w.writeBSplineSurface(1, kPoles, kPoles, uint32_t(knots.size()), uint32_t(knots.size()), 0, 4, 4, false, false);
    for (uint32_t j = 0; j < kPoles; ++j)
        for (uint32_t i = 0; i < kPoles; ++i) {
            const float p[3] = {float(i), float(j), std::sin(float(i) * 0.7f) * std::cos(float(j) * 0.5f)};
            w.appendPoint(p);
        }
    for (int d = 0; d < 2; ++d)
        for (float k : knots)
            w.appendFloat(k);
    w.endRecord();
    return w.toBlob();
}

struct BenchSink {
    size_t vertices = 0, triangles = 0;
};

void BM_BSplineTessellator(benchmark::State& state)
{
    const std::vector<uint8_t> blob = benchSurface();
    Parametrics::SurfaceBlob view;
    std::string error;
    Parametrics::checkSurfaceBlob(blob, view, error);
    Parametrics::Tessellator t;
    t.setBlob(view);
    t.setSubdivision(int32_t(state.range(0)));
    BenchSink sink;
    t.setVertexCallback([](void* c, float, float, float, uint32_t) { ++static_cast<BenchSink*>(c)->vertices; },
                        &sink);
    t.setTriangleCallback([](void* c, uint32_t, uint32_t, uint32_t) { ++static_cast<BenchSink*>(c)->triangles; },
                          &sink);
    for (auto _ : state) {
        t.resetCounters();
        benchmark::DoNotOptimize(t.tessellate(0));
    }
    state.counters["triangles/s"] =
        benchmark::Counter(double(sink.triangles), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(sink.triangles) / double(state.iterations());
}

// The same grid (same sample lists) with every point summed over the whole
// net, and the same triangles listed.
void BM_BSplineDirectSum(benchmark::State& state)
{
    const std::vector<float> knots = benchKnots();
    const uint32_t per = uint32_t(state.range(0)) / kPoles;
    std::vector<float> samples;
    for (size_t j = 3; j + 4 < knots.size(); ++j)
        for (uint32_t i = 0; i <= per; ++i)
            samples.push_back(knots[j] + (knots[j + 1] - knots[j]) * float(i) / float(per + 1));
    samples.push_back(knots.back());
    std::vector<float> poles;
    for (uint32_t j = 0; j < kPoles; ++j)
        for (uint32_t i = 0; i < kPoles; ++i)
            poles.insert(poles.end(), {float(i), float(j), std::sin(float(i) * 0.7f) * std::cos(float(j) * 0.5f)});
    const float t0 = knots[3], t1 = knots[knots.size() - 4];
    size_t triangles = 0;
    std::vector<float> grid, bu(kPoles), bv(kPoles), unit(kPoles * 3, 0.0f);
    std::vector<uint32_t> tri;
    for (auto _ : state) {
        grid.clear();
        tri.clear();
        for (float u : samples) {
            for (uint32_t i = 0; i < kPoles; ++i) {
                float one[3] = {0, 0, 0};
                // Basis of pole i alone: a net with a single unit pole.
                unit[3 * i] = 1;
                Parametrics::evaluateBSpline(one, u, kPoles, 4, unit.data(), 3, knots.data(), t0, t1);
                unit[3 * i] = 0;
                bu[i] = one[0];
            }
            for (float v : samples) {
                for (uint32_t j = 0; j < kPoles; ++j) {
                    float one[3] = {0, 0, 0};
                    unit[3 * j] = 1;
                    Parametrics::evaluateBSpline(one, v, kPoles, 4, unit.data(), 3, knots.data(), t0, t1);
                    unit[3 * j] = 0;
                    bv[j] = one[0];
                }
                float p[3] = {0, 0, 0};
                for (uint32_t j = 0; j < kPoles; ++j)
                    for (uint32_t i = 0; i < kPoles; ++i)
                        for (int c = 0; c < 3; ++c)
                            p[c] += bu[i] * bv[j] * poles[3 * (j * kPoles + i) + size_t(c)];
                grid.insert(grid.end(), p, p + 3);
            }
        }
        const uint32_t w = uint32_t(samples.size());
        for (uint32_t a = 0; a + 1 < w; ++a)
            for (uint32_t b = 0; b + 1 < w; ++b) {
                const uint32_t s = a * w + b;
                tri.insert(tri.end(), {s, s + w + 1, s + w, s, s + 1, s + w + 1});
            }
        triangles += tri.size() / 3;
        benchmark::DoNotOptimize(grid.data());
    }
    state.counters["triangles/s"] = benchmark::Counter(double(triangles), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BSplineTessellator)->Arg(16)->Arg(48);
BENCHMARK(BM_BSplineDirectSum)->Arg(16)->Arg(48);

} // namespace

BENCHMARK_MAIN();
