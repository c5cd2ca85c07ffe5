// A frame of a feature map: 100,000 features (points, lines and polygons
// with a hole, a third each, every one with its own id, under three styles)
// loaded into a "Features" layer, from one blob and from 400 blobs of 250
// (as many feature data as a map of server tiles), drawn through the
// engine's whole frame (update, render list, filter stack, feature shaders)
// on Mesa's software rasteriser; against the same frame with the layers
// hidden (the floor every frame of the composite pays) and with 1,000
// features. CPU time is the rendering thread's: with llvmpipe it includes
// the vertex stage, which runs on that thread. "allocations/frame" counts
// what the frame allocates through operator new (the engine's and the
// driver's C++ parts): it must not grow with the number of features.
// "getFeatureIds" on the same layers, reply text included: its time per id
// must stay flat from 1,000 to 100,000 features.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <atomic>
#include <new>

#include "Compositing/LayerManager.h"
#include "Features/FeatureBlobWriter.h"
#include "Features/FeatureLayer.h"
#include "Tarv/EngineLog.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"


// Every allocation through operator new in this program is counted, so the
// frames can show how many they make (none per feature is the aim).
namespace {
std::atomic<uint64_t> gFeatureBenchAllocations{0};
}

__attribute__((noinline)) void* operator new(std::size_t size)
{
    gFeatureBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
constexpr int kFrameSize = 512;
constexpr int kTiles = 20;      // 20 x 20 blobs in layer 4
constexpr int kPerTile = 250;   // features in each

// The engine's log only when asked for (ORQ_BENCH_LOG=1).
void quietLog(int, const char* text)
{
    static const bool show = std::getenv("ORQ_BENCH_LOG") != nullptr;
    if (show)
        std::fprintf(stderr, "%s\n", text);
}

// Features on a grid of cells over a square (x0, y0, width wide; by default
// the whole 1,000 x 1,000 unit map), each a few units wide.
std::string featureBlob(int count, double x0 = -500, double y0 = -500, double width = 1000, int firstId = 0)
{
    Tarv::FeatureBlobWriter w;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const int side = static_cast<int>(std::ceil(std::sqrt(double(count))));
    const double cell = width / side;
    for (int i = 0; i < count; ++i) {
        const double x = x0 + (i % side + 0.5) * cell, y = y0 + (i / side + 0.5) * cell;
        const double r = cell * 0.35;
        const std::string id = "f" + std::to_string(firstId + i);
        if (i % 3 == 0) {
            w.beginPoint();
            w.setStringId(id);
            w.addPoint(x, y, 0);
            w.addMetadata("style", "well", 2);
            w.endFeature();
        } else if (i % 3 == 1) {
            w.beginPolyline();
            w.setStringId(id);
            for (int k = 0; k < 4; ++k)
                w.addNode(x - r + k * r * 0.66, y + jitter(rng) * r, 0, 0);
            w.addMetadata("style", "road", 2);
            w.endFeature();
        } else {
            w.beginCollection();
            w.setStringId(id);
            w.addMetadata("style", "park", 2);
            w.beginCollection();
            w.beginRing();
            for (auto p : {std::array<double, 2>{-r, -r}, {r, -r}, {r, r}, {-r, r}, {-r, -r}})
                w.addNode(x + p[0], y + p[1], 0, 0);
            w.endFeature();
            w.beginRing();
            for (auto p : {std::array<double, 2>{-r / 3, -r / 3}, {-r / 3, r / 3}, {r / 3, r / 3}, {-r / 3, -r / 3}})
                w.addNode(x + p[0], y + p[1], 0, 0);
            w.endFeature();
            w.endFeature();
            w.endFeature();
        }
    }
    std::string blob;
    w.serialize(blob);
    return blob;
}

// Which layers said they finished loading.
class LoadWatch : public Tarv::ICallbackExecutor {
public:
    void callback(int, const std::string& json) override
    {
        Json::Value event;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(json.data(), json.data() + json.size(), &event, nullptr) || !event.isObject() ||
            event.get("action", "").asString() != "loadingInformation")
            return;
        std::lock_guard<std::mutex> hold(lock);
        if (event.isMember("loadingComplete"))
            complete.insert(event["loadingComplete"]["id"].asInt());
        if (event.isMember("loadingInProgress"))
            complete.erase(event["loadingInProgress"]["id"].asInt());
    }
    bool loaded(int layer)
    {
        std::lock_guard<std::mutex> hold(lock);
        return complete.count(layer) != 0;
    }
    std::mutex lock;
    std::set<int> complete;
};

