// A reference set created through the C API of libORQ.so as a host does (the
// shipped library, linked): gORQ_Components_CreateReference of 5,000 and of
// 40,000 points, each point with its number and coordinates, on a kernel
// database of its own. The time per point of the two sizes should agree
// within a factor of 2 (a set's creation grows with its size, not with its
// square).
// Reported per size:
//   us_per_point  the iteration's time over the set's points
// Each iteration deletes its set again (not timed).
#include <benchmark/benchmark.h>

#include "BenchHostScene.h"
#include "ORQ_API.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// A grid of `count` points 10 mm apart, numbered from 1.
std::vector<sORQ_Point> CreateRefBenchPoints(int count)
{
    std::vector<sORQ_Point> points(static_cast<size_t>(count));
    std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
    for (int k = 0; k < count; ++k) {
        sORQ_Point& p = points[static_cast<size_t>(k)];
        p.iValidValues = orq_ValidNumber | orq_ValidCoordinate;
        p.iNum = k + 1;
        p.dX = 10.0 * (k % 200);
        p.dY = 10.0 * (k / 200);
        p.dZ = 0.5 * (k % 7);
    }
    return points;
}

void BM_CreateReference(benchmark::State& state)
{
    QTemporaryDir folder;
    if (!folder.isValid() || !BenchHost::StartLibraryIn(folder.path())) {
        state.SkipWithError("the library did not start");
        return;
    }
    std::vector<sORQ_Point> points = CreateRefBenchPoints(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sORQ_Reference reference;
        std::memset(&reference, 0, sizeof reference);
        OrqTesting::SetText(reference.sName, ORQ_NAME_LENGTH, L"Bench reference");
        reference.uPointCapacity = unsigned(points.size());
        reference.pPoints = points.data();
        wchar_t id[256] = {0};
        const auto start = std::chrono::steady_clock::now();
        const int r = gORQ_Components_CreateReference(&reference, id, 256);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (r != orq_Success) {
            state.SkipWithError("the reference set was not created");
            break;
        }
        state.counters["us_per_point"] = 1e6 * seconds / double(points.size());
        gORQ_Components_Delete(orq_Cmp_Reference, id);
    }
    gORQ_Release();
}
BENCHMARK(BM_CreateReference)->Arg(5000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
