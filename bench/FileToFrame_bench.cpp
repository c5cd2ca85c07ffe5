// From a file to the first frame that shows it, through the layers as a host
// drives them (commands, then frames until the data are on screen), on
// Mesa's software rasteriser:
// - a VTK XML PolyData sphere of 130,000 points written by VTK itself ("add"
//   to a "CAE" layer until its pixels are drawn), against VTK 9's own
//   reader on the same file (python3-vtk9, timed inside the script per read);
// - a 3 MB GeoJSON of 3,000 boundary-like polygons with detailed outlines
//   ("addBlob" to a "Features" layer until the layer reports it loaded and a
//   frame shows it), against ogr2ogr reprojecting the same file to
//   EPSG:3857 (gdal-bin, a process, so its start-up is included; skipped
//   with a message when it is not installed).
// "frame_ms" is one frame of the loaded scene: the goal is the peer's time
// (x2 for VTK, x1.5 for GeoJSON) plus one frame.
//
// A fresh process pays the first use of memory once, whoever draws first:
// the software rasteriser's binning memory, the heaps the reader and the
// uploads grow. "first_ms" of a row is its first run in the process, and is
// fair only when that row is the first to draw there. BM_RawGlSphereFrames
// is the frame peer of the VTK row: the same sphere's triangles and outline
// segments drawn by OpenGL directly (the layer's programs, already compiled
// and run once, and its depth, blending, culling and line-width state) on
// the same 256 x 256 EGL pbuffer, its first frame in the process against
// its later ones. Run each row in a process of its own for the first-run
// figures, e.g.
//   bench_file_to_frame --benchmark_filter=BM_VtkSphereToFirstFrame/
//   bench_file_to_frame --benchmark_filter=BM_RawGlSphereFrames/
// A row that was not the first to draw in its process says so in its label.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Cae/CaeLayer.h"
#include "Compositing/LayerManager.h"
#include "Features/FeatureLayer.h"
#include "Legend/ColorRamp.h"
#include "Tarv/EngineLog.h"
#include "Tarv/ICallbackExecutor.h"
#include "Shaders/CaeRecords.h"
#include "Shaders/CaeShaders.h"
#include "Tarv/kTerra.h"
#include "Vtk/VtkHandler.h"
#include "Vtk/VtkReaders.h"
#include "gl/GLTestContext.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kSize = 256;

void fileFrameQuietLog(int, const char* text)
{
    static const bool show = std::getenv("ORQ_BENCH_LOG") != nullptr;
    if (show)
        std::fprintf(stderr, "%s\n", text);
}

// Which layers said they finished loading.
class FileFrameWatch : public Tarv::ICallbackExecutor {
public:
    void callback(int, const std::string& json) override
    {
        Json::Value event;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(json.data(), json.data() + json.size(), &event, nullptr) || !event.isObject() ||
            event.get("action", "").asString() != "loadingInformation" || !event.isMember("loadingComplete"))
            return;
        std::lock_guard<std::mutex> hold(lock);
        complete.push_back(event["loadingComplete"]["id"].asInt());
    }
    bool loaded(int layer)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (int id : complete)
            if (id == layer)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        complete.clear();
    }
    void requestRendering(int) override { asked.store(true); }
    std::mutex lock;
    std::vector<int> complete;
    std::atomic<bool> asked{false};
};