struct FeatureMap {
    OrqTesting::GLTestContext gl{kFrameSize, kFrameSize};
    LoadWatch watch;
    int context = -1;
    bool ready = false;
    fs::path folder;

    FeatureMap()
    {
        // libORQ.so takes the layer library whole; a program linking it
        // statically registers the layer type itself.
        Compositing::LayerManager::addBuiltInLayerType("Features", Features::FeatureLayer::create);
        Tarv::setLogCallback(quietLog);
        if (!gl.isValid() || !gl.makeCurrent() || !Tarv::kTerra::initialize(R"({"cachePath": ""})"))
            return;
        context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, &watch);
        if (context < 0)
            return;
        folder = fs::temp_directory_path() / ("bench-features-" + std::to_string(getpid()));
        fs::create_directories(folder);
        const fs::path big = folder / "map100k.blob", small = folder / "map1k.blob";
        std::ofstream(big, std::ios::binary) << featureBlob(100000);
        std::ofstream(small, std::ios::binary) << featureBlob(1000);
        const std::string styles =
            R"("styles": [)"
            R"({"key": "road", "line-inner-size": 2, "line-inner-color": [1, 0, 0, 1],)"
            R"( "line-outer-size": 3, "line-outer-color": [1, 1, 1, 1]},)"
            R"({"key": "park", "poly-inner-color": [0, 0.8, 0, 1], "poly-outer-size": 1,)"
            R"( "poly-outer-color": [0, 0, 0, 1]},)"
            R"({"key": "well", "point-inner-size": 3, "point-inner-color": [0, 0, 1, 1],)"
            R"( "point-outer-size": 5, "point-outer-color": [1, 1, 0, 1]}])";
        const std::string size = std::to_string(kFrameSize);
        for (const std::string& command : {
                 std::string(R"({"command": "createComposite", "composite": 1})"),
                 R"({"command": "setCompositeWindow", "composite": 1, "width": )" + size + R"(, "height": )" + size +
                     "}",
                 std::string(R"({"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 50],)"
                             R"( "target": [0, 0, 0], "up": [0, 1, 0]})"),
                 std::string(R"({"command": "setCameraOrtho", "composite": 1, "left": -520, "right": 520,)"
                             R"( "bottom": -520, "top": 520, "near": 1, "far": 100})"),
                 std::string(R"({"command": "createLayer", "composite": 1, "type": "Features", "layer": 2})"),
                 std::string(R"({"command": "createLayer", "composite": 1, "type": "Features", "layer": 3})"),
                 R"({"command": "setStyle", "composite": 1, "layer": 2, )" + styles + "}",
                 R"({"command": "setStyle", "composite": 1, "layer": 3, )" + styles + "}",
                 R"({"command": "addBlob", "composite": 1, "layer": 2, "address": ")" + big.string() + R"("})",
                 R"({"command": "addBlob", "composite": 1, "layer": 3, "address": ")" + small.string() + R"("})",
                 std::string(R"({"command": "createLayer", "composite": 1, "type": "Features", "layer": 4})"),
                 R"({"command": "setStyle", "composite": 1, "layer": 4, )" + styles + "}"}) {
            std::string reply;
            if (!Tarv::kTerra::execute(context, command, reply)) {
                std::fprintf(stderr, "refused: %s\n%s\n", command.c_str(), reply.c_str());
                return;
            }
        }
        // Layer 4: the same 100,000 features as 400 blobs of 250 (a map of
        // tiles): as many feature data, each with its own buffers.
        for (int t = 0; t < kTiles * kTiles; ++t) {
            const double w = 1000.0 / kTiles;
            const fs::path tile = folder / ("tile" + std::to_string(t) + ".blob");
            std::ofstream(tile, std::ios::binary)
                << featureBlob(kPerTile, -500 + (t % kTiles) * w, -500 + (t / kTiles) * w, w, t * kPerTile);
            std::string reply;
            if (!Tarv::kTerra::execute(context,
                                       R"({"command": "addBlob", "composite": 1, "layer": 4, "address": ")" +
                                           tile.string() + R"(", "name": "tile)" + std::to_string(t) + R"("})",
                                       reply))
                return;
        }
        const auto start = std::chrono::steady_clock::now();
        while (!(watch.loaded(2) && watch.loaded(3) && watch.loaded(4)) && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            Tarv::kTerra::render(context, Tarv::ALL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The first frames after the load build and upload the geometry.
        for (int i = 0; i < 3; ++i)
            Tarv::kTerra::render(context, Tarv::ALL);
        ready = watch.loaded(2) && watch.loaded(3) && watch.loaded(4);
    }

    ~FeatureMap()
    {
        if (!gl.isValid())
            return;
        if (context >= 0) {
            std::string reply;
            Tarv::kTerra::execute(context, R"({"command": "destroyComposite", "composite": -1})", reply);
            Tarv::kTerra::destroyContext(context);
        }
        Tarv::kTerra::destroy();
        std::error_code ec;
        fs::remove_all(folder, ec);
        Tarv::setLogCallback(nullptr);
    }

    void show(int layer, bool visible)
    {
        std::string reply;
        Tarv::kTerra::execute(context,
                              R"({"command": "setLayerVisible", "composite": 1, "layer": )" + std::to_string(layer) +
                                  R"(, "visible": )" + (visible ? "true" : "false") + "}",
                              reply);
    }
};

