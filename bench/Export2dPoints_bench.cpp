// One image's 2D points exported through the C API (gORQ_Project_Export2dPoints)
// from a measurement of 20 images and from one of 200, every image holding
// the same observations (synthetic scenes with every point in every image):
// what one image's export costs should not grow with the images around it.
// Both measurements are loaded into one library; the calls alternate
// between them (paired and interleaved), each image in turn.
// Reported:
//   per_image_obs   observations of one image
//   first20_ms, first200_ms   the first call on each measurement
//   call20_ms, call200_ms     median of the later calls
//   ratio_200_to_20           median of the pairs' ratios
// Argument: points per image. A second case times the calls on one
// measurement of 6 images of 5,000 observations. The measured projects are
// made once (measured without GUI; 200 x 1,000 takes a few minutes) and
// kept in $ORQ_BENCH_CACHE (default <temp>/orq_bench_export2d).
#include <benchmark/benchmark.h>

#include "BenchHostScene.h"
#include "ORQ_API.h"
#include "compute/ZephSynth.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace zc = zeph::compute;

QString Export2dRoot()
{
    return qEnvironmentVariableIsEmpty("ORQ_BENCH_CACHE") ? QDir::tempPath() + "/orq_bench_export2d"
                                                          : qEnvironmentVariable("ORQ_BENCH_CACHE");
}

QString Export2dName(int images, int points)
{
    return QString("Export%1x%2").arg(images).arg(points);
}

QString Export2dProjectFile(int images, int points)
{
    const QString name = Export2dName(images, points);
    return Export2dRoot() + "/projects/" + name + "/" + name + ".xpk";
}

// Measures the scene of `images` x `points` without GUI and closes it (its
// file written), once.
bool Export2dMakeScene(int images, int points, std::string* error)
{
    if (QFileInfo(Export2dProjectFile(images, points)).isFile())
        return true;
    const zc::SynthScene synth = zc::ZephSynthesize(BenchHost::EveryPointInEveryImage(images, points, 17));
    const QString scene = Export2dRoot() + "/scenes/" + Export2dName(images, points);
    QDir(scene).removeRecursively();
    return BenchHost::MeasureBlankScene(synth, Export2dRoot(), scene, Export2dName(images, points), error);
}

double Export2dMedian(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_Export2dPointsOfOneImage(benchmark::State& state)
{
    const int points = int(state.range(0));
    std::string error;
    for (int images : {20, 200})
        if (!Export2dMakeScene(images, points, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    if (!BenchHost::StartLibraryIn(Export2dRoot())) {
        state.SkipWithError("the library did not start");
        return;
    }
    wchar_t small[256] = {0}, large[256] = {0};
    if (gORQ_Project_LoadMeasurement(Export2dProjectFile(20, points).toStdWString().c_str(), small, 256) !=
            orq_Success ||
        gORQ_Project_LoadMeasurement(Export2dProjectFile(200, points).toStdWString().c_str(), large, 256) !=
            orq_Success) {
        gORQ_Release();
        state.SkipWithError("the measurements could not be loaded");
        return;
    }
    const std::wstring out = (Export2dRoot() + "/out.zobs").toStdWString();
    auto call = [&](const wchar_t* id, int image) {
        const auto start = Clock::now();
        const int r = gORQ_Project_Export2dPoints(id, out.c_str(), image);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return r == orq_Success ? ms : -1.0;
    };
    // The first call on each, in the order the loop below takes them.
    const double first20 = call(small, 0), first200 = call(large, 0);
    QFile written(QString::fromStdWString(out));
    const int perImage = written.open(QIODevice::ReadOnly) ? int(written.readAll().count('\n')) - 2 : -1;
    std::vector<double> at20, at200, ratios;
    int image = 1;
    for (auto _ : state) {
        // Alternating which goes first, the same image of both.
        const bool smallFirst = image % 2 == 0;
        const double a = smallFirst ? call(small, image) : -1;
        const double b = call(large, image);
        const double c = smallFirst ? a : call(small, image);
        if (c < 0 || b < 0) {
            state.SkipWithError("an export failed");
            break;
        }
        at20.push_back(c);
        at200.push_back(b);
        ratios.push_back(b / c);
        state.SetIterationTime((b + c) / 1000.0);
        image = (image + 1) % 20;
    }
    gORQ_Release();
    state.counters["per_image_obs"] = perImage;
    state.counters["first20_ms"] = first20;
    state.counters["first200_ms"] = first200;
    state.counters["call20_ms"] = Export2dMedian(at20);
    state.counters["call200_ms"] = Export2dMedian(at200);
    state.counters["ratio_200_to_20"] = Export2dMedian(ratios);
}

BENCHMARK(BM_Export2dPointsOfOneImage)->Arg(1000)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();

// One image of 5,000 observations (a measurement of 6 such images), each
// call timed alone: what writing the numbers costs against the rest.
// Reported: per_image_obs, call_ms (median), first_ms.
void BM_Export2dPointsOfALargeImage(benchmark::State& state)
{
    constexpr int kImages = 6;
    const int points = int(state.range(0));
    std::string error;
    if (!Export2dMakeScene(kImages, points, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!BenchHost::StartLibraryIn(Export2dRoot())) {
        state.SkipWithError("the library did not start");
        return;
    }
    wchar_t id[256] = {0};
    if (gORQ_Project_LoadMeasurement(Export2dProjectFile(kImages, points).toStdWString().c_str(), id, 256) !=
        orq_Success) {
        gORQ_Release();
        state.SkipWithError("the measurement could not be loaded");
        return;
    }
    const std::wstring out = (Export2dRoot() + "/large.zobs").toStdWString();
    auto call = [&](int image) {
        const auto start = Clock::now();
        const int r = gORQ_Project_Export2dPoints(id, out.c_str(), image);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return r == orq_Success ? ms : -1.0;
    };
    const double first = call(0);
    QFile written(QString::fromStdWString(out));
    const int perImage = written.open(QIODevice::ReadOnly) ? int(written.readAll().count('\n')) - 2 : -1;
    std::vector<double> calls;
    int image = 1;
    for (auto _ : state) {
        const double ms = call(image);
        if (ms < 0) {
            state.SkipWithError("an export failed");
            break;
        }
        calls.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        image = (image + 1) % kImages;
    }
    gORQ_Release();
    state.counters["per_image_obs"] = perImage;
    state.counters["first_ms"] = first;
    state.counters["call_ms"] = Export2dMedian(calls);
}

BENCHMARK(BM_Export2dPointsOfALargeImage)->Arg(5000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