// Polygons shaped like administrative boundaries: 3,000 cells of a jittered
// grid over the world, each outline a wobbly ring of about 50 positions, a
// tenth of them with a second part (an island), with the properties such
// data carry.
std::string boundaryGeoJson(int count)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int columns = 75, rows = (count + columns - 1) / columns;
    const double w = 360.0 / columns, h = 160.0 / rows;
    std::ostringstream out;
    out.precision(10);
    out << R"({"type": "FeatureCollection", "name": "boundaries", "features": [)" << '\n';
    for (int i = 0; i < count; ++i) {
        const double cx = -180 + (i % columns + 0.5) * w, cy = -80 + (i / columns + 0.5) * h;
        const int corners = 40 + int(unit(rng) * 20);
        out << (i ? ",\n" : "") << R"({"type": "Feature", "properties": {"name": "Region )" << i
            << R"(", "iso_code": "R)" << i << R"(", "admin_level": )" << 4 + i % 3 << R"(, "population": )"
            << int(unit(rng) * 1e6) << R"(}, "geometry": )";
        // The first ring's closing position must repeat its first: written
        // without the wobble's noise there.
        std::ostringstream first;
        first.precision(10);
        first << '[';
        double x0 = 0, y0 = 0;
        for (int k = 0; k < corners; ++k) {
            const double a = 2 * M_PI * k / corners;
            const double wobble = 0.8 + 0.2 * std::sin(k * 1.7) + 0.05 * unit(rng);
            const double x = cx + std::cos(a) * w * 0.45 * wobble, y = cy + std::sin(a) * h * 0.45 * wobble;
            if (k == 0) {
                x0 = x;
                y0 = y;
            }
            first << (k ? "," : "") << '[' << x << ',' << y << ']';
        }
        first << ",[" << x0 << ',' << y0 << "]]";
        if (i % 10 == 0) {
            out << R"({"type": "MultiPolygon", "coordinates": [[)" << first.str() << "]";
            std::ostringstream island;
            island.precision(10);
            const double ix = cx + w * 0.3, iy = cy + h * 0.3;
            island << "[[" << ix << ',' << iy << "],[" << ix + w * 0.05 << ',' << iy << "],[" << ix + w * 0.05 << ','
                   << iy + h * 0.05 << "],[" << ix << ',' << iy + h * 0.05 << "],[" << ix << ',' << iy << "]]";
            out << ",[" << island.str() << "]]}}";
        } else {
            out << R"({"type": "Polygon", "coordinates": [)" << first.str() << "]}}";
        }
    }
    out << "\n]}\n";
    return out.str();
}

double timedOutput(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1;
    return pclose(pipe) == 0 ? seconds : -1;
}

// The files of this process's rows, in a folder of its own: the sphere as
// VTK writes it (empty path without python3-vtk9) and VTK's read time.
struct FileFrameFiles {
    fs::path folder;
    fs::path sphere;
    double vtkSeconds = -1;

    FileFrameFiles()
    {
        folder = fs::temp_directory_path() / ("bench-file-frame-" + std::to_string(getpid()));
        fs::create_directories(folder);
        sphere = folder / "sphere.vtp";
        const std::string script = CAE_SCENE_FILES_SCRIPT;
        if (std::system(("/usr/bin/python3 " + script + " --sphere " + sphere.string() + " 130000 > /dev/null 2>&1")
                            .c_str()) == 0)
            vtkSeconds = timedOutput("/usr/bin/python3 " + script + " --time " + sphere.string() + " 5");
        else
            sphere.clear();
    }
    ~FileFrameFiles()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

FileFrameFiles& fileFrameFiles()
{
    static FileFrameFiles files;
    return files;
}

// Whether a row has drawn its data in this process already: a later row's
// first run finds the memory of the first one's frames in place.
bool& fileFrameDrawnBefore()
{
    static bool drawn = false;
    return drawn;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct FileFrameScene {
    OrqTesting::GLTestContext gl{kSize, kSize};
    FileFrameWatch watch;
    int context = -1;
    bool ready = false;
    fs::path folder;
    fs::path sphere, boundaries;
    double vtkSeconds = -1;     // VTK's own read of the sphere
    double ogrSeconds = -1;     // ogr2ogr -t_srs EPSG:3857 of the boundaries
    int nextLayer = 10;

    FileFrameScene()
    {
        Compositing::LayerManager::addBuiltInLayerType("Features", Features::FeatureLayer::create);
        Compositing::LayerManager::addBuiltInLayerType("CAE", CAE::CAELayer::create);
        Tarv::setLogCallback(fileFrameQuietLog);
        folder = fileFrameFiles().folder;
        sphere = fileFrameFiles().sphere;
        vtkSeconds = fileFrameFiles().vtkSeconds;
        boundaries = folder / "boundaries.geojson";
        std::ofstream(boundaries, std::ios::binary) << boundaryGeoJson(3000);
        if (std::system("command -v ogr2ogr > /dev/null 2>&1") == 0) {
            const fs::path target = folder / "reprojected.geojson";
            double best = -1;
            for (int i = 0; i < 3; ++i) {
                fs::remove(target);
                const auto start = Clock::now();
                const std::string command = "ogr2ogr -f GeoJSON -t_srs EPSG:3857 " + target.string() + " " +
                                            boundaries.string() + " > /dev/null 2>&1";
                if (std::system(command.c_str()) != 0) {
                    best = -1;
                    break;
                }
                const double s = std::chrono::duration<double>(Clock::now() - start).count();
                best = best < 0 ? s : std::min(best, s);
            }
            ogrSeconds = best;
        }
        if (!gl.isValid() || !gl.makeCurrent() || !Tarv::kTerra::initialize(R"({"cachePath": ""})"))
            return;
        context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, &watch);
        ready = context >= 0;
    }

    ~FileFrameScene()
    {
        if (context >= 0) {
            std::string reply;
            Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply);
            Tarv::kTerra::destroyContext(context);
        }
        if (gl.isValid())
            Tarv::kTerra::destroy();
        Tarv::setLogCallback(nullptr);
    }

