// Disk cache: a lookup (key, hash and one map search under the lock) in a
// store of 20,000 entries, against computing the hash alone.
#include "Resource/DiskCache.h"
#include "Resource/FileSystem.h"

#include "Foundation/Clock.h"
#include "ResourceJobs/Request.h"
#include "Utils/MemoryStream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Fixture {
    Fixture()
    {
        Foundation::Clock::initialize();
        char pattern[] = "/tmp/orq_bench_cache_XXXXXX";
        folder = mkdtemp(pattern);
        Resource::CacheParameters parameters;
        parameters.path = folder + "/";
        parameters.maxFiles = 100000;
        store = std::make_unique<Resource::DiskCacheStore>(parameters);
        Utils::MemoryStream bytes;
        bytes.append("x", 1);
        for (int i = 0; i < 20000; ++i) {
            Resource::Request r;
            r.url = url(i);
            store->storeEntry(r.url, r, bytes);
        }
    }
    ~Fixture()
    {
        store.reset();
        Utils::removeDirectoryTree(folder);
    }
    static std::string url(int i)
    {
        return "http://a.tiles.example/" + std::to_string(i % 20) + "/" + std::to_string(i) + ".png";
    }
    std::string folder;
    std::unique_ptr<Resource::DiskCacheStore> store;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_DiskCacheLookup(benchmark::State& state)
{
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        Resource::Request r;
        r.url = Fixture::url(i++ % 40000);  // half of them miss
        benchmark::DoNotOptimize(f.store->lookup(r.url, r));
    }
}
BENCHMARK(BM_DiskCacheLookup);

void BM_CacheHashOnly(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        const std::string url = Fixture::url(i++ % 40000);
        benchmark::DoNotOptimize(Resource::cacheHash(Resource::cacheKey(url, true), 0, -1, 0));
    }
}
BENCHMARK(BM_CacheHashOnly);

} // namespace
