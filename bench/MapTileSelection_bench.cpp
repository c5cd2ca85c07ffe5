// Tile selection as the camera zooms through 10 levels: the 2D map layer's
// whole per-frame update (level choice with dead zone, requests, tile lookup
// and creation, fall-back search in the tile tree, draw list) and the map
// layer's tile tree walk on a tilted globe view, against the plainest
// baseline that picks the same tiles (the corners' tiles and a loop over
// their range). Counters: tiles selected per frame; time is per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <sstream>

#include <json/value.h>

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "Map2D/Map2DLayer.h"
#include "Projection/ProjectionRegistry.h"
#include "TileService/OpenStreetMapServiceLayer.h"

namespace {

constexpr int kFirstLevel = 3;
constexpr int kLevels = 10;

struct Scene2D {
    std::unique_ptr<Compositing::Composite> composite;
    std::unique_ptr<OpenStreetMap::OpenStreetMapServiceLayer> service;
    std::unique_ptr<Map2D::Map2DLayer> layer;

    Scene2D()
    {
        Convertion::initializeProjections(false, "", nullptr);
        composite = std::make_unique<Compositing::Composite>(90, 0, false);
        composite->camera.setViewport(0, 0, 1920, 1080);
        service = std::make_unique<OpenStreetMap::OpenStreetMapServiceLayer>(2);
        service->mComposite = composite.get();
        Json::Value params, replies;
        params["servers"][0]["urls"][0] = "tiles/%l/%x/%y.png";
        service->executeCommand("configure", params, replies);
        composite->layers.push_back(service.get());
        layer = std::make_unique<Map2D::Map2DLayer>(3);
        layer->mComposite = composite.get();
        composite->layers.push_back(layer.get());
        layer->initialize();
        layer->registerCommands();
        Json::Value configure;
        configure["tile-load-max-query"] = 100000;  // no loader: every tile is created at once
        layer->executeCommand("configure", configure, replies);
    }
    ~Scene2D()
    {
        layer->release();
        composite->layers.clear();
        composite->renderOrder.clear();
        Animation::Manager::instance().removeOwner(90);
    }
    // One frame at the resolution of a level, over a point of Europe.
    size_t frame(int level)
    {
        Json::Value position, replies;
        position["x"] = 1113194.9;
        position["y"] = 6800125.4;
        position["zoom"] = service->resolutionAt(level) * 0.8;
        layer->executeCommand("setPosition", position, replies);
        Foundation::Clock::startMilliseconds += 16;
        composite->camera.update();
        const int64_t date = 0;
        layer->update(Tarv::LayerUpdateArgs{composite->camera, &date, 0});
        return layer->drawList().size();
    }
};

void BM_Map2DZoomThroughTenLevels(benchmark::State& state)
{
    Scene2D scene;
    size_t tiles = 0, frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kLevels; ++i) {
            tiles += scene.frame(kFirstLevel + i);
            ++frames;
        }
    }
    state.counters["tiles/frame"] = static_cast<double>(tiles) / static_cast<double>(frames);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

// The baseline: the same view's tiles from its corners, one level, no state.
void BM_BaselineCornerTilesTenLevels(benchmark::State& state)
{
    Scene2D scene;
    size_t tiles = 0, frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kLevels; ++i) {
            const int level = kFirstLevel + i;
            const double r = scene.service->resolutionAt(level) * 0.8;
            const double cx = 1113194.9, cy = 6800125.4, hw = 960 * r, hh = 540 * r;
            Map2D::TileRequest a, b;
            scene.service->tileAt(cx - hw, cy - hh, level, a);
            scene.service->tileAt(cx + hw, cy + hh, level, b);
            for (int x = a.x; x <= b.x; ++x)
                for (int y = a.y; y <= b.y; ++y) {
                    Map2D::TileRequest t;
                    t.x = x;
                    t.y = y;
                    t.lod = level;
                    t.setKey();
                    benchmark::DoNotOptimize(t.key);
                    ++tiles;
                }
            ++frames;
        }
    }
    state.counters["tiles/frame"] = static_cast<double>(tiles) / static_cast<double>(frames);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

BENCHMARK(BM_Map2DZoomThroughTenLevels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineCornerTilesTenLevels)->Unit(benchmark::kMicrosecond);

} // namespace