// Pixels that are neither the clear colour nor black: a frame that draws
// nothing must not pass for a fast one.
int featurePixels()
{
    std::vector<uint8_t> pixels(size_t(kFrameSize) * kFrameSize * 4);
    glReadPixels(0, 0, kFrameSize, kFrameSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int drawn = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        drawn += (pixels[i] > 100 || pixels[i + 1] > 100 || pixels[i + 2] > 100) ? 1 : 0;
    return drawn;
}

FeatureMap& featureMap()
{
    static FeatureMap map;
    return map;
}

// Frames with the layer of 100,000 features in one blob (2), in 400 blobs (4)
// or of 1,000 features (3) shown, or none (0).
void runFrames(benchmark::State& state, int layer, int features)
{
    FeatureMap& map = featureMap();
    if (!map.ready) {
        state.SkipWithError("no OpenGL context, or the features did not load");
        return;
    }
    for (int l : {2, 3, 4})
        map.show(l, layer == l);
    Tarv::kTerra::render(map.context, Tarv::ALL);
    const uint64_t allocationsBefore = gFeatureBenchAllocations.load();
    for (auto _ : state) {
        Tarv::kTerra::render(map.context, Tarv::ALL);
        glFinish();
    }
    state.counters["allocations/frame"] =
        double(gFeatureBenchAllocations.load() - allocationsBefore) / double(state.iterations());
    state.counters["drawn_pixels"] = featurePixels();
    state.SetItemsProcessed(int64_t(state.iterations()) * features);
}

void BM_FeatureMapFrame100k(benchmark::State& state)
{
    runFrames(state, 2, 100000);
}
BENCHMARK(BM_FeatureMapFrame100k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FeatureMapFrame100kIn400Blobs(benchmark::State& state)
{
    runFrames(state, 4, kTiles * kTiles * kPerTile);
}
BENCHMARK(BM_FeatureMapFrame100kIn400Blobs)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FeatureMapFrame1k(benchmark::State& state)
{
    runFrames(state, 3, 1000);
}
BENCHMARK(BM_FeatureMapFrame1k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FeatureMapHidden(benchmark::State& state)
{
    runFrames(state, 0, 0);
}
BENCHMARK(BM_FeatureMapHidden)->Unit(benchmark::kMillisecond)->Iterations(20);

// The ids of a layer through the command pipeline, the reply text included.
void runFeatureIds(benchmark::State& state, int layer, int features)
{
    FeatureMap& map = featureMap();
    if (!map.ready) {
        state.SkipWithError("no OpenGL context, or the features did not load");
        return;
    }
    const std::string command =
        R"({"command": "getFeatureIds", "composite": 1, "layer": )" + std::to_string(layer) + "}";
    size_t replySize = 0;
    for (auto _ : state) {
        std::string reply;
        if (!Tarv::kTerra::execute(map.context, command, reply)) {
            state.SkipWithError("getFeatureIds refused");
            return;
        }
        replySize = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["reply_bytes"] = double(replySize);
    state.SetItemsProcessed(int64_t(state.iterations()) * features);
}

void BM_FeatureIds1k(benchmark::State& state)
{
    runFeatureIds(state, 3, 1000);
}
BENCHMARK(BM_FeatureIds1k)->Unit(benchmark::kMillisecond);

void BM_FeatureIds100k(benchmark::State& state)
{
    runFeatureIds(state, 2, 100000);
}
BENCHMARK(BM_FeatureIds100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FeatureIds100kIn400Blobs(benchmark::State& state)
{
    runFeatureIds(state, 4, kTiles * kTiles * kPerTile);
}
BENCHMARK(BM_FeatureIds100kIn400Blobs)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
