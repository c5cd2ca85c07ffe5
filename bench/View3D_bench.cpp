// Where users wait in the application's 3D views, on Mesa's software
// rasteriser through the offscreen Qt platform:
// - a shown measurement view receiving its points (10,000, numbered) and its
//   cameras (10 or 90) until they are on screen: the counter "frames" is the
//   number of frames the view drew for it;
// - point labels loading: one numbers object of 1,000 to 10,000 labels sent
//   to a small shown view (its own start, the axes and their labels, drawn)
//   until the frame that shows them is drawn (the counter "frames" counts
//   the frames it took); the counter "us-per-label" shows whether the cost
//   grows linearly;
// - the view's frame at 1024 x 768 with its default render options
//   (supersampling anti-aliasing and ambient occlusion), with both off, and
//   a repaint of the shown view while nothing changed.
// The goals: 90 cameras and 10,000 points on screen in under 2 s; 10,000
// labels in 0.2 s, linear; frames drawn only when something changed.
#include "cORQ_3DMeasurementWg.h"

#include "VelmarView/View_Data.h"
#include "VelmarView/View_EventDispatcher.h"
#include "VelmarView/kTerra_QTWidget.h"
#include "Zat/cZat_Window.h"
#include "cORQ_Event.h"

#include "Tarv/EngineCore.h"
#include "Tarv/kTerra.h"

#include <json/value.h>

#include <QApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One application for the program, on the offscreen platform, with the
// views' settings in a folder of their own.
bool view3dStarted()
{
    static bool ok = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const QString settings = QDir::tempPath() + "/orq_bench_view3d";
        QDir().mkpath(settings);
        qputenv("XDG_CONFIG_HOME", settings.toLocal8Bit());
        static int argc = 1;
        static char name[] = "bench_view3d";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        cView_EventDispatcher::Create();
        // The labels' font, where the application's data folder has it.
        zatm::cZat_Window::SetFontFolder("/usr/share/fonts/truetype/open-sans/");
        return velmar_view::InitializeEngine();
    }();
    return ok;
}

// Lets queued repaints and engine requests run, as the event loop does
// between two user actions.
void view3dSettle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

std::unique_ptr<cORQ_EventMeasured3dPnts> view3dPoints(int count)
{
    auto e = std::make_unique<cORQ_EventMeasured3dPnts>(1, 3);
    const int side = int(std::ceil(std::sqrt(double(count))));
    for (int i = 0; i < count; ++i) {
        e->liCoordinates.push_back(float((i % side) * 10 - side * 5));
        e->liCoordinates.push_back(float((i / side) * 10 - side * 5));
        e->liCoordinates.push_back(float((i * 7) % 13));
        e->liNumbers.push_back(i + 1);
        e->liStates.push_back(1);
        e->liColours.push_back(i % 3);
    }
    return e;
}

std::unique_ptr<cORQ_EventImageOriented> view3dCameras(int count)
{
    auto e = std::make_unique<cORQ_EventImageOriented>(1, 3);
    for (int i = 0; i < count; ++i) {
        sORQ_EventImageEntry image;
        image.iNumber = i + 1;
        image.iRow = i;
        e->liImages.push_back(std::move(image));
        sORQ_EventOrientation o;
        o.bHasPose = true;
        o.bOriented = true;
        const double a = 2 * 3.14159265358979 * i / count;
        o.fPose[0] = float(900 * std::cos(a));
        o.fPose[1] = float(900 * std::sin(a));
        o.fPose[2] = float(600 + 50 * (i % 3));
        o.fPose[3] = float(0.3 * std::sin(a));
        o.fPose[4] = float(0.3 * std::cos(a));
        o.fPose[5] = float(a);
        e->liOrientations.push_back(o);
    }
    return e;
}

// A measurement view shown at 1024 x 768 with its first frame drawn.
std::unique_ptr<cORQ_3DMeasurementWg> view3dShown()
{
    auto view = std::make_unique<cORQ_3DMeasurementWg>(nullptr, 3);
    view->resize(1024, 768);
    view->show();
    if (view->RenderFrame().isNull() || !view->IsViewReady())
        return nullptr;
    view3dSettle();
    return view;
}