    bool execute(const std::string& command)
    {
        std::string reply;
        if (Tarv::kTerra::execute(context, command, reply))
            return true;
        std::fprintf(stderr, "refused: %s\n%s\n", command.c_str(), reply.c_str());
        return false;
    }

    // A composite of its own for one run: the camera on the data's extent.
    bool composite(const std::string& projection, double left, double right, double bottom, double top)
    {
        execute(R"({"command": "destroyComposite", "composite": -1})");
        const std::string size = std::to_string(kSize);
        return execute(R"({"command": "createComposite", "composite": 1})") &&
               execute(R"({"command": "setCompositeWindow", "composite": 1, "width": )" + size +
                       R"(, "height": )" + size + "}") &&
               (projection.empty() ||
                execute(R"({"command": "setProjection", "composite": 1, "projection": ")" + projection + R"("})")) &&
               execute(R"({"command": "configure", "composite": 1, "clear-r": 0, "clear-g": 0, "clear-b": 0,)"
                       R"( "clear-a": 1})") &&
               execute(R"({"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 100],)"
                       R"( "target": [0, 0, 0], "up": [0, 1, 0]})") &&
               execute(R"({"command": "setCameraOrtho", "composite": 1, "left": )" + std::to_string(left) +
                       R"(, "right": )" + std::to_string(right) + R"(, "bottom": )" + std::to_string(bottom) +
                       R"(, "top": )" + std::to_string(top) + R"(, "near": 1, "far": 1000})");
    }

    // Whether the middle of the frame shows anything but the clear colour.
    static bool centreDrawn()
    {
        uint8_t pixel[4] = {0, 0, 0, 0};
        glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return pixel[0] > 20 || pixel[1] > 20 || pixel[2] > 20;
    }

    double frameMilliseconds()
    {
        const auto start = Clock::now();
        for (int i = 0; i < 5; ++i) {
            Tarv::kTerra::render(context, Tarv::ALL);
            glFinish();
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 5;
    }
};

FileFrameScene& fileFrameScene()
{
    static FileFrameScene scene;
    return scene;
}

// Frames as a host draws them: when the engine asks for one (otherwise the
// host waits a little and looks again). "frames" counts them.
template <class Done>
bool renderUntil(FileFrameScene& scene, Done done, int64_t& frames)
{
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (!scene.watch.asked.exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        Tarv::kTerra::render(scene.context, Tarv::ALL);
        glFinish();
        ++frames;
        if (done())
            return true;
    }
    return false;
}

// Each run's time and minor page faults, and whether the row's first run
// was the first to draw in the process.
struct FileFrameRuns {
    std::vector<double> ms;
    std::vector<long> faults;
    bool firstToDraw = true;
};

// One run of a row, timed from the command that adds the file until done()
// after a frame: a fresh composite and layer first (not timed), one frame
// of the loaded scene after (not timed, "frame_ms"). False when the data
// did not arrive within 60 s. The first run in the process also pays the
// first use of its memory (every page of the heaps the reader, the uploads
// and the rasteriser grow is faulted in once), which the counters
// "first_ms" and "later_ms" show apart.
template <class Done>
bool fileToFrameRun(benchmark::State& state, FileFrameScene& scene, const std::string& add, Done done, int64_t& frames,
                    double& frameMs, FileFrameRuns& runs)
{
    state.PauseTiming();
    Tarv::kTerra::render(scene.context, Tarv::ALL);
    glFinish();
    scene.watch.clear();
    if (runs.ms.empty())
        runs.firstToDraw = !fileFrameDrawnBefore();
    state.ResumeTiming();
    const long faults = minorFaults();
    const auto start = Clock::now();
    scene.execute(add);
    const bool arrived = renderUntil(scene, done, frames);
    runs.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    runs.faults.push_back(minorFaults() - faults);
    fileFrameDrawnBefore() = true;
    state.PauseTiming();
    if (arrived)
        frameMs = scene.frameMilliseconds();
    state.ResumeTiming();
    return arrived;
}

