// The terrain as other layers of a composite find and ask it: a map layer made
// through the engine's commands over height tiles served on the loopback
// interface, found only by the layers created after it, answering ground
// heights equal to the function the tiles were generated from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <regex>
#include <string>
#include <thread>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/TerrainService.h"
#include "Foundation/Camera.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "Render/RenderList.h"
#include "Shaders/CommandShader.h"
#include "Resource/Texture.h"
#include "Map/MapLayer.h"
#include "MapRegistration.h"
#include "Image/MapTestTiles.h"
#include "Net/TestHttpServer.h"
#include "Tarv/kTerra.h"
#include "TileService/IMap2DTileService.h"
#include "TileService/TileServiceRegistration.h"
#include "gl/GLTestContext.h"

namespace {

using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

// The ground the tiles describe: a plane over Web Mercator metres, which the
// terrain's piecewise-linear surface reproduces up to the single precision of
// the stored heights.
double groundPlane(double x, double y)
{
    return 250 + 2e-4 * x + 5e-4 * y;
}

// Height tiles of groundPlane under /height/, a small image as /grass.png.
void serveTiles(const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send)
{
    static const std::regex kHeight("/height/(\\d+)/(\\d+)/(\\d+)\\.raw");
    std::smatch m;
    if (std::regex_match(request.path, m, kHeight))
        send(TestHttpServer::response(
            200, MapTest::heightTileRaw(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), groundPlane),
            {"Content-Type: application/octet-stream"}));
    else if (request.path == "/grass.png")
        send(TestHttpServer::response(200, MapTest::solidTilePng(20, 160, 20, 8), {"Content-Type: image/png"}));
    else
        send(TestHttpServer::response(404, "no such tile"));
}

class TerrainServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OrqTesting::GLTestContext>(64, 48);
        if (!gl->isValid()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                FAIL() << gl->error();
            GTEST_SKIP() << gl->error();
        }
        ASSERT_TRUE(gl->makeCurrent());
        // As at the product library's load.
        Map::registerMapLayers();
        Map2D::registerTileServiceLayers();
        ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
        context = Tarv::kTerra::createContext({}, nullptr);
        ASSERT_NE(context, -1);
    }
    void TearDown() override
    {
        if (context != -1) {
            run(R"({"command": "destroyComposite", "composite": 1})");
            Tarv::kTerra::destroyContext(context);
        }
        Tarv::kTerra::destroy();
    }
    bool run(const std::string& command)
    {
        std::string reply;
        const bool ok = Tarv::kTerra::execute(context, command, reply);
        EXPECT_TRUE(ok) << command << "\n" << reply;
        return ok;
    }
    // A composite looking straight down on (x, y) from a height, the view
    // width across (4:3).
    void makeComposite(double x = 0, double y = 0, double width = 2500000, double height = 10000000)
    {
        const std::string at = std::to_string(x) + ", " + std::to_string(y);
        const double w = width / 2, h = width * 3 / 8;
        run(R"([{"command": "createComposite", "composite": 1},
                {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
                {"command": "setProjection", "composite": 1, "projection": "EPSG:3857"},
                {"command": "setCameraLookAt", "composite": 1, "position": [)" + at + ", " + std::to_string(height) +
            R"(], "target": [)" + at + R"(, 0], "up": [0, 1, 0]},
                {"command": "setCameraOrtho", "composite": 1, "left": )" + std::to_string(-w) + R"(, "right": )" +
            std::to_string(w) + R"(, "bottom": )" + std::to_string(-h) + R"(, "top": )" + std::to_string(h) +
            R"(, "near": 1, "far": )" + std::to_string(2 * height) + "}])");
    }
    // Draws until the test holds (at most ~20 s).
    template <typename Done>
    bool drawUntil(Done done)
    {
        for (int i = 0; i < 2000; ++i) {
            if (done())
                return true;
            Tarv::kTerra::render(context, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    void addService(int id, const std::string& name, int port)
    {
        run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": )" +
            std::to_string(id) + R"(, "name": ")" + name + R"(", "execute": {"command": "configure", "max-lod": 3,
            "is-heightmap": true, "servers": [{"urls": ["http://127.0.0.1:)" +
            std::to_string(port) + R"(/height/%l/%x/%y.raw"]}]}})");
    }
    Compositing::Composite* composite() { return Compositing::CompositeManager::instance()->getComposite(1); }
    Tarv::IBaseLayer* layer(int id)
    {
        for (Tarv::IBaseLayer* l : composite()->layers)
            if (l->mId == id)
                return l;
        return nullptr;
    }

    std::unique_ptr<OrqTesting::GLTestContext> gl;
    int context = -1;
};

TEST_F(TerrainServiceTest, LayersAfterTheMapFindItAndReadGroundHeights)
{
    TestHttpServer server(serveTiles);
    makeComposite();
    addService(2, "heights", server.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    addService(5, "later", server.port());

    Tarv::IBaseLayer* mapLayer = layer(4);
    ASSERT_NE(mapLayer, nullptr);
    const std::vector<Tarv::IBaseLayer*>& layers = composite()->layers;
    // Created before the map layer: no terrain, although one exists now.
    EXPECT_EQ(Map::findTerrainBelow(layer(2), layers), nullptr);
    // The map layer itself and every layer after it find the map layer.
    Map::ITerrainService* terrain = Map::findTerrainBelow(layer(5), layers);
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(dynamic_cast<Tarv::IBaseLayer*>(terrain), mapLayer);
    EXPECT_EQ(Map::findTerrainBelow(mapLayer, layers), terrain);
    EXPECT_EQ(Map::findTerrainService(layer(5), layers), terrain);
    // A layer that is not in the list, and the first layer of a list without terrain.
    EXPECT_EQ(Map::findTerrainBelow(nullptr, layers), nullptr);
    EXPECT_EQ(Map::findTerrainBelow(layer(2), {layer(2), mapLayer}), nullptr);

    struct Point {
        double x, y;
    };
    const double lon5 = 5 * 111319.49079327358;
    const double lat3 = std::log(std::tan((90 + 3) * M_PI / 360)) * 180 / M_PI * 111319.49079327358;
    const Point points[] = {{0, 0},       {300000, -200000},  {-900000, 700000}, {123456.5, 654321.25},
                            {1000000, 0}, {-777777, -888888}, {0.5, -0.25},      {lon5, lat3}};
    // Draw until every point has ground under it.
    auto allAnswer = [&] {
        for (const Point& p : points) {
            const double at[3] = {p.x, p.y, 0};
            double out[3];
            int32_t level = -1;
            if (!terrain->terrainHeightAt(at, out, level))
                return false;
        }
        return true;
    };
    drawUntil(allAnswer);
    for (const Point& p : points) {
        const double at[3] = {p.x, p.y, 9000};  // a point above the ground finds the ground below it
        double out[3] = {0, 0, 0};
        int32_t level = -1;
        ASSERT_TRUE(terrain->terrainHeightAt(at, out, level)) << p.x << "," << p.y;
        EXPECT_NEAR(out[0], p.x, 1e-6);
        EXPECT_NEAR(out[1], p.y, 1e-6);
        EXPECT_NEAR(out[2], groundPlane(p.x, p.y), 0.01) << p.x << "," << p.y;
        EXPECT_GE(level, 0);
    }
    // The elevation service is draped: the terrain reports when it finished loading.
    auto* heights = dynamic_cast<Map2D::IMap2DTileService*>(layer(2));
    ASSERT_NE(heights, nullptr);
    EXPECT_TRUE(drawUntil([&] { return heights->loadingReportState == 2; }));
    // Beyond the edge of the Web Mercator world there is no ground.
    const double beyond[3] = {30000000, 0, 0};
    double out[3];
    int32_t level = 0;
    EXPECT_FALSE(terrain->terrainHeightAt(beyond, out, level));

    // Every terrain tile drawn is built and lies in the composite projection
    // where its key says, boxed around the ground's heights; a tile far finer
    // than anything drawn is not built.
    auto* map = dynamic_cast<Map::MapLayer*>(mapLayer);
    ASSERT_NE(map, nullptr);
    const std::vector<MapGeometry::TileKey> drawn = map->geometry()->selectedKeys();
    ASSERT_FALSE(drawn.empty());
    for (const MapGeometry::TileKey& key : drawn) {
        EXPECT_TRUE(terrain->isTileReady(key.x, key.y, key.lod)) << key.x << "," << key.y << "," << key.lod;
        double box[6], rect[4];
        ASSERT_TRUE(terrain->getTileBounds(key.x, key.y, key.lod, box));
        MapGeometry::keyRectangle(key, rect);
        EXPECT_NEAR(box[0], rect[0], 1e-3);
        EXPECT_NEAR(box[1], rect[1], 1e-3);
        EXPECT_NEAR(box[3], rect[2], 1e-3);
        EXPECT_NEAR(box[4], rect[3], 1e-3);
        const double centre[2] = {(rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2};
        if (std::fabs(centre[0]) < 1.25e6 && std::fabs(centre[1]) < 1e6) {
            EXPECT_LE(box[2], groundPlane(centre[0], centre[1]) + 0.01);
            EXPECT_GE(box[5], groundPlane(centre[0], centre[1]) - 0.01);
        }
    }
    EXPECT_FALSE(terrain->isTileReady(40000, 30000, 16));
}

// "sort-tiles" puts the terrain tiles nearest the eye first in the draw list;
// "default-texture" loads its image before any tile.
TEST_F(TerrainServiceTest, TerrainSettingsOfTheMapLayer)
{
    TestHttpServer server(serveTiles);
    makeComposite(20000, 10000, 192000, 20000);  // over the corner of four level-3 tiles, 3 km a pixel
    addService(2, "heights", server.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    auto* map = dynamic_cast<Map::MapLayer*>(layer(4));
    ASSERT_NE(map, nullptr);
    const double eye[2] = {20000, 10000};
    // The distances from the eye to the terrain meshes, in draw order.
    auto drawnDistances = [&] {
        Render::RenderList list;
        const int64_t date = 0;
        map->render(Tarv::LayerRenderArgs{composite()->camera, list, &date, 0});
        std::vector<double> d;
        for (const Render::RenderEntry& e : list)
            if (e.kind != Render::RenderCommand::kKind &&
                e.renderable->renderableType != Render::Map2DRenderState::kKind) {
                const double* b = e.renderable->bounds;
                const double dx = std::max({b[0] - eye[0], 0.0, eye[0] - b[3]});
                const double dy = std::max({b[1] - eye[1], 0.0, eye[1] - b[4]});
                d.push_back(std::sqrt(dx * dx + dy * dy));
            }
        return d;
    };
    const double ground[3] = {eye[0], eye[1], 0};
    double out[3];
    int32_t level = 0;
    ASSERT_TRUE(drawUntil([&] {
        return map->terrainHeightAt(ground, out, level) && map->geometry()->idle() && drawnDistances().size() >= 4;
    }));
    const std::vector<double> unsorted = drawnDistances();
    auto listed = [](const std::vector<double>& d) {
        std::string text;
        for (double v : d)
            text += std::to_string(v) + " ";
        return text;
    };
    EXPECT_FALSE(std::is_sorted(unsorted.begin(), unsorted.end())) << listed(unsorted);
    run(R"({"command": "configure", "composite": 1, "layer": 4, "sort-tiles": true})");
    Tarv::kTerra::render(context, -1);
    const std::vector<double> sorted = drawnDistances();
    ASSERT_EQ(sorted.size(), unsorted.size());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << listed(sorted);
    EXPECT_EQ(sorted.front(), 0.0);
    {
        // The terrain's render states frame its tiles: culling first, the
        // tiles' stencil state before them, the pop last.
        Render::RenderList list;
        const int64_t date = 0;
        map->render(Tarv::LayerRenderArgs{composite()->camera, list, &date, 0});
        std::string order;
        for (const Render::RenderEntry& e : list)
            if (e.kind != Render::RenderCommand::kKind) {
                const auto* push = dynamic_cast<const Render::Map2DPushState*>(e.renderable);
                const bool pop = dynamic_cast<const Render::Map2DPopState*>(e.renderable) != nullptr;
                order += push ? (push->flag ? 'S' : 'C') : pop ? 'P' : 't';
            }
        EXPECT_EQ(order, "CS" + std::string(sorted.size(), 't') + "P");
    }

    run(R"({"command": "configure", "composite": 1, "layer": 4, "default-texture": "http://127.0.0.1:)" +
        std::to_string(server.port()) + R"(/grass.png"})");
    const auto texture = map->geometry()->defaultTexture;
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->data, nullptr);
    EXPECT_EQ(texture->data->priority, std::numeric_limits<float>::max());
    EXPECT_TRUE(drawUntil([&] { return texture->data->textureId != 0; }));
    EXPECT_TRUE(texture->data->repeat);
    bool asked = false;
    for (const HttpRequestSeen& r : server.requests())
        asked = asked || r.path == "/grass.png";
    EXPECT_TRUE(asked);
}

// The terrain is one consumer of the composite's shared tile selection: it
// loads the composite's visible keys and draws its render set, which a second
// consumer (as a feature layer registers one) changes for both; the vector
// layers' "terrain tiles in view" are the same leaves.
TEST_F(TerrainServiceTest, TheTerrainDrawsTheCompositesSharedSelection)
{
    using Map::Tile::TileKey;
    TestHttpServer server(serveTiles);
    // Over the centre of level-3 tile (4, 4), 750 m a pixel: its level-2 parent
    // refines, the other level-2 tiles do not.
    makeComposite(2504688.5, -2504688.5, 48000, 20000);
    addService(2, "heights", server.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 2}})");
    auto* map = dynamic_cast<Map::MapLayer*>(layer(4));
    ASSERT_NE(map, nullptr);
    MapGeometry::MapGeometryLayer& terrain = *map->geometry();
    Compositing::Composite& c = *composite();
    EXPECT_EQ(c.terrainSlot, &terrain);
    auto keys = [](const std::vector<TileKey>& list) {
        std::string text;
        for (const TileKey& k : list)
            text += std::to_string(k.x) + "," + std::to_string(k.y) + "," + std::to_string(k.lod) + " ";
        return text;
    };
    auto leaves = [&] {
        std::vector<TileKey> l;
        c.leafTiles(l);
        return l;
    };
    // The terrain tiles drawn, seen by a camera over the whole world.
    auto drawnCount = [&] {
        Foundation::Camera world = c.camera;
        world.setOrthographic(-2.1e7, 2.1e7, -2.1e7, 2.1e7, 1, 40000);
        world.update();
        Render::RenderList list;
        const int64_t date = 0;
        map->render(Tarv::LayerRenderArgs{world, list, &date, 0});
        size_t n = 0;
        for (const Render::RenderEntry& e : list)
            n += e.kind != Render::RenderCommand::kKind &&
                 e.renderable->renderableType != Render::Map2DRenderState::kKind;
        return n;
    };
    ASSERT_TRUE(drawUntil([&] { return terrain.idle() && !leaves().empty() && drawnCount() >= 4; }));

    // The terrain registered its cache with its levels and follows the lists.
    const Map::Tile::ConsumerRecord record = Map::Tile::consumerRecord(1);
    ASSERT_EQ(record.consumers.size(), 1u);
    EXPECT_EQ(record.consumers[0].cache, &terrain.tileCache);
    EXPECT_EQ(record.minLod, 2);
    EXPECT_EQ(record.maxLod, terrain.maxLod);
    EXPECT_EQ(record.levelsUp, terrain.maxLod - 2);
    EXPECT_EQ(record.levelsDown, 0);
    EXPECT_EQ(keys(terrain.selectedKeys()), keys(leaves()));
    std::vector<Compositing::Composite::TerrainTile> inView;
    c.terrainTilesInView(inView);
    ASSERT_EQ(inView.size(), leaves().size());
    for (size_t i = 0; i < inView.size(); ++i)
        EXPECT_TRUE((TileKey{inView[i].x, inView[i].y, inView[i].level}) == leaves()[i]);
    // Every drawn leaf is loaded in the terrain's cache.
    std::vector<TileKey> render;
    c.renderTiles(render);
    EXPECT_EQ(keys(render), keys(leaves()));
    for (const TileKey& k : render) {
        const auto item = terrain.tileCache.peek(k);
        ASSERT_TRUE(item) << keys({k});
        EXPECT_TRUE(item->isLoaded()) << keys({k});
    }
    const size_t alone = drawnCount();

    // A second consumer that holds only the parents of the finer leaves
    // loaded: the render set falls back to them (the terrain has them too),
    // and the terrain draws those coarser tiles.
    Utils::TileKeyCache other(20, 350);
    std::vector<TileKey> expected;
    for (const TileKey& k : leaves()) {
        const TileKey p = k.lod > 2 ? TileKey{k.x / 2, k.y / 2, k.lod - 1} : k;
        if (std::find(expected.begin(), expected.end(), p) == expected.end())
            expected.push_back(p);
        if (p == k)
            continue;
        auto handler = std::make_shared<MapGeometry::GeometryTileState>();
        handler->setState(Resource::Handler::Active);
        auto loaded = std::make_shared<Map::Tile::CacheableItem>();
        loaded->setHandler(handler, context);
        other.insert(p, loaded);
    }
    ASSERT_GT(other.size(), 0u) << keys(leaves());
    c.registerTileConsumer(2, 16, 14, 0, false, &other);
    c.renderTiles(render);
    std::sort(render.begin(), render.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys(render), keys(expected));
    ASSERT_LT(expected.size(), alone);
    EXPECT_TRUE(drawUntil([&] { return drawnCount() == expected.size(); })) << drawnCount();
    EXPECT_TRUE(c.unregisterTileConsumer(&other));
    EXPECT_TRUE(drawUntil([&] { return drawnCount() == alone; })) << drawnCount();

    // A consumer whose cache is smaller than the keys in view has it grown at
    // the next selection; the terrain's larger cache keeps its maximum.
    Utils::TileKeyCache small(1, 2);
    c.registerTileConsumer(2, 16, 0, 0, false, &small);
    run(R"({"command": "setCameraLookAt", "composite": 1, "position": [20000, 10001, 20000],
            "target": [20000, 10001, 0], "up": [0, 1, 0]})");
    Tarv::kTerra::render(context, -1);
    std::vector<TileKey> visible;
    c.visibleTiles(visible);
    ASSERT_GT(visible.size(), 2u);
    EXPECT_EQ(small.maximumEntries(), visible.size());
    EXPECT_EQ(terrain.tileCache.maximumEntries(), std::max<uint64_t>(350, visible.size()));
    EXPECT_TRUE(c.unregisterTileConsumer(&small));

    // Without the map layer the composite has no terrain and no consumer.
    run(R"({"command": "destroyLayer", "composite": 1, "layer": 4})");
    EXPECT_EQ(c.terrainSlot, nullptr);
    EXPECT_TRUE(Map::Tile::consumerRecord(1).consumers.empty());
}

} // namespace