void BM_MeasurementViewShowsPointsAndCameras(benchmark::State& state)
{
    if (!view3dStarted()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const int cameras = int(state.range(0));
    const int points = int(state.range(1));
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<cORQ_3DMeasurementWg> view = view3dShown();
        if (!view) {
            state.SkipWithError("no OpenGL view");
            return;
        }
        auto pointsEvent = view3dPoints(points);
        auto camerasEvent = view3dCameras(cameras);
        const uint64_t before = view->Window()->FramesDrawn();
        state.ResumeTiming();
        view->UpdateMeasuredPoints(pointsEvent.get());
        view->AddCameraPositions(camerasEvent.get());
        view3dSettle();
        state.PauseTiming();
        frames += double(view->Window()->FramesDrawn() - before);
        view.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MeasurementViewShowsPointsAndCameras)
    ->Args({10, 10000})
    ->Args({90, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The bare engine view: no points, cameras or buttons of its own.
class View3dProbe : public kTerra_QTWidget {
public:
    void ShowToolTip(velmar_view::sView_Info&) override {}
    void SelectedObject(std::vector<velmar_view::sView_Info>&) override {}
    void OnMeshPick(velmar_view::sView_Info&) override {}
};

// Draws the frames the view asks for until it asks for none and nothing is
// loading, as the event loop would; at most `limit` frames asked for. The
// count of frames drawn (a frame asked for while nothing changed leaves the
// last one standing and is not drawn).
int view3dDrawUntilIdle(View3dProbe& view, int limit)
{
    const uint64_t before = view.Window()->FramesDrawn();
    int drawn = 0;
    while (drawn < limit) {
        if (view.Window()->FrameDue()) {
            view.RenderFrame();
            ++drawn;
        } else if (Tarv::EngineCore::resourcesBusy()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        } else {
            break;
        }
    }
    return int(view.Window()->FramesDrawn() - before);
}

void BM_PointLabelsLoad(benchmark::State& state)
{
    if (!view3dStarted()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const int count = int(state.range(0));
    const int side = int(std::ceil(std::sqrt(double(count))));
    std::vector<float> xyz;
    std::vector<uint32_t> ids;
    std::vector<int32_t> numbers;
    for (int i = 0; i < count; ++i) {
        xyz.insert(xyz.end(), {float((i % side) * 10), float((i / side) * 10), 0.0f});
        ids.push_back(uint32_t(i));
        numbers.push_back(i + 1);
    }
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        View3dProbe view;
        view.resize(256, 192);
        if (view.RenderFrame().isNull() || !view.IsViewReady()) {
            state.SkipWithError("no OpenGL view");
            return;
        }
        // A shown view: its own start (the axes and their labels) is drawn.
        view3dDrawUntilIdle(view, 16);
        auto* labels = new velmar_view::cView_VertexData(velmar_view::eView_Points, xyz.data(), uint64_t(count), true);
        labels->elementIds = ids;
        labels->labels = numbers;
        auto* event = new velmar_view::cView_DataEvent(velmar_view::eView_Add, labels);
        event->properties = std::make_unique<velmar_view::sView_Properties>();
        event->properties->labelMode = 2;
        event->properties->SetPointSize(0, 0);
        state.ResumeTiming();
        // The labels are styled as they are added and built for the frames
        // that follow, until the engine asks for no further frame and loads
        // nothing.
        cView_EventDispatcher::Send(event, view.GetEventId());
        const int drawn = view3dDrawUntilIdle(view, 8);
        state.PauseTiming();
        frames += drawn;
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.SetComplexityN(count);
    state.counters["us-per-label"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PointLabelsLoad)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// The measurement view at 1024 x 768 with 10,000 points and 90 cameras.
cORQ_3DMeasurementWg* view3dScene()
{
    // Kept for the program's life, like the engine.
    static cORQ_3DMeasurementWg* view = [] {
        std::unique_ptr<cORQ_3DMeasurementWg> v = view3dShown();
        if (v) {
            v->UpdateMeasuredPoints(view3dPoints(10000).get());
            v->AddCameraPositions(view3dCameras(90).get());
            view3dSettle();
        }
        return v.release();
    }();
    return view;
}

// The shown scene's view, or nothing with the reason handed to the benchmark.
cORQ_3DMeasurementWg* view3dSceneOrSkip(benchmark::State& state)
{
    if (!view3dStarted()) {
        state.SkipWithError("the engine did not start");
        return nullptr;
    }
    cORQ_3DMeasurementWg* view = view3dScene();
    if (!view)
        state.SkipWithError("no OpenGL view");
    return view;
}

void view3dRenderOptions(cORQ_3DMeasurementWg* view, bool antiAliasing, bool ambientOcclusion)
{
    Json::Value c(Json::objectValue);
    c["command"] = "setRenderOption";
    c["composite"] = view->Window()->CompositeId();
    c["anti-aliasing"] = antiAliasing;
    c["anti-aliasing-quality"] = 1;
    c["ambient-occlusion"] = ambientOcclusion;
    std::string reply;
    view->RenderFrame(); // makes the view's context current
    velmar_view::ExecuteJson(c, reply, view->Window()->ContextId());
}

void BM_ViewFrame(benchmark::State& state)
{
    cORQ_3DMeasurementWg* view = view3dSceneOrSkip(state);
    if (!view)
        return;
    const bool defaults = state.range(0) != 0;
    view3dRenderOptions(view, defaults, defaults);
    // Each frame is asked for as the host asks for a new picture: a frame
    // asked for while nothing changed would keep the last one.
    const uint64_t before = view->Window()->FramesDrawn();
    for (auto _ : state) {
        Tarv::kTerra::requestRendering(view->Window()->CompositeId());
        view->RenderFrame();
    }
    state.counters["frames"] =
        benchmark::Counter(double(view->Window()->FramesDrawn() - before), benchmark::Counter::kAvgIterations);
    view3dRenderOptions(view, true, true);
    state.SetLabel(defaults ? "anti-aliasing and ambient occlusion (default)" : "both off");
}
BENCHMARK(BM_ViewFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Qt asks the shown view to paint again (exposure, the widget's own update
// requests) while nothing that shows changed.
void BM_ViewRepaintUnchanged(benchmark::State& state)
{
    cORQ_3DMeasurementWg* view = view3dSceneOrSkip(state);
    if (!view)
        return;
    view3dSettle();
    const uint64_t before = view->Window()->FramesDrawn();
    for (auto _ : state)
        view->repaint();
    state.counters["frames"] =
        benchmark::Counter(double(view->Window()->FramesDrawn() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ViewRepaintUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
