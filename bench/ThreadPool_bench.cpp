// The engine's thread pool against plain std::async at the same number of
// workers: many tiny jobs (queue and wake-up overhead) and a few heavy ones
// (how well the work spreads over the workers).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "Threading/ThreadPool.h"

namespace {

constexpr int kTinyJobs = 20000;
constexpr int kHeavyJobs = 64;

// Work of one heavy job: roughly a few hundred microseconds.
double heavyWork(int seed)
{
    double acc = seed;
    for (int i = 1; i < 200000; ++i)
        acc += std::sqrt(static_cast<double>(i) + acc * 1e-9);
    return acc;
}

// Counts finished jobs down and wakes the submitter at zero.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--count_ == 0)
            cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

class Job : public Threading::Runnable {
public:
    Job(bool heavy, int seed, Latch* latch, std::atomic<double>* sink)
        : heavy_(heavy), seed_(seed), latch_(latch), sink_(sink) {}
    int run(void*) override
    {
        const double v = heavy_ ? heavyWork(seed_) : seed_ * 0.5;
        double cur = sink_->load(std::memory_order_relaxed);
        while (!sink_->compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
        }
        latch_->done();
        return 0;
    }
    void requestStop() override {}

private:
    bool heavy_;
    int seed_;
    Latch* latch_;
    std::atomic<double>* sink_;
};

void runPool(benchmark::State& state, bool heavy, int jobs)
{
    const int workers = static_cast<int>(state.range(0));
    Threading::ThreadPool pool(workers);
    pool.start();
    std::atomic<double> sink{0};
    for (auto _ : state) {
        Latch latch(jobs);
        for (int i = 0; i < jobs; ++i)
            pool.submit(std::make_shared<Job>(heavy, i, &latch, &sink));
        latch.wait();
    }
    pool.stop();
    benchmark::DoNotOptimize(sink.load());
    state.SetItemsProcessed(state.iterations() * jobs);
}

// std::async with at most `workers` tasks in flight: launch a wave, wait, repeat.
void runAsync(benchmark::State& state, bool heavy, int jobs)
{
    const int workers = static_cast<int>(state.range(0));
    std::atomic<double> sink{0};
    for (auto _ : state) {
        std::vector<std::future<void>> wave;
        wave.reserve(static_cast<size_t>(workers));
        for (int i = 0; i < jobs; ++i) {
            wave.push_back(std::async(std::launch::async, [heavy, i, &sink] {
                const double v = heavy ? heavyWork(i) : i * 0.5;
                double cur = sink.load(std::memory_order_relaxed);
                while (!sink.compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
                }
            }));
            if (static_cast<int>(wave.size()) == workers) {
                for (auto& f : wave)
                    f.get();
                wave.clear();
            }
        }
        for (auto& f : wave)
            f.get();
    }
    benchmark::DoNotOptimize(sink.load());
    state.SetItemsProcessed(state.iterations() * jobs);
}

void BM_ThreadPool_TinyJobs(benchmark::State& state) { runPool(state, false, kTinyJobs); }
void BM_StdAsync_TinyJobs(benchmark::State& state) { runAsync(state, false, kTinyJobs); }
void BM_ThreadPool_HeavyJobs(benchmark::State& state) { runPool(state, true, kHeavyJobs); }
void BM_StdAsync_HeavyJobs(benchmark::State& state) { runAsync(state, true, kHeavyJobs); }

} // namespace

BENCHMARK(BM_ThreadPool_TinyJobs)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdAsync_TinyJobs)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadPool_HeavyJobs)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdAsync_HeavyJobs)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