template <class T>
double fileFrameMeanAfterFirst(const std::vector<T>& values)
{
    double sum = 0;
    for (size_t i = 1; i < values.size(); ++i)
        sum += double(values[i]);
    return sum / double(values.size() - 1);
}

// A row's first run in the process and the mean of its later ones; the
// label says when the first run was not the first to draw in the process.
void fileFrameRunCounters(benchmark::State& state, const FileFrameRuns& runs, std::string label = std::string())
{
    if (runs.ms.empty())
        return;
    state.counters["first_ms"] = runs.ms.front();
    state.counters["first_faults"] = double(runs.faults.front());
    if (runs.ms.size() > 1) {
        state.counters["later_ms"] = fileFrameMeanAfterFirst(runs.ms);
        state.counters["later_faults"] = fileFrameMeanAfterFirst(runs.faults);
    }
    if (!runs.firstToDraw)
        label += std::string(label.empty() ? "" : "; ") + "first_ms is not the first frame in the process: run alone";
    if (!label.empty())
        state.SetLabel(label);
}

void BM_VtkSphereToFirstFrame(benchmark::State& state)
{
    FileFrameScene& scene = fileFrameScene();
    if (!scene.ready || scene.sphere.empty()) {
        state.SkipWithError("no OpenGL context, or python3-vtk9 missing (no sphere file)");
        return;
    }
    double frameMs = 0;
    int64_t frames = 0;
    static FileFrameRuns runs;
    for (auto _ : state) {
        state.PauseTiming();
        scene.composite("", -1.2, 1.2, -1.2, 1.2);
        const int layer = scene.nextLayer++;
        scene.execute(R"({"command": "createLayer", "composite": 1, "type": "CAE", "layer": )" +
                      std::to_string(layer) +
                      R"(, "execute": [{"command": "createDummyColorTexture", "name": "p", "min": 0, "max": 4}]})");
        state.ResumeTiming();
        const std::string target = R"("composite": 1, "layer": )" + std::to_string(layer);
        const std::string add = R"([{"command": "add", )" + target +
                                R"(, "type": "VTK", "base_url": "", "filename": ")" + scene.sphere.string() +
                                R"("}, {"command": "drawDataSet", )" + target + R"(, "name": "p"}])";
        // Until the sphere's pixels are on screen.
        if (!fileToFrameRun(state, scene, add, [] { return FileFrameScene::centreDrawn(); }, frames, frameMs,
                            runs)) {
            state.SkipWithError("the sphere was not drawn within 60 s");
            return;
        }
    }
    state.counters["frame_ms"] = frameMs;
    state.counters["frames_asked"] = double(frames) / double(state.iterations());
    fileFrameRunCounters(state, runs);
    if (scene.vtkSeconds > 0) {
        state.counters["vtk_read_ms"] = scene.vtkSeconds * 1000;
        state.counters["goal_ms"] = scene.vtkSeconds * 2000 + frameMs;
    }
}

