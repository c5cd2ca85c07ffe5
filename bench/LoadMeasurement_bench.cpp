// A measured project loaded through the C API of libORQ.so as a host does
// (the shipped library, linked), and shown in the measurement dialog with
// "skip to result" on Qt's offscreen platform. Synthetic scenes with every
// point in every image (observation files, images of one grey):
//   BM_LoadMeasurement        gORQ_Project_LoadMeasurement alone
//   BM_LoadMeasurementShown   the load, then gORQ_Project_MeasureWithGUI until
//                             the dialog's 3D view shows the measurement (its
//                             points, cameras and scale bars, as the demo's
//                             picture reads them; grabbed every 100 ms)
// Reported per scene:
//   file_mb       the project file
//   peak_rss_mb   the process's peak resident memory during the iteration
//   load_s        the load (the iteration's time for BM_LoadMeasurement)
//   shown_s       from the dialog asked for to the view showing the
//                 measurement (BM_LoadMeasurementShown; -1 when it did not
//                 within 10 minutes)
// Arguments: images, points. The measured project of a scene is made once
// (measured without GUI; 90 x 10,000 takes about ten minutes on a loaded
// machine) and kept in $ORQ_BENCH_CACHE (default <temp>/orq_bench_loaded);
// delete that folder after changing how projects are measured or written.
// Run one scene at a time for a clean peak, e.g.
//   bench_load_measurement --benchmark_filter='BM_LoadMeasurement/90/10000'
#include <benchmark/benchmark.h>

#include "BenchHostScene.h"
#include "DemoPicture.h"
#include "ORQ_API.h"
#include "compute/ZephSynth.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace zc = zeph::compute;

constexpr qint64 kShownPatienceMs = 600000;

QString LoadedSceneFolder(int images, int points)
{
    const QString root = qEnvironmentVariableIsEmpty("ORQ_BENCH_CACHE")
                             ? QDir::tempPath() + "/orq_bench_loaded"
                             : qEnvironmentVariable("ORQ_BENCH_CACHE");
    return root + QString("/%1x%2").arg(images).arg(points);
}

QString LoadedProjectFile(const QString& folder)
{
    return folder + "/projects/Loaded/Loaded.xpk";
}

// Measures the scene without GUI and closes it (its file written), once.
bool MakeLoadedScene(int images, int points, std::string* error)
{
    const QString folder = LoadedSceneFolder(images, points);
    if (QFileInfo(LoadedProjectFile(folder)).isFile())
        return true;
    QDir(folder).removeRecursively();
    const zc::SynthScene synth = zc::ZephSynthesize(BenchHost::EveryPointInEveryImage(images, points, 11));
    return BenchHost::MeasureBlankScene(synth, folder, folder + "/scene", "Loaded", error);
}

// Shows the loaded measurement id in the dialog until its 3D view shows
// the measurement (or the patience ran out); the seconds that took, -1 then.
double ShowLoaded(wchar_t* id)
{
    QElapsedTimer clock;
    double shownAfter = -1;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("cORQ_DlgMeaMain"))
                dialog = qobject_cast<QDialog*>(w);
        if (!dialog)
            return;
        QTabWidget* tabs = nullptr;
        int tab = -1;
        QWidget* view = DemoPicture::Find3DView(dialog, &tabs, &tab);
        if (view && tabs->currentIndex() != tab)
            tabs->setCurrentIndex(tab);
        const bool shown =
            view && DemoPicture::Count(view->grab().toImage().convertToFormat(QImage::Format_RGB32)).ShowsMeasurement();
        if (shown)
            shownAfter = double(clock.elapsed()) / 1000.0;
        if (shown || clock.elapsed() > kShownPatienceMs) {
            timer.stop();
            DemoPicture::Close(dialog);
        }
    });
    clock.start();
    timer.start();
    gORQ_Project_MeasureWithGUI(id, 256, orq_UserInterfaceMode_Advanced, orq_MeasureFlag_SkipToResult, nullptr);
    return shownAfter;
}

void RunLoad(benchmark::State& state, bool show)
{
    const int images = int(state.range(0)), points = int(state.range(1));
    std::string error;
    if (!MakeLoadedScene(images, points, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const QString folder = LoadedSceneFolder(images, points);
    const QString file = LoadedProjectFile(folder);
    double load = 0, shown = 0, peak = 0;
    for (auto _ : state) {
        if (!BenchHost::StartLibraryIn(folder)) {
            state.SkipWithError("the library did not start");
            break;
        }
        BenchHost::ResetPeak();
        wchar_t id[256] = {0};
        const auto start = Clock::now();
        const int loaded = gORQ_Project_LoadMeasurement(file.toStdWString().c_str(), id, 256);
        load = std::chrono::duration<double>(Clock::now() - start).count();
        if (loaded == orq_Success && show)
            shown = ShowLoaded(id);
        peak = BenchHost::PeakMiB();
        state.SetIterationTime(show ? load + std::max(shown, 0.0) : load);
        // Released without closing the measurement: nothing is saved.
        gORQ_Release();
        if (loaded != orq_Success) {
            state.SkipWithError("the project could not be loaded");
            break;
        }
    }
    state.counters["file_mb"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_mb"] = peak;
    state.counters["load_s"] = load;
    if (show)
        state.counters["shown_s"] = shown;
}

void BM_LoadMeasurement(benchmark::State& state) { RunLoad(state, false); }
void BM_LoadMeasurementShown(benchmark::State& state) { RunLoad(state, true); }

BENCHMARK(BM_LoadMeasurement)
    ->Args({10, 1000})
    ->Args({90, 10000})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

BENCHMARK(BM_LoadMeasurementShown)
    ->Args({10, 1000})
    ->Args({90, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The dialog needs no screen; the library uses this application object.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
