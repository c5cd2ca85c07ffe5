// The fast approximations against the C library on the same inputs. Each
// benchmark also reports the largest error over its inputs (absolute for
// sine/cosine and the logarithm, relative for the others).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Foundation/FastMath.h"

namespace {

constexpr size_t kInputs = 4096;

std::vector<float> inputs(float lo, float hi, bool logScale = false)
{
    std::mt19937 rng(12345);
    std::vector<float> v(kInputs);
    if (logScale) {
        std::uniform_real_distribution<float> d(std::log(lo), std::log(hi));
        for (float& x : v)
            x = std::exp(d(rng));
    } else {
        std::uniform_real_distribution<float> d(lo, hi);
        for (float& x : v)
            x = d(rng);
    }
    return v;
}

template <typename F>
void loop(benchmark::State& state, const std::vector<float>& in, F f)
{
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = f(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

template <typename Fast, typename Ref>
double largestError(const std::vector<float>& in, Fast fast, Ref ref, bool relative)
{
    double worst = 0;
    for (float x : in) {
        const double r = ref(static_cast<double>(x));
        const double e = std::fabs(static_cast<double>(fast(x)) - r);
        worst = std::max(worst, relative ? e / std::fabs(r) : e);
    }
    return worst;
}

const std::vector<float> angles = inputs(-100.0f, 100.0f);
const std::vector<float> exponents = inputs(-80.0f, 80.0f);
const std::vector<float> positives = inputs(1e-30f, 1e30f, true);

float fastSinOnly(float a)
{
    float c, s;
    fastSinCos(a, &c, &s);
    return s + c;
}

void BM_FastSinCos(benchmark::State& state)
{
    loop(state, angles, fastSinOnly);
    state.counters["max_err_sin"] = largestError(angles, [](float a) { float c, s; fastSinCos(a, &c, &s); return s; },
                                                 [](double a) { return std::sin(a); }, false);
    state.counters["max_err_cos"] = largestError(angles, [](float a) { float c, s; fastSinCos(a, &c, &s); return c; },
                                                 [](double a) { return std::cos(a); }, false);
}
void BM_LibSinCos(benchmark::State& state)
{
    loop(state, angles, [](float a) { return std::sin(a) + std::cos(a); });
    state.counters["max_err_sin"] = largestError(angles, [](float a) { return std::sin(a); },
                                                 [](double a) { return std::sin(a); }, false);
}

void BM_FastExp(benchmark::State& state)
{
    loop(state, exponents, fastExp);
    state.counters["max_rel_err"] = largestError(exponents, fastExp, [](double x) { return std::exp(x); }, true);
}
void BM_LibExp(benchmark::State& state)
{
    loop(state, exponents, [](float x) { return std::exp(x); });
    state.counters["max_rel_err"] = largestError(exponents, [](float x) { return std::exp(x); },
                                                 [](double x) { return std::exp(x); }, true);
}

void BM_FastLog(benchmark::State& state)
{
    loop(state, positives, fastLog);
    state.counters["max_abs_err"] = largestError(positives, fastLog, [](double x) { return std::log(x); }, false);
}
void BM_LibLog(benchmark::State& state)
{
    loop(state, positives, [](float x) { return std::log(x); });
    state.counters["max_abs_err"] = largestError(positives, [](float x) { return std::log(x); },
                                                 [](double x) { return std::log(x); }, false);
}

void BM_FastInverseSqrt(benchmark::State& state)
{
    loop(state, positives, fastInverseSqrt);
    state.counters["max_rel_err"] = largestError(positives, fastInverseSqrt,
                                                 [](double x) { return 1.0 / std::sqrt(x); }, true);
}
void BM_LibInverseSqrt(benchmark::State& state)
{
    loop(state, positives, [](float x) { return 1.0f / std::sqrt(x); });
    state.counters["max_rel_err"] = largestError(positives, [](float x) { return 1.0f / std::sqrt(x); },
                                                 [](double x) { return 1.0 / std::sqrt(x); }, true);
}

void BM_FastSqrt(benchmark::State& state)
{
    loop(state, positives, fastSqrt);
    state.counters["max_rel_err"] = largestError(positives, fastSqrt, [](double x) { return std::sqrt(x); }, true);
}
void BM_LibSqrt(benchmark::State& state)
{
    loop(state, positives, [](float x) { return std::sqrt(x); });
    state.counters["max_rel_err"] = largestError(positives, [](float x) { return std::sqrt(x); },
                                                 [](double x) { return std::sqrt(x); }, true);
}

} // namespace

BENCHMARK(BM_FastSinCos);
BENCHMARK(BM_LibSinCos);
BENCHMARK(BM_FastExp);
BENCHMARK(BM_LibExp);
BENCHMARK(BM_FastLog);
BENCHMARK(BM_LibLog);
BENCHMARK(BM_FastInverseSqrt);
BENCHMARK(BM_LibInverseSqrt);
BENCHMARK(BM_FastSqrt);
BENCHMARK(BM_LibSqrt);