void BM_GeoJsonBoundariesToSettled(benchmark::State& state)
{
    FileFrameScene& scene = fileFrameScene();
    if (!scene.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    double frameMs = 0;
    int64_t frames = 0;
    static FileFrameRuns runs;
    for (auto _ : state) {
        state.PauseTiming();
        scene.composite("EPSG:3857", -20037508.34, 20037508.34, -20037508.34, 20037508.34);
        const int layer = scene.nextLayer++;
        scene.execute(R"({"command": "createLayer", "composite": 1, "type": "Features", "layer": )" +
                      std::to_string(layer) +
                      R"(, "execute": [{"command": "setStyle", "styles": [{"key": "default",)"
                      R"( "poly-inner-color": [0.2, 0.7, 0.2, 1], "poly-outer-size": 1,)"
                      R"( "poly-outer-color": [1, 1, 1, 1]}]}]})");
        state.ResumeTiming();
        const std::string add = R"({"command": "addBlob", "composite": 1, "layer": )" + std::to_string(layer) +
                                R"(, "address": ")" + scene.boundaries.string() + R"("})";
        // Until the layer reports the data loaded: the frame that reports it
        // is the one that draws them.
        if (!fileToFrameRun(state, scene, add, [&] { return scene.watch.loaded(layer); }, frames, frameMs,
                            runs)) {
            state.SkipWithError("the boundaries did not load within 60 s");
            return;
        }
    }
    state.counters["frame_ms"] = frameMs;
    state.counters["frames_asked"] = double(frames) / double(state.iterations());
    if (scene.ogrSeconds > 0) {
        state.counters["ogr2ogr_ms"] = scene.ogrSeconds * 1000;
        state.counters["goal_ms"] = scene.ogrSeconds * 1500 + frameMs;
        fileFrameRunCounters(state, runs);
    } else {
        fileFrameRunCounters(state, runs, "ogr2ogr (gdal-bin) not installed: no peer figure");
    }
}


// The VTK row's frame peer: the sphere's triangles and outline segments, as
// the layer's reader builds them from the same file, drawn by OpenGL
// directly with the layer's mesh and outline programs and state: the mesh
// coloured by "p" through a 512-entry ramp, the outlines in static green,
// depth test (less or equal) and writes, blending, no face culling, lines
// 2 pixels wide, on the same 256 x 256 EGL pbuffer and camera.
struct RawSphereScene {
    OrqTesting::GLTestContext gl{kSize, kSize};
    std::string error;
    GLuint mesh = 0, cells = 0;
    GLuint vertices = 0, triangles = 0, edges = 0, ramp = 0;
    GLsizei triangleIndices = 0, edgeIndices = 0;
    uint32_t fields = 0;

    RawSphereScene()
    {
        const fs::path& sphere = fileFrameFiles().sphere;
        if (!gl.isValid() || !gl.makeCurrent() || sphere.empty()) {
            error = "no OpenGL context, or python3-vtk9 missing (no sphere file)";
            return;
        }
        // Read on a thread of its own, as the layer's loader threads read:
        // the reader's memory does not come from the heap that this thread's
        // frames then use.
        CAE::CAEPolyHostData host;
        bool read = false;
        std::thread([&] {
            std::ifstream in(sphere, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            CAE::VTKHandler handler(nullptr, "");
            const auto file = std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(
                handler.load(bytes.data(), bytes.size(), sphere.string()));
            read = file && file->buildHostData(host) && !host.triangles.empty() && !host.edges.empty();
        }).join();
        if (!read) {
            error = "the sphere did not read";
            return;
        }
        fields = host.fields;
        // The programs the layer draws the two passes with: "mesh", and for
        // outlines in their static colour "solid" where the shader has it.
        const std::vector<Render::OGL20::ProgramSource> sources = Render::OGL20::CAEPolyShader::programSources();
        auto source = [&](const char* name, const char* otherwise) {
            for (const char* wanted : {name, otherwise})
                for (const Render::OGL20::ProgramSource& s : sources)
                    if (s.program == wanted)
                        return s;
            return Render::OGL20::ProgramSource();
        };
        const Render::OGL20::ProgramSource meshSource = source("mesh", "mesh"), cellSource = source("solid", "cells");
        std::string log;
        mesh = OrqTesting::buildProgram(meshSource.vertex, meshSource.fragment, log, "position");
        cells = OrqTesting::buildProgram(cellSource.vertex, cellSource.fragment, log, "position");
        if (!mesh || !cells) {
            error = "the layer's programs did not build: " + log;
            return;
        }
        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(host.vertices.size() * 4), host.vertices.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &triangles);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, triangles);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(host.triangles.size() * 4), host.triangles.data(),
                     GL_STATIC_DRAW);
        glGenBuffers(1, &edges);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, edges);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(host.edges.size() * 4), host.edges.data(), GL_STATIC_DRAW);
        triangleIndices = GLsizei(host.triangles.size());
        edgeIndices = GLsizei(host.edges.size());
        const std::vector<uint32_t> texels = Render::buildColorRamp({});
        glGenTextures(1, &ramp);
        glBindTexture(GL_TEXTURE_2D, ramp);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Render::kColorRampEntries, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The programs' first run (their code for this state is made then):
        // a frame of one triangle and one segment.
        frame(3, 2);
    }

    // Binds a program with the layer's uniforms and the vertex inputs: the
    // position and the fields the file has, the others a constant 0.
    void use(GLuint program, bool staticColour)
    {
        glUseProgram(program);
        // Camera at (0, 0, 100) looking at the origin, orthographic over
        // [-1.2, 1.2] both ways, near 1, far 1000 (column-major).
        const float n = 1, f = 1000, eye = 100, half = 1.2f;
        const float mvp[16] = {1 / half, 0, 0, 0, 0, 1 / half, 0, 0, 0, 0, -2 / (f - n), 0,
                               0,        0, 2 * eye / (f - n) - (f + n) / (f - n), 1};
        glUniformMatrix4fv(glGetUniformLocation(program, "MVPMatrix"), 1, GL_FALSE, mvp);
        const float green[4] = {0, 1, 0, 1};
        glUniform4fv(glGetUniformLocation(program, "staticColor"), 1, green);
        glUniform1i(glGetUniformLocation(program, "attrType"), staticColour ? 0 : 4);
        glUniform1f(glGetUniformLocation(program, "flags"), float(Render::CAEPolyOption::Defaults));
        glUniform1f(glGetUniformLocation(program, "valueMin"), 0.0f);
        glUniform1f(glGetUniformLocation(program, "valueMax"), 4.0f);
        glUniform1i(glGetUniformLocation(program, "colTex"), 0);
        static const char* const kNames[6] = {"U", "UNear", "k", "nut", "omega", "p"};
        const GLsizei stride = GLsizei(Render::caeVertexBytes(fields));
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        for (GLint i = 0; i < 16; ++i)
            glDisableVertexAttribArray(GLuint(i));
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(0);
        for (uint32_t i = 0; i < 6; ++i) {
            const GLint location = glGetAttribLocation(program, kNames[i]);
            const int32_t offset = Render::caeFieldOffset(fields, 1u << i);
            if (location < 0)
                continue;
            if (offset < 0) {
                glVertexAttrib4f(GLuint(location), 0, 0, 0, 1);
                continue;
            }
            glVertexAttribPointer(GLuint(location), GLint(Render::caeFieldFloats(1u << i)), GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(uintptr_t(offset)));
            glEnableVertexAttribArray(GLuint(location));
        }
    }

    // One frame of the first triangleCount and edgeCount indices.
    void frame(GLsizei triangleCount, GLsizei edgeCount)
    {
        glViewport(0, 0, kSize, kSize);
        glClearColor(0, 0, 0, 1);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glLineWidth(2.0f);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, ramp);
        use(mesh, false);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, triangles);
        glDrawElements(GL_TRIANGLES, triangleCount, GL_UNSIGNED_INT, nullptr);
        use(cells, true);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, edges);
        glDrawElements(GL_LINES, edgeCount, GL_UNSIGNED_INT, nullptr);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glFinish();
    }
};

// The sphere's first frame in the process (its first iteration) and its
// later frames, by OpenGL directly; the goal of the VTK row read with
// either frame: "goal_first_ms" and "goal_later_ms".
void BM_RawGlSphereFrames(benchmark::State& state)
{
    static RawSphereScene scene;
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    scene.gl.makeCurrent();
    const bool firstToDraw = !fileFrameDrawnBefore();
    FileFrameRuns runs;
    runs.firstToDraw = firstToDraw;
    for (auto _ : state) {
        const long faults = minorFaults();
        const auto start = Clock::now();
        scene.frame(scene.triangleIndices, scene.edgeIndices);
        runs.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        runs.faults.push_back(minorFaults() - faults);
        fileFrameDrawnBefore() = true;
    }
    // The outlines cover the middle of the sphere.
    if (!FileFrameScene::centreDrawn()) {
        state.SkipWithError("the sphere was not drawn");
        return;
    }
    fileFrameRunCounters(state, runs);
    const double vtkSeconds = fileFrameFiles().vtkSeconds;
    if (vtkSeconds > 0 && runs.ms.size() > 1) {
        state.counters["vtk_read_ms"] = vtkSeconds * 1000;
        state.counters["goal_first_ms"] = vtkSeconds * 2000 + runs.ms.front();
        state.counters["goal_later_ms"] = vtkSeconds * 2000 + fileFrameMeanAfterFirst(runs.ms);
    }
}

} // namespace

BENCHMARK(BM_VtkSphereToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GeoJsonBoundariesToSettled)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawGlSphereFrames)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
