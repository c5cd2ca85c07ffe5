// The terrain as other layers of a composite find and ask it: a map layer made
// through the engine's commands over height tiles served on the loopback
// interface, found only by the layers created after it, answering ground
// heights equal to the function the tiles were generated from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <limits>
#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/TerrainService.h"
#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "Render/RenderList.h"
#include "Resource/IDataSource.h"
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

// Imagery held back until opened: a host data source answering "held://"
// addresses with a green tile. It loads on threads of its own, so the
// height tiles keep coming over HTTP meanwhile. It opens when it goes at the
// latest, so that no load outlives the test.
class HeldImagery {
public:
    HeldImagery() { Tarv::kTerra::addDataSource(new Source(open_)); }
    ~HeldImagery() { open(); }
    void open() { *open_ = true; }

private:
    class Source : public Tarv::IDataSource {
    public:
        explicit Source(std::shared_ptr<std::atomic<bool>> open)
            : Tarv::IDataSource("held imagery", {"held://"}, false, 2), open_(std::move(open))
        {
        }
        bool loadData(const std::string&, int32_t, const uint8_t** data, uint64_t* size) override
        {
            for (int i = 0; i < 3000 && !*open_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            *data = reinterpret_cast<const uint8_t*>(tile_.data());
            *size = tile_.size();
            return true;
        }
        void releaseData(const std::string&, int32_t, const uint8_t*) override {}
        void cancelData(const std::string&, int32_t, Resource::CanceledJobHandler*) override {}

    private:
        std::shared_ptr<std::atomic<bool>> open_;
        const std::string tile_ = MapTest::solidTilePng(20, 200, 20);
    };
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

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
        ASSERT_TRUE(Tarv::kTerra::initialize(engineConfig()));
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
    virtual const char* engineConfig() const { return "{}"; }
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
    // Imagery served by a HeldImagery.
    void addHeldImagery(int id)
    {
        run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": )" +
            std::to_string(id) + R"(, "name": "imagery", "execute": {"command": "configure", "max-lod": 12,
            "servers": [{"urls": ["held://%l/%x/%y.png"]}]}})");
    }
    // A terrain (layer 4, keys from minLod) over heights from port (layer 2)
    // and held imagery (layer 5).
    void makeTerrainOverHeldImagery(int port, int minLod)
    {
        makeComposite();
        addService(2, "heights", port);
        addHeldImagery(5);
        run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": )" +
            std::to_string(minLod) + "}}");
    }
    // The keys of the composite's selection whose terrain tiles are drawn.
    size_t readyTiles(Map::MapLayer& map, int32_t onlyLevel = -1)
    {
        std::vector<MapGeometry::TileKey> keys;
        composite()->visibleTiles(keys);
        size_t n = 0;
        for (const MapGeometry::TileKey& k : keys)
            n += (onlyLevel < 0 || k.lod == onlyLevel) && map.geometry()->isTileReady(k) ? 1 : 0;
        return n;
    }
    Compositing::Composite* composite() { return Compositing::CompositeManager::instance()->getComposite(1); }
    // The map layer (id 4) and a tile service of the composite.
    Map::MapLayer* compositeMap() { return dynamic_cast<Map::MapLayer*>(layer(4)); }
    Map2D::IMap2DTileService* tileService(int id) { return dynamic_cast<Map2D::IMap2DTileService*>(layer(id)); }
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
    auto* heights = tileService(2);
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

// The deepest terrain level follows the data of the services, measured under
// the centre of each one's extent: a terrain tile asks an elevation service for
// texels a "lod-factor" x "max-subdivide" (128) th of its width, an imagery
// service for pixels a "lod-factor" x 256.5th; a service's data range runs
// from the first terrain level that asks it for anything (not far coarser
// than its first level) to the level that reaches its finest. The terrain goes
// two levels below the deepest elevation data and two above the deepest data
// of all, never above 16 otherwise. With a camera 2 m across the composite
// selects as deep as the terrain lets it.
TEST_F(TerrainServiceTest, TheServicesDataRangesSetTheDeepestTerrainLevel)
{
    TestHttpServer server(serveTiles);
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* what;
        bool elevation;
        std::string settings;
        int32_t first, last, maxLod;
    };
    const Case cases[] = {
        // Height texels: tile / 192 lies between the service's texels of the
        // tile's level and of the level above, so level L asks L - 1.
        {"coarse heights", true, R"("max-lod": 12, "lod-factor": 1.5)", 0, 13, 16},
        // tile / 38.4 is 6.7 texels of level L: level L asks L - 3.
        {"fine heights", true, R"("max-lod": 14, "lod-factor": 0.3)", 0, 17, 19},
        // Imagery of 256-pixel tiles: level L asks L.
        {"imagery", false, R"("max-lod": 20)", 0, 20, 18},
        // 512-pixel tiles: level L asks L - 1.
        {"large imagery tiles", false, R"("max-lod": 19, "texture-size": 512)", 0, 20, 18},
        // Data from level 8 in a box: tiles twice as coarse as its first
        // level's at 128 pixels ("min-pixel-coverage") ask it nothing.
        {"imagery from level 8", false,
         R"("min-lod": 8, "max-lod": 15, "maxExtent": [1000000, 6000000, 1100000, 6100000])", 7, 15, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases)
            run(R"({"command": "destroyComposite", "composite": 1})");
        // 2 m across and 10 m above the ground through a large window: the
        // selection's reference pixels outsize the window's down to level 22.
        makeComposite(1050000.25, 6050000.75, 2, 10);
        run(R"([{"command": "setCompositeWindow", "composite": 1, "width": 1920, "height": 1080},
                {"command": "setCameraOrtho", "composite": 1, "left": -1, "right": 1, "bottom": -0.5625,
                 "top": 0.5625, "near": 1, "far": 20}])");
        run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 2,
                "execute": {"command": "configure", )" +
            c.settings + (c.elevation ? R"(, "is-heightmap": true, "servers": [{"urls": ["http://127.0.0.1:)" + port +
                                            R"(/height/%l/%x/%y.raw"]}]}})"
                                      : R"(, "snap-to-ground": true, "servers": [{"urls": ["http://127.0.0.1:)" +
                                            port + R"(/none/%l/%x/%y.png"]}]}})"));
        run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
        auto* map = compositeMap();
        auto* service = tileService(2);
        ASSERT_NE(map, nullptr);
        ASSERT_NE(service, nullptr);
        // The composite selects before the layers update: the levels the
        // terrain registers in one frame are selected in the next.
        for (int frame = 0; frame < 3; ++frame)
            Tarv::kTerra::render(context, -1);
        int32_t first = -1, last = -1;
        ASSERT_TRUE(map->geometry()->dataLevels(static_cast<uint32_t>(service->mapTypeIndex()), first, last));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(map->geometry()->maxLod, c.maxLod);
        int32_t deepest = 0;
        for (const MapGeometry::TileKey& key : map->geometry()->selectedKeys())
            deepest = std::max(deepest, key.lod);
        EXPECT_EQ(deepest, c.maxLod);
    }
}

// The imagery is refined as deep as the draped service's data reaches in
// terrain levels: a service of 512-pixel tiles up to its level 19 has data
// to terrain level 20, whose keys ask it for its finest tiles.
TEST_F(TerrainServiceTest, ImageryRefinesToTheFinestDataOfItsService)
{
    std::mutex lock;
    std::set<std::string> asked;
    TestHttpServer server([&](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
        {
            std::lock_guard<std::mutex> guard(lock);
            asked.insert(request.path);
        }
        send(TestHttpServer::response(404, "no such tile"));
    });
    makeComposite(1050000.25, 6050000.75, 2, 10);
    run(R"([{"command": "setCompositeWindow", "composite": 1, "width": 1920, "height": 1080},
            {"command": "setCameraOrtho", "composite": 1, "left": -1, "right": 1, "bottom": -0.5625,
             "top": 0.5625, "near": 1, "far": 20}])");
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 2,
            "execute": {"command": "configure", "max-lod": 19, "texture-size": 512, "snap-to-ground": true,
            "servers": [{"urls": ["http://127.0.0.1:)" +
        std::to_string(server.port()) + R"(/imagery/%l/%x/%y.png"]}]}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    auto askedFinest = [&] {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& path : asked)
            if (path.rfind("/imagery/19/", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(drawUntil(askedFinest));
    int32_t deepest = 0;
    for (const MapGeometry::TileKey& key : map->geometry()->imageryKeys())
        deepest = std::max(deepest, key.lod);
    EXPECT_EQ(deepest, 20);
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
    auto* map = compositeMap();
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
    auto* map = compositeMap();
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

// A service asked to load its imagery again (here by a change of its
// "discard-mask") keeps its tiles' drawn images on the terrain until the new
// ones arrive, which then take their place: no frame in between shows the
// terrain bare. The server answers the first request of a tile green, later
// ones red after a delay.
TEST_F(TerrainServiceTest, ReloadedImagerySwapsWithoutABlankFrame)
{
    std::mutex lock;
    std::map<std::string, int> asked;
    TestHttpServer server([&](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
        int n;
        {
            std::lock_guard<std::mutex> guard(lock);
            n = asked[request.path]++;
        }
        if (request.path.rfind("/swap/", 0) != 0) {
            send(TestHttpServer::response(404, "no such tile"));
            return;
        }
        if (n > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(TestHttpServer::response(200, n == 0 ? MapTest::solidTilePng(20, 200, 20) : MapTest::solidTilePng(200, 20, 20),
                                      {"Content-Type: image/png"}));
    });
    makeComposite();
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 5, "name": "imagery",
            "execute": {"command": "configure", "max-lod": 3, "servers": [{"urls": ["http://127.0.0.1:)" +
        std::to_string(server.port()) + R"(/swap/%l/%x/%y.png"]}]}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    auto colourAt = [&](int x, int y) { return gl->readPixelRGBA(x, y) >> 8; };
    const unsigned green = (20u << 16) | (200u << 8) | 20u, red = (200u << 16) | (20u << 8) | 20u;
    auto all = [&](unsigned colour) {
        for (const auto& [x, y] : {std::pair{8, 8}, std::pair{56, 8}, std::pair{8, 40}, std::pair{56, 40}})
            if (colourAt(x, y) != colour)
                return false;
        return true;
    };
    ASSERT_TRUE(drawUntil([&] { return map->geometry()->idle() && all(green); })) << std::hex << colourAt(8, 8);
    const size_t firstLoads = server.requests().size();

    run(R"({"command": "configure", "composite": 1, "layer": 5, "discard-mask": false})");
    int greenFrames = 0;
    bool swapped = false;
    for (int frame = 0; frame < 1000 && !swapped; ++frame) {
        Tarv::kTerra::render(context, -1);
        for (const auto& [x, y] : {std::pair{8, 8}, std::pair{56, 8}, std::pair{8, 40}, std::pair{56, 40}}) {
            const unsigned c = colourAt(x, y);
            ASSERT_TRUE(c == green || c == red) << "frame " << frame << " at " << x << "," << y << ": " << std::hex << c;
        }
        greenFrames += all(green) ? 1 : 0;
        swapped = all(red);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(swapped);
    EXPECT_GT(greenFrames, 0);  // the old images stayed while the new ones loaded
    EXPECT_GT(server.requests().size(), firstLoads);
}

// An elevation service asked for its heights again (by the map layer's
// "reloadTileServices", then by a map type whose server answers other
// heights) fetches them anew and rebuilds the terrain from them; the tiles
// keep their old heights and stay drawn until then: in no frame between is
// the ground missing, flat or the picture bare. Hiding and showing the
// service rebuilds the tiles without it and with it, never leaving a gap. The server answers a height
// tile's first request with groundPlane, later ones 500 m higher after a
// delay; the second server type 1000 m higher.
TEST_F(TerrainServiceTest, ReloadedHeightsRebuildTheTerrainWithoutAGap)
{
    std::mutex lock;
    std::map<std::string, int> asked;
    TestHttpServer server([&](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
        static const std::regex kHeight("/(h|h1)/(\\d+)/(\\d+)/(\\d+)\\.raw");
        std::smatch m;
        if (request.path.rfind("/green/", 0) == 0) {
            send(TestHttpServer::response(200, MapTest::solidTilePng(20, 200, 20), {"Content-Type: image/png"}));
            return;
        }
        if (!std::regex_match(request.path, m, kHeight)) {
            send(TestHttpServer::response(404, "no such tile"));
            return;
        }
        int n;
        {
            std::lock_guard<std::mutex> guard(lock);
            n = asked[request.path]++;
        }
        const double lift = m[1] == "h1" ? 1000 : n > 0 ? 500 : 0;
        if (lift > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send(TestHttpServer::response(200,
                                      MapTest::heightTileRaw(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                                                             [lift](double x, double y) { return groundPlane(x, y) + lift; }),
                                      {"Content-Type: application/octet-stream"}));
    });
    makeComposite();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 2, "name": "heights",
            "execute": {"command": "configure", "max-lod": 3, "is-heightmap": true,
                        "servers": [{"urls": [")" + base + R"(/h/%l/%x/%y.raw"]},
                                    {"type": 1, "urls": [")" + base + R"(/h1/%l/%x/%y.raw"]}]}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 5, "name": "imagery",
            "execute": {"command": "configure", "max-lod": 3, "servers": [{"urls": [")" + base +
        R"(/green/%l/%x/%y.png"]}]}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    const std::array<std::array<double, 2>, 4> points{{{0, 0}, {300000, -200000}, {-900000, 700000}, {1000000, 0}}};
    // The lift of the ground over groundPlane at every point, when they all
    // answer the same one within 1 cm; NaN otherwise.
    auto lift = [&] {
        double common = std::numeric_limits<double>::quiet_NaN();
        for (size_t i = 0; i < points.size(); ++i) {
            const double at[3] = {points[i][0], points[i][1], 0};
            double out[3];
            int32_t level = -1;
            if (!map->terrainHeightAt(at, out, level))
                return std::numeric_limits<double>::quiet_NaN();
            const double l = out[2] - groundPlane(at[0], at[1]);
            if (i > 0 && !(std::fabs(l - common) < 0.01))
                return std::numeric_limits<double>::quiet_NaN();
            common = l;
        }
        return common;
    };
    const unsigned green = (20u << 16) | (200u << 8) | 20u;
    auto allGreen = [&] {
        for (const auto& [x, y] : {std::pair{8, 8}, std::pair{56, 8}, std::pair{8, 40}, std::pair{56, 40}})
            if ((gl->readPixelRGBA(x, y) >> 8) != green)
                return false;
        return true;
    };
    ASSERT_TRUE(drawUntil([&] { return map->geometry()->idle() && allGreen() && std::fabs(lift()) < 0.01; }))
        << lift();

    // Then the service is hidden (the terrain is built flat again, and has no
    // ground to answer) and shown (its heights come back).
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        const char* command;
        double from, to;  // lifts over groundPlane, NaN: no ground
        bool fetches;     // asks the server again, the old ground staying meanwhile
    };
    for (const Step& r : {Step{R"({"command": "reloadTileServices", "composite": 1, "layer": 4,
                                   "services": [{"id": 2}]})",
                               0, 500, true},
                          Step{R"({"command": "configure", "composite": 1, "layer": 4, "type": 1})", 500, 1000, true},
                          Step{R"({"command": "setLayerVisible", "composite": 1, "layer": 2, "visible": false})", 1000,
                               none, false},
                          Step{R"({"command": "setLayerVisible", "composite": 1, "layer": 2, "visible": true})", none,
                               1000, false}}) {
        const size_t loads = server.requests().size();
        run(r.command);
        int oldFrames = 0;
        bool done = false;
        auto is = [](double l, double expected) {
            return std::isnan(expected) ? std::isnan(l) : std::fabs(l - expected) < 0.01;
        };
        for (int frame = 0; frame < 2000 && !done; ++frame) {
            Tarv::kTerra::render(context, -1);
            ASSERT_TRUE(allGreen()) << r.command << ": frame " << frame << std::hex << " "
                                    << (gl->readPixelRGBA(8, 8) >> 8);
            // Tiles swap one by one: each point has the old or the new ground.
            for (const auto& p : points) {
                const double at[3] = {p[0], p[1], 0};
                double out[3];
                int32_t level = -1;
                const double l = map->terrainHeightAt(at, out, level) ? out[2] - groundPlane(p[0], p[1]) : none;
                ASSERT_TRUE(is(l, r.from) || is(l, r.to))
                    << r.command << ": frame " << frame << " at " << p[0] << "," << p[1] << ": lift " << l;
            }
            oldFrames += is(lift(), r.from) ? 1 : 0;
            done = is(lift(), r.to) && map->geometry()->idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(done) << r.command;
        if (r.fetches) {
            EXPECT_GT(oldFrames, 0) << r.command;  // the old heights stayed while the new ones loaded
            EXPECT_GT(server.requests().size(), loads) << r.command;
        }
    }
}

// The terrain reports each of its services' loading on its own: the
// elevation service is complete while the imagery, held back by its server,
// still loads; then the imagery completes too.
TEST_F(TerrainServiceTest, EachServiceReportsItsOwnLoading)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    makeTerrainOverHeldImagery(heightServer.port(), 3);
    auto* heights = tileService(2);
    auto* imagery = tileService(5);
    ASSERT_TRUE(heights && imagery);
    ASSERT_TRUE(drawUntil([&] { return heights->loadingReportState == 2; }));
    EXPECT_EQ(imagery->loadingReportState, 1);
    held.open();
    EXPECT_TRUE(drawUntil([&] { return imagery->loadingReportState == 2; }));
    EXPECT_EQ(heights->loadingReportState, 2);
}

// The terrain hands its tiles to drawing as their imagery arrives. The
// resource manager takes many loads at once (held imagery keeps its loads in
// flight until opened) and activates all loaded data in the next frame.
class TerrainActivationTest : public TerrainServiceTest {
protected:
    const char* engineConfig() const override
    {
        return R"({"maxJobsInFlightTotal": 100, "maxActivationPerFrame": 100})";
    }
};

// A terrain tile is drawn once its own imagery has arrived (or failed): while
// the imagery server holds its answers the tiles are built from their heights
// but not drawn, the map's background shows (no bare ground) and the shared
// selection counts them as not loaded; then they come in with their imagery.
TEST_F(TerrainActivationTest, TilesWaitForTheirImagery)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    makeTerrainOverHeldImagery(heightServer.port(), 3);
    auto* map = compositeMap();
    auto* heights = tileService(2);
    ASSERT_TRUE(map && heights);
    ASSERT_TRUE(drawUntil([&] { return heights->loadingReportState == 2; }));
    for (int frame = 0; frame < 10; ++frame)
        Tarv::kTerra::render(context, -1);
    const unsigned background = gl->readPixelRGBA(32, 24) >> 8, green = (20u << 16) | (200u << 8) | 20u;
    EXPECT_NE(background, green);
    EXPECT_EQ(readyTiles(*map), 0u);
    double out[3];
    int32_t level = 0;
    const double ground[3] = {100000, 100000, 0};
    EXPECT_FALSE(map->terrainHeightAt(ground, out, level));  // nothing drawn to stand on

    held.open();
    ASSERT_TRUE(drawUntil([&] {
        std::vector<MapGeometry::TileKey> keys;
        composite()->visibleTiles(keys);
        return !keys.empty() && readyTiles(*map) == keys.size() && (gl->readPixelRGBA(32, 24) >> 8) == green;
    })) << std::hex << (gl->readPixelRGBA(32, 24) >> 8);
    EXPECT_TRUE(map->terrainHeightAt(ground, out, level));
    EXPECT_NEAR(out[2], groundPlane(ground[0], ground[1]), 0.01);
}

// With a default texture the tiles whose imagery is late are drawn with it
// while the drawn levels lag more than 4 behind those asked for (here level
// 6 asked for, nothing drawn): the ground shows at once. Asked for two
// levels deeper, the new tiles wait for their imagery and the drawn level-6
// tiles stand in, still in the default texture; then the imagery arrives.
TEST_F(TerrainActivationTest, FarBehindTilesShowTheDefaultTextureUntilTheirImageryArrives)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    // A narrow view (2 degrees) straight down from 600 km: the selection
    // goes to level 6 under the camera; from 150 km, to level 8. The keys
    // start at level 5, so that the held imagery loads leave room for the
    // height tiles among the loads in flight.
    auto lookFrom = [&](double height) {
        const std::string h = std::to_string(height);
        run(R"([{"command": "setCameraLookAt", "composite": 1, "position": [1234567, 2345678, )" + h +
            R"(], "target": [1234567, 2345678, 0], "up": [0, 1, 0]},
                {"command": "setCameraPerspective", "composite": 1, "fov": 2, "near": 1000, "far": 2000000}])");
    };
    makeComposite();
    lookFrom(600000);
    addService(2, "heights", heightServer.port());
    addHeldImagery(5);
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 5, "default-texture": "http://127.0.0.1:)" +
        std::to_string(heightServer.port()) + R"(/grass.png"}})");
    auto* map = compositeMap();
    auto* heights = tileService(2);
    ASSERT_TRUE(map && heights);
    const unsigned grass = (20u << 16) | (160u << 8) | 20u, green = (20u << 16) | (200u << 8) | 20u;
    auto deepest = [&] {
        std::vector<MapGeometry::TileKey> keys;
        composite()->visibleTiles(keys);
        int32_t d = 0;
        for (const MapGeometry::TileKey& k : keys)
            d = std::max(d, k.lod);
        return d;
    };
    ASSERT_TRUE(drawUntil([&] { return (gl->readPixelRGBA(32, 24) >> 8) == grass; }))
        << std::hex << (gl->readPixelRGBA(32, 24) >> 8);
    const int32_t coarse = deepest();
    EXPECT_EQ(coarse, 6);
    EXPECT_TRUE(drawUntil([&] { return readyTiles(*map, coarse) > 0; }));

    lookFrom(150000);
    ASSERT_TRUE(drawUntil([&] { return deepest() == coarse + 2 && heights->loadingReportState == 2; }));
    for (int frame = 0; frame < 10; ++frame)
        Tarv::kTerra::render(context, -1);
    EXPECT_EQ(readyTiles(*map, coarse + 2), 0u);
    EXPECT_EQ(gl->readPixelRGBA(32, 24) >> 8, grass);

    held.open();
    EXPECT_TRUE(drawUntil([&] {
        return readyTiles(*map, coarse + 2) > 0 && (gl->readPixelRGBA(32, 24) >> 8) == green;
    })) << std::hex << (gl->readPixelRGBA(32, 24) >> 8);
}

// While the view moves the tiles are handed to drawing one a frame, and the
// frames keep coming until all are in. The tiles are built while the imagery
// is held; the imagery then arrives all at once while the camera keeps
// moving.
TEST_F(TerrainActivationTest, WhileTheViewMovesTilesComeOneAFrame)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    makeTerrainOverHeldImagery(heightServer.port(), 4);
    auto* map = compositeMap();
    auto* heights = tileService(2);
    ASSERT_TRUE(map && heights);
    ASSERT_TRUE(drawUntil([&] { return heights->loadingReportState == 2; }));
    ASSERT_EQ(readyTiles(*map), 0u);
    std::vector<MapGeometry::TileKey> keys;
    composite()->visibleTiles(keys);
    ASSERT_GE(keys.size(), 4u);

    held.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every image answered and decoded
    size_t ready = 0;
    int arrivals = 0;
    for (int frame = 0; frame < 400 && ready < keys.size(); ++frame) {
        // A step of a metre to and fro: the view changes every frame, the selection does not.
        const std::string x = std::to_string(1 + frame % 2);
        run(R"({"command": "setCameraLookAt", "composite": 1, "position": [)" + x +
            R"(, 0, 10000000], "target": [)" + x + R"(, 0, 0], "up": [0, 1, 0]})");
        Tarv::kTerra::render(context, -1);
        const size_t now = readyTiles(*map);
        ASSERT_LE(now, ready + 1) << "frame " << frame;
        arrivals += now > ready ? 1 : 0;
        ready = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ready, keys.size());
    EXPECT_EQ(arrivals, static_cast<int>(keys.size()));
}

// A key that leaves the view takes its tile out of the cache while the tile
// still waits for its imagery (built from its heights, not drawn); once
// complete, drawn with its imagery, a tile stays cached when its key leaves.
TEST_F(TerrainActivationTest, KeysLeavingTheViewDropTilesStillWaitingForImagery)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    makeTerrainOverHeldImagery(heightServer.port(), 3);
    auto* map = compositeMap();
    auto* heights = tileService(2);
    ASSERT_TRUE(map && heights);
    MapGeometry::MapGeometryLayer& terrain = *map->geometry();
    auto lookAt = [&](double x) {
        const std::string at = std::to_string(x) + ", 0";
        run(R"({"command": "setCameraLookAt", "composite": 1, "position": [)" + at + R"(, 10000000], "target": [)" +
            at + R"(, 0], "up": [0, 1, 0]})");
        for (int frame = 0; frame < 10; ++frame)
            Tarv::kTerra::render(context, -1);
    };
    // The keys of the view at x that the view at 15000 km east does not share.
    auto keysLeft = [&](double x) {
        lookAt(x);
        std::vector<MapGeometry::TileKey> here, there, left;
        composite()->visibleTiles(here);
        lookAt(15000000);
        composite()->visibleTiles(there);
        for (const MapGeometry::TileKey& k : here)
            if (std::find(there.begin(), there.end(), k) == there.end())
                left.push_back(k);
        return left;
    };
    ASSERT_TRUE(drawUntil([&] { return heights->loadingReportState == 2; }));
    lookAt(0);
    std::vector<MapGeometry::TileKey> keys;
    composite()->visibleTiles(keys);
    ASSERT_FALSE(keys.empty());
    ASSERT_EQ(readyTiles(*map), 0u);
    for (const MapGeometry::TileKey& k : keys)
        ASSERT_TRUE(terrain.tileCache.peek(k)) << k.x << "," << k.y << "," << k.lod;

    std::vector<MapGeometry::TileKey> left = keysLeft(0);
    ASSERT_GE(left.size(), 4u);
    for (const MapGeometry::TileKey& k : left)
        EXPECT_FALSE(terrain.tileCache.peek(k)) << "still cached: " << k.x << "," << k.y << "," << k.lod;

    // Back, with the imagery free: the tiles come complete and stay.
    held.open();
    lookAt(0);
    ASSERT_TRUE(drawUntil([&] {
        std::vector<MapGeometry::TileKey> now;
        composite()->visibleTiles(now);
        return !now.empty() && readyTiles(*map) == now.size();
    }));
    left = keysLeft(0);
    ASSERT_GE(left.size(), 4u);
    for (const MapGeometry::TileKey& k : left)
        EXPECT_TRUE(terrain.tileCache.peek(k)) << "dropped: " << k.x << "," << k.y << "," << k.lod;
}

// The terrain follows the requested keys again (makes tiles, refines their
// imagery) only when something may have changed them. With no key or one
// key requested every update does; over a settled view nothing does while
// the camera keeps still or keeps moving over the same keys; starting and
// stopping are one selection each.
TEST_F(TerrainServiceTest, TheRequestedKeysAreFollowedOnlyWhenTheyMayHaveChanged)
{
    TestHttpServer heightServer(serveTiles);
    makeComposite();
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    auto* map = compositeMap();
    ASSERT_TRUE(map);
    MapGeometry::MapGeometryLayer& terrain = *map->geometry();
    // Selections over a number of frames; step moves the camera before a frame.
    auto selections = [&](int frames, const std::function<void(int)>& step) {
        const uint32_t before = terrain.frameCounter();
        for (int frame = 0; frame < frames; ++frame) {
            step(frame);
            Tarv::kTerra::render(context, -1);
        }
        return terrain.frameCounter() - before;
    };
    auto still = [](int) {};
    auto moving = [&](int frame) {
        // A step of a metre to and fro: the view changes, the keys do not.
        const std::string x = std::to_string(1 + frame % 2);
        run(R"({"command": "setCameraLookAt", "composite": 1, "position": [)" + x +
            R"(, 0, 10000000], "target": [)" + x + R"(, 0, 0], "up": [0, 1, 0]})");
    };
    std::vector<MapGeometry::TileKey> keys;
    EXPECT_EQ(selections(5, still), 5u) << "no key requested";

    addService(2, "heights", heightServer.port());
    ASSERT_TRUE(drawUntil([&] {
        composite()->visibleTiles(keys);
        return keys.size() >= 2 && readyTiles(*map) == keys.size();
    }));
    for (int frame = 0; frame < 10; ++frame)
        Tarv::kTerra::render(context, -1);
    struct Case {
        const char* what;
        int frames;
        std::function<void(int)> step;
        uint32_t expected;
    };
    for (const Case& c : {Case{"settled, still", 10, still, 0}, Case{"starts moving and keeps on", 10, moving, 1},
                          Case{"stops", 10, still, 1}, Case{"still again", 10, still, 0}})
        EXPECT_EQ(selections(c.frames, c.step), c.expected) << c.what;
    std::vector<MapGeometry::TileKey> now;
    composite()->visibleTiles(now);
    EXPECT_EQ(now, keys);

    // A view of the whole world from the first level: one key, which tells
    // too little to skip anything.
    run(R"([{"command": "configure", "composite": 1, "layer": 4, "min-lod": 0},
            {"command": "setCameraOrtho", "composite": 1, "left": -50000000, "right": 50000000,
             "bottom": -37500000, "top": 37500000, "near": 1, "far": 20000000}])");
    ASSERT_TRUE(drawUntil([&] {
        composite()->visibleTiles(keys);
        return keys.size() == 1 && readyTiles(*map) == 1;
    })) << keys.size() << " keys";
    for (int frame = 0; frame < 10; ++frame)
        Tarv::kTerra::render(context, -1);
    EXPECT_EQ(selections(5, still), 5u) << "one key requested";
}

// A complete tile whose key leaves the view stays cached; when the key
// returns the same tile is drawn at once, counts as fresh for the selection
// and gets its imagery again.
TEST_F(TerrainActivationTest, ACompleteTileIsReusedAndFreshWhenItsKeyReturns)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    held.open();
    makeTerrainOverHeldImagery(heightServer.port(), 3);
    auto* map = compositeMap();
    ASSERT_TRUE(map);
    MapGeometry::MapGeometryLayer& terrain = *map->geometry();
    const unsigned green = (20u << 16) | (200u << 8) | 20u;
    auto lookAt = [&](double x) {
        const std::string at = std::to_string(x) + ", 0";
        run(R"({"command": "setCameraLookAt", "composite": 1, "position": [)" + at + R"(, 10000000], "target": [)" +
            at + R"(, 0], "up": [0, 1, 0]})");
    };
    std::vector<MapGeometry::TileKey> here, there;
    ASSERT_TRUE(drawUntil([&] {
        composite()->visibleTiles(here);
        return !here.empty() && readyTiles(*map) == here.size() && (gl->readPixelRGBA(32, 24) >> 8) == green;
    }));
    std::map<MapGeometry::TileKey, Utils::TileKeyCache::ItemPtr> items;
    for (const MapGeometry::TileKey& k : here)
        items[k] = terrain.tileCache.peek(k);

    lookAt(15000000);
    for (int frame = 0; frame < 10; ++frame)
        Tarv::kTerra::render(context, -1);
    composite()->visibleTiles(there);
    std::vector<MapGeometry::TileKey> left;
    for (const MapGeometry::TileKey& k : here)
        if (std::find(there.begin(), there.end(), k) == there.end())
            left.push_back(k);
    ASSERT_GE(left.size(), 4u);

    lookAt(0);
    Tarv::kTerra::render(context, -1);
    const std::vector<MapGeometry::TileKey>& fresh = terrain.freshKeys();
    for (const MapGeometry::TileKey& k : left) {
        const std::string at = std::to_string(k.x) + "," + std::to_string(k.y) + "," + std::to_string(k.lod);
        EXPECT_EQ(terrain.tileCache.peek(k), items[k]) << "made again: " << at;
        EXPECT_TRUE(terrain.isTileReady(k)) << at;
        EXPECT_NE(std::find(fresh.begin(), fresh.end(), k), fresh.end()) << "not fresh: " << at;
    }
    EXPECT_EQ(gl->readPixelRGBA(32, 24) >> 8, green) << std::hex << (gl->readPixelRGBA(32, 24) >> 8);
}

namespace {
// Height tiles of groundPlane held back until opened, from a host data
// source answering "held-heights://" addresses on the given number of
// threads. It tells which loads started, which were cancelled while held
// and which were answered.
class HeldHeights {
public:
    struct Log {
        std::mutex lock;
        std::set<std::string> started, cancelled, answered;
        std::atomic<bool> open{false};
    };
    explicit HeldHeights(int32_t threads = 2) { Tarv::kTerra::addDataSource(new Source(log_, threads)); }
    ~HeldHeights() { open(); }
    void open() { log_->open = true; }
    std::set<std::string> started() { return copy(log_->started); }
    std::set<std::string> cancelled() { return copy(log_->cancelled); }
    std::set<std::string> answered() { return copy(log_->answered); }

private:
    std::set<std::string> copy(const std::set<std::string>& s)
    {
        std::lock_guard<std::mutex> lock(log_->lock);
        return s;
    }
    class Source : public Tarv::IDataSource {
    public:
        Source(std::shared_ptr<Log> log, int32_t threads)
            : Tarv::IDataSource("held heights", {"held-heights://"}, false, threads), log_(std::move(log))
        {
        }
        bool loadData(const std::string& url, int32_t, const uint8_t** data, uint64_t* size) override
        {
            {
                std::lock_guard<std::mutex> lock(log_->lock);
                log_->started.insert(url);
            }
            for (int i = 0; i < 3000 && !log_->open; ++i) {
                {
                    std::lock_guard<std::mutex> lock(log_->lock);
                    if (log_->cancelled.count(url))
                        return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            static const std::regex kTile("held-heights://(\\d+)/(\\d+)/(\\d+)\\.raw");
            std::smatch m;
            if (!std::regex_match(url, m, kTile))
                return false;
            auto bytes = std::make_unique<std::string>(
                MapTest::heightTileRaw(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), groundPlane));
            *data = reinterpret_cast<const uint8_t*>(bytes->data());
            *size = bytes->size();
            std::lock_guard<std::mutex> lock(log_->lock);
            log_->answered.insert(url);
            held_[*data] = std::move(bytes);
            return true;
        }
        void releaseData(const std::string&, int32_t, const uint8_t* data) override
        {
            std::lock_guard<std::mutex> lock(log_->lock);
            held_.erase(data);
        }
        void cancelData(const std::string& url, int32_t, Resource::CanceledJobHandler*) override
        {
            std::lock_guard<std::mutex> lock(log_->lock);
            log_->cancelled.insert(url);
        }

    private:
        std::shared_ptr<Log> log_;
        std::map<const uint8_t*, std::unique_ptr<std::string>> held_;
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};
} // namespace

// A key that leaves the view while its tile waits for its heights takes the
// tile out of the cache and cancels the loads no other tile waits for.
TEST_F(TerrainActivationTest, KeysLeavingWhileTheirHeightsLoadCancelTheLoads)
{
    // A thread for each height tile of the first view, so that none waits
    // in the queue behind the others.
    HeldHeights held(4);
    makeComposite();
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 2,
            "name": "heights", "execute": {"command": "configure", "max-lod": 3, "is-heightmap": true,
            "servers": [{"urls": ["held-heights://%l/%x/%y.raw"]}]}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    auto* map = compositeMap();
    ASSERT_TRUE(map);
    MapGeometry::MapGeometryLayer& terrain = *map->geometry();
    // The height tiles are of level 1 (half the world each). The first view
    // wants all four; the far second view below wants the eastern two
    // (x = 1) again. Which other loads come and go with the views is not
    // fixed, but the western ones must go. Which loads the source hears of
    // first is up to the loader's threads: the test waits for a western one.
    auto startedWest = [&] {
        std::set<std::string> west;
        for (const std::string& url : held.started())
            if (url.rfind("held-heights://1/0/", 0) == 0)
                west.insert(url);
        return west;
    };
    std::vector<MapGeometry::TileKey> here, there;
    ASSERT_TRUE(drawUntil([&] {
        composite()->visibleTiles(here);
        return !here.empty() && !startedWest().empty();
    }));
    for (const MapGeometry::TileKey& k : here)
        ASSERT_TRUE(terrain.tileCache.peek(k));
    const std::set<std::string> westHere = startedWest();

    // 15000 km east: no terrain tile of the first view is in the second.
    run(R"({"command": "setCameraLookAt", "composite": 1, "position": [15000000, 0, 10000000],
            "target": [15000000, 0, 0], "up": [0, 1, 0]})");
    for (int frame = 0; frame < 10; ++frame)
        Tarv::kTerra::render(context, -1);
    composite()->visibleTiles(there);
    ASSERT_FALSE(there.empty());
    for (const MapGeometry::TileKey& k : here)
        if (std::find(there.begin(), there.end(), k) == there.end())
            EXPECT_FALSE(terrain.tileCache.peek(k)) << "still cached: " << k.x << "," << k.y << "," << k.lod;
    // The loads under way that only the first view wanted are called off.
    // The source hears of it from the loader's threads, so it is awaited,
    // not looked for after a fixed count of frames.
    EXPECT_TRUE(drawUntil([&] {
        const std::set<std::string> cancelled = held.cancelled();
        return std::includes(cancelled.begin(), cancelled.end(), westHere.begin(), westHere.end());
    })) << "a western load of the first view was not cancelled";

    held.open();
    EXPECT_TRUE(drawUntil([&] { return readyTiles(*map) == there.size(); }));
}

// A draped service loads while imagery the terrain selected has not
// arrived, whether or not the tiles it drapes are built: with the heights
// and the imagery both held back, the imagery is reported incomplete; it
// completes once it arrives, though no tile is built yet, and the heights
// complete on their own later.
TEST_F(TerrainActivationTest, ImageryLoadingIsReportedWhileTheTilesWaitForHeights)
{
    HeldHeights heldHeights;
    HeldImagery heldImagery;
    makeComposite();
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 2,
            "name": "heights", "execute": {"command": "configure", "max-lod": 3, "is-heightmap": true,
            "servers": [{"urls": ["held-heights://%l/%x/%y.raw"]}]}})");
    addHeldImagery(5);
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    auto* map = compositeMap();
    auto* heights = tileService(2);
    auto* imagery = tileService(5);
    ASSERT_TRUE(map && heights && imagery);
    const uint32_t imageryIndex = static_cast<uint32_t>(imagery->mapTypeIndex());
    ASSERT_TRUE(drawUntil([&] { return !heldHeights.started().empty() && !map->geometry()->imageryKeys().empty(); }));
    for (int frame = 0; frame < 20; ++frame)
        Tarv::kTerra::render(context, -1);
    bool complete = true;
    ASSERT_TRUE(map->geometry()->isServiceIdle(imageryIndex, complete));
    EXPECT_FALSE(complete);
    EXPECT_EQ(imagery->loadingReportState, 1);
    EXPECT_EQ(heights->loadingReportState, 1);

    heldImagery.open();
    ASSERT_TRUE(drawUntil([&] { return imagery->loadingReportState == 2; }));
    ASSERT_TRUE(map->geometry()->isServiceIdle(imageryIndex, complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(heights->loadingReportState, 1);
    EXPECT_EQ(readyTiles(*map), 0u);

    heldHeights.open();
    EXPECT_TRUE(drawUntil([&] { return heights->loadingReportState == 2 && readyTiles(*map) > 0; }));
    EXPECT_EQ(imagery->loadingReportState, 2);
}

// A new "alpha" of a draped service reaches the imagery already drawn: the
// ground shows through it, and in full again once it is back at 1.
TEST_F(TerrainServiceTest, AnImageryServicesNewAlphaReachesTheDrawnTiles)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    held.open();
    makeTerrainOverHeldImagery(heightServer.port(), 3);
    auto* imagery = tileService(5);
    ASSERT_TRUE(imagery);
    const unsigned green = (20u << 16) | (200u << 8) | 20u;
    auto centre = [&] { return gl->readPixelRGBA(32, 24) >> 8; };
    ASSERT_TRUE(drawUntil([&] { return imagery->loadingReportState == 2 && centre() == green; }))
        << std::hex << centre();

    run(R"({"command": "configure", "composite": 1, "layer": 5, "alpha": 0.25})");
    ASSERT_TRUE(drawUntil([&] { return centre() != green; }));
    const unsigned faded = centre();
    EXPECT_LT((faded >> 8) & 0xff, 200u) << std::hex << faded;  // less of the imagery's green
    run(R"({"command": "configure", "composite": 1, "layer": 5, "alpha": 1})");
    EXPECT_TRUE(drawUntil([&] { return centre() == green; })) << std::hex << centre();
}

// A ray that hits the terrain names the last of the services under the hit
// (by priority) as the picked layer.
TEST_F(TerrainServiceTest, ATerrainPickNamesTheServiceUnderTheHit)
{
    TestHttpServer heightServer(serveTiles);
    HeldImagery held;
    held.open();
    makeTerrainOverHeldImagery(heightServer.port(), 3);
    Map::MapLayer* map = compositeMap();
    ASSERT_TRUE(map);
    auto* imagery = tileService(5);
    ASSERT_TRUE(imagery);
    ASSERT_TRUE(drawUntil([&] { return imagery->loadingReportState == 2 && readyTiles(*map) > 0; }));
    const double origin[3] = {123456, 234567, 1e7}, down[3] = {0, 0, -1};
    double position[3], normal[3];
    Services::HeightSampleResult result;
    result.position = position;
    result.normal = normal;
    ASSERT_TRUE(map->intersectRay(origin, down, result));
    const std::vector<Map2D::IMap2DTileService*> under = map->servicesAt(position);
    ASSERT_EQ(under.size(), 2u);  // the heights and the imagery
    EXPECT_EQ(result.element, under.back()->mId);
}

// The map layer's "configure" hands its map type to every service; the type
// they already show keeps their loaded imagery: no tile is fetched again.
TEST_F(TerrainServiceTest, ConfigureWithTheSameMapTypeFetchesNothingAgain)
{
    TestHttpServer server([&](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
        if (request.path.rfind("/same/", 0) == 0)
            send(TestHttpServer::response(200, MapTest::solidTilePng(20, 200, 20), {"Content-Type: image/png"}));
        else
            send(TestHttpServer::response(404, "no such tile"));
    });
    makeComposite();
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 5, "name": "imagery",
            "execute": {"command": "configure", "max-lod": 3, "servers": [{"urls": ["http://127.0.0.1:)" +
        std::to_string(server.port()) + R"(/same/%l/%x/%y.png"]}]}})");
    const std::string configure = R"({"command": "configure", "composite": 1, "layer": 4, "min-lod": 3, "type": 0})";
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4, "execute": )" + configure + "}");
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    const unsigned green = (20u << 16) | (200u << 8) | 20u;
    // The window may still hold an earlier test's green: the tiles must have been fetched too.
    ASSERT_TRUE(drawUntil([&] {
        return !server.requests().empty() && map->geometry()->idle() && (gl->readPixelRGBA(32, 24) >> 8) == green;
    }));
    const size_t loads = server.requests().size();
    ASSERT_GT(loads, 0u);

    for (int i = 0; i < 2; ++i) {
        run(configure);
        for (int frame = 0; frame < 50; ++frame) {
            Tarv::kTerra::render(context, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(map->geometry()->idle());
    EXPECT_EQ(server.requests().size(), loads);
    EXPECT_EQ(gl->readPixelRGBA(32, 24) >> 8, green);
}

} // namespace

namespace {

// A ground folded along x = 0 (a grid line of every tile level), so that the
// terrain's piecewise-linear surface reproduces it and its normal differs on
// the two sides of the fold.
double groundFold(double x, double y)
{
    return 250 + 1e-3 * std::fabs(x) + 5e-4 * y;
}

void groundFoldNormal(double x, double n[3])
{
    const double a = x > 0 ? 1e-3 : -1e-3, b = 5e-4, length = std::sqrt(a * a + b * b + 1);
    n[0] = -a / length;
    n[1] = -b / length;
    n[2] = 1 / length;
}

void serveFold(const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send)
{
    static const std::regex kHeight("/height/(\\d+)/(\\d+)/(\\d+)\\.raw");
    std::smatch m;
    if (std::regex_match(request.path, m, kHeight))
        send(TestHttpServer::response(
            200, MapTest::heightTileRaw(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), groundFold),
            {"Content-Type: application/octet-stream"}));
    else
        send(TestHttpServer::response(404, "no such tile"));
}

double lonToMercator(double longitude)
{
    return longitude * 111319.49079327358;
}

double latToMercator(double latitude)
{
    return std::log(std::tan((90 + latitude) * M_PI / 360)) * 180 / M_PI * 111319.49079327358;
}

} // namespace

// Points draped over the terrain by the layers after the map layer: the
// ground function's heights, lifted along the terrain normal, normals of the
// middle of each segment; whether the drawn tiles cover boxes in enough detail.
TEST_F(TerrainServiceTest, PlacePointsDrapesOverTheGroundAndCoversTellsDetail)
{
    TestHttpServer server(serveFold);
    makeComposite();
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    Tarv::IBaseLayer* noHeights = layer(4);
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    Tarv::IProjection* geographic = Convertion::getProjection("EPSG:4326", true);
    ASSERT_NE(mercator, nullptr);
    ASSERT_NE(geographic, nullptr);
    Map::ITerrainService* terrain = Map::findTerrainBelow(noHeights, composite()->layers);
    ASSERT_NE(terrain, nullptr);

    // Without height data: points lie at the offset, normals point up, every box is covered.
    {
        double records[2][9] = {{lonToMercator(5), latToMercator(3), 777, 9, 9, 9, 1, 2, 3},
                                {-300000, 200000, -5, 9, 9, 9, 4, 5, 6}};
        EXPECT_TRUE(terrain->placePoints(0, 0, 0, mercator, &records[0][0], 2, true, true, 12, true, false));
        EXPECT_NEAR(records[0][0], lonToMercator(5), 1e-6);
        EXPECT_NEAR(records[0][1], latToMercator(3), 1e-6);
        EXPECT_NEAR(records[0][2], 12, 1e-9);
        EXPECT_NEAR(records[1][0], -300000, 1e-6);
        EXPECT_NEAR(records[1][2], 12, 1e-9);
        for (auto& r : records) {
            EXPECT_EQ(r[3], 0);
            EXPECT_EQ(r[4], 0);
            EXPECT_EQ(r[5], 1);
        }
        EXPECT_EQ(records[0][6], 1);  // the last three doubles are left alone
        EXPECT_EQ(records[1][8], 6);
        const double tiny[6] = {0, 0, 0, 1, 1, 0};
        EXPECT_TRUE(terrain->covers(mercator, tiny));
    }

    run(R"({"command": "destroyLayer", "composite": 1, "layer": 4})");
    addService(2, "heights", server.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    terrain = Map::findTerrainBelow(layer(4), composite()->layers);
    ASSERT_NE(terrain, nullptr);
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    const double probes[][2] = {{-400000, 100000}, {350000, -250000}, {0, 0}, {123456.5, 654321.25}};
    ASSERT_TRUE(drawUntil([&] {
        for (const auto& p : probes) {
            const double at[3] = {p[0], p[1], 0};
            double out[3];
            int32_t level = 0;
            if (!terrain->terrainHeightAt(at, out, level))
                return false;
        }
        return map->geometry()->idle();
    }));

    struct Case {
        const char* what;
        bool geographicInput;
        std::vector<std::array<double, 2>> points;  // Web Mercator metres
        bool midpoints;
        double offset;
        bool wantNormals, skipNormals;
    };
    const Case cases[] = {
        {"normals of the segments' middles across the fold", false, {{-400000, 100000}, {600000, -250000}, {123456.5, 654321.25}}, true, 0, true, false},
        {"lifted along the terrain normal", false, {{350000, -250000}, {-200000, 50000}}, true, 40, true, false},
        {"lifted along the up direction without terrain normals", false, {{350000, -250000}, {-200000, 50000}}, true, 40, false, false},
        {"normals left alone", false, {{-400000, 100000}, {600000, -250000}}, true, 25, true, true},
        {"one record with midpoints: its own normal", false, {{-123456, 7890}}, true, 0, true, false},
        {"normals at the points themselves without midpoints", false, {{-400000, 100000}, {600000, -250000}}, false, 0, true, false},
        {"longitude and latitude", true, {{lonToMercator(2.5), latToMercator(-1.5)}, {lonToMercator(-3), latToMercator(4)}}, true, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.points.size();
        std::vector<double> records(9 * n, 7.0);
        for (size_t i = 0; i < n; ++i) {
            double* r = &records[9 * i];
            if (c.geographicInput) {
                r[0] = c.points[i][0] / 111319.49079327358;
                r[1] = (2 * std::atan(std::exp(c.points[i][1] / 111319.49079327358 * M_PI / 180)) - M_PI / 2) * 180 / M_PI;
            } else {
                r[0] = c.points[i][0];
                r[1] = c.points[i][1];
            }
            r[2] = -99;
        }
        ASSERT_TRUE(terrain->placePoints(0, 0, 0, c.geographicInput ? geographic : mercator, records.data(),
                                         static_cast<int32_t>(n), true, c.midpoints, c.offset, c.wantNormals,
                                         c.skipNormals));
        for (size_t i = 0; i < n; ++i) {
            const double x = c.points[i][0], y = c.points[i][1];
            double up[3] = {0, 0, 1}, normal[3];
            groundFoldNormal(x, normal);
            const double* lift = c.wantNormals ? normal : up;
            const double* r = &records[9 * i];
            EXPECT_NEAR(r[0], x + c.offset * lift[0], 1e-3) << i;
            EXPECT_NEAR(r[1], y + c.offset * lift[1], 1e-3) << i;
            EXPECT_NEAR(r[2], groundFold(x, y) + c.offset * lift[2], 0.01) << i;
            double expected[3] = {7, 7, 7};
            if (!c.skipNormals) {
                // The normal of the middle of the following segment (of the point itself for the last).
                const double mx = c.midpoints && i + 1 < n ? (x + c.points[i + 1][0]) / 2 : x;
                groundFoldNormal(mx, expected);
                if (!c.wantNormals)
                    std::copy(up, up + 3, expected);
            }
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(r[3 + a], expected[a], 1e-6) << i << " axis " << a;
            EXPECT_EQ(r[6], 7.0);
        }
    }

    // One tile's form: the built tile under a point of the view drapes every
    // point, those beyond it clamped onto its edge (the view is far enough
    // out for that to be the level-0 tile).
    const std::vector<MapGeometry::TileKey> drawn = map->geometry()->selectedKeys();
    ASSERT_FALSE(drawn.empty());
    MapGeometry::TileKey key{0, 0, -1};
    double rect[4];
    for (const MapGeometry::TileKey& k : drawn) {
        MapGeometry::keyRectangle(k, rect);
        if (rect[0] <= 123456.5 && 123456.5 <= rect[2] && rect[1] <= 654321.25 && 654321.25 <= rect[3])
            key = k;
    }
    ASSERT_GE(key.lod, 0);
    MapGeometry::keyRectangle(key, rect);
    const double cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
    const double inside[2] = {123456.5, 654321.25};
    double one[3][9] = {{cx, cy, 0, 0, 0, 0, 0, 0, 0},
                        {inside[0], inside[1], 0, 0, 0, 0, 0, 0, 0},
                        {0, inside[1], 0, 0, 0, 0, 0, 0, 0}};
    const double edge = rect[0] > -2e7 ? rect[0] : rect[2];
    one[2][0] = edge + (edge == rect[0] ? -5e6 : 5e6);
    ASSERT_TRUE(terrain->placePoints(key.x, key.y, key.lod, mercator, &one[0][0], 3, false, false, 0, true, false));
    EXPECT_NEAR(one[0][2], groundFold(cx, cy), 0.01);
    EXPECT_NEAR(one[1][2], groundFold(inside[0], inside[1]), 0.01);
    EXPECT_NEAR(one[2][0], edge, 1e-3);
    EXPECT_NEAR(one[2][1], inside[1], 1e-3);
    double untouched[9] = {cx, cy, 5, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(terrain->placePoints(40000, 30000, 16, mercator, untouched, 1, false, false, 0, true, false));
    EXPECT_EQ(untouched[2], 5);
    EXPECT_EQ(untouched[3], 1);

    // Bad arguments and points beyond the world: refused or kept, nothing else.
    EXPECT_FALSE(terrain->placePoints(0, 0, 0, nullptr, untouched, 1, true, false, 0, true, false));
    EXPECT_FALSE(terrain->placePoints(0, 0, 0, mercator, untouched, -1, true, false, 0, true, false));
    EXPECT_FALSE(terrain->placePoints(0, 0, 0, mercator, nullptr, 3, true, false, 0, true, false));
    EXPECT_TRUE(terrain->placePoints(0, 0, 0, mercator, nullptr, 0, true, false, 0, true, false));
    double beyond[9] = {30000000, 0, 123, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(terrain->placePoints(0, 0, 0, mercator, beyond, 1, true, false, 0, true, false));
    EXPECT_NEAR(beyond[2], 123, 1e-9);
    EXPECT_EQ(beyond[5], 1);

    // Detail: a box whose diagonal is just below the side of the finest drawn
    // tile under it is covered; half that box asks for one level more.
    const double side = 40075016.68557849 / std::ldexp(1.0, key.lod) * 0.7;
    const double view[6] = {inside[0] - side / 2, inside[1] - side / 2, 0, inside[0] + side / 2, inside[1] + side / 2, 0};
    const double half[6] = {inside[0] - side / 4, inside[1] - side / 4, 0, inside[0] + side / 4, inside[1] + side / 4, 0};
    const double world[6] = {-3e7, -3e7, 0, 3e7, 3e7, 0};
    const double outside[6] = {2.1e7, 0, 0, 2.2e7, 1e5, 0};
    for (const MapGeometry::TileKey& k : drawn) {  // the view is refined evenly around the point
        double r[4];
        MapGeometry::keyRectangle(k, r);
        ASSERT_FALSE(k.lod > key.lod && r[2] > half[0] && r[0] < half[3] && r[3] > half[1] && r[1] < half[4]);
    }
    auto degrees = [](const double m[6], double out[6]) {
        for (int c = 0; c < 6; c += 3) {
            out[c] = m[c] / 111319.49079327358;
            out[c + 1] = (2 * std::atan(std::exp(m[c + 1] / 111319.49079327358 * M_PI / 180)) - M_PI / 2) * 180 / M_PI;
            out[c + 2] = m[c + 2];
        }
    };
    double viewDegrees[6], halfDegrees[6];
    degrees(view, viewDegrees);
    degrees(half, halfDegrees);
    EXPECT_TRUE(terrain->covers(mercator, world));
    EXPECT_TRUE(terrain->covers(mercator, view));
    EXPECT_FALSE(terrain->covers(mercator, half));
    EXPECT_FALSE(terrain->covers(mercator, outside));
    EXPECT_TRUE(terrain->covers(geographic, viewDegrees));
    EXPECT_FALSE(terrain->covers(geographic, halfDegrees));
    EXPECT_FALSE(terrain->covers(nullptr, view));
}

// Only tiles built from height data cover an area: while the height maps
// are missing (the server has none) the terrain's tiles are built flat and
// drawn, but data laid on the terrain must still wait for its heights.
TEST_F(TerrainServiceTest, CoversCountsOnlyTilesBuiltFromHeightData)
{
    TestHttpServer missing([](const HttpRequestSeen&, const std::function<bool(const std::string&)>& send) {
        send(TestHttpServer::response(404, "no heights here"));
    });
    makeComposite();
    addService(2, "heights", missing.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    Map::ITerrainService* terrain = Map::findTerrainBelow(map, composite()->layers);
    ASSERT_NE(terrain, nullptr);
    ASSERT_TRUE(drawUntil([&] { return !missing.requests().empty() && map->geometry()->idle(); }));
    const std::vector<MapGeometry::TileKey> drawn = map->geometry()->selectedKeys();
    ASSERT_FALSE(drawn.empty());
    for (const MapGeometry::TileKey& k : drawn)
        EXPECT_TRUE(terrain->isTileReady(k.x, k.y, k.lod)) << "built flat: " << k.x << "," << k.y << "," << k.lod;
    Tarv::IProjection* mercator = Convertion::getProjection("EPSG:3857", true);
    const double world[6] = {-3e7, -3e7, 0, 3e7, 3e7, 0};
    const double view[6] = {-500000, -400000, 0, 500000, 400000, 0};
    EXPECT_FALSE(terrain->covers(mercator, world));
    EXPECT_FALSE(terrain->covers(mercator, view));
}

// On a globe the draped points land on the ground in earth-centred
// coordinates, lifted along the ellipsoid's up (or the terrain normal), and
// without height data at the lift above the ellipsoid.
TEST_F(TerrainServiceTest, PlacePointsOnAGlobe)
{
    TestHttpServer server(serveFold);
    run(R"([{"command": "createComposite", "composite": 1},
            {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
            {"command": "setProjection", "composite": 1, "projection": "EPSG:4978"}])");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map3DInput", "layer": 5,
            "execute": {"command": "setPosition", "longitude": 0.5, "latitude": -0.5, "height": 400000, "pitch": 0}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    Tarv::IProjection* geographic = Convertion::getProjection("EPSG:4326", true);
    ASSERT_NE(geographic, nullptr);
    Map::ITerrainService* terrain = Map::findTerrainBelow(layer(4), composite()->layers);
    ASSERT_NE(terrain, nullptr);
    Tarv::kTerra::render(context, -1);
    {
        double record[9] = {0.5, -0.5, 1234, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(terrain->placePoints(0, 0, 0, geographic, record, 1, true, false, 30, false, false));
        double g[3];
        Foundation::Geodesy::ecefToGeodetic(record, g);
        EXPECT_NEAR(g[0], 0.5, 1e-9);
        EXPECT_NEAR(g[1], -0.5, 1e-9);
        EXPECT_NEAR(g[2], 30, 1e-6);
        const double r = std::sqrt(record[0] * record[0] + record[1] * record[1] + record[2] * record[2]);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(record[3 + a], record[a] / r, 1e-12);
    }
    run(R"({"command": "destroyLayer", "composite": 1, "layer": 4})");
    run(R"({"command": "createLayer", "composite": 1, "type": "OpenStreetMapService", "layer": 2, "name": "heights",
            "execute": {"command": "configure", "max-lod": 12, "is-heightmap": true,
                        "servers": [{"urls": ["http://127.0.0.1:)" + std::to_string(server.port()) +
        R"(/height/%l/%x/%y.raw"]}]}})");
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
    terrain = Map::findTerrainBelow(layer(4), composite()->layers);
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    const double points[][2] = {{0.5, -0.5}, {1.2, 0.3}, {-0.3, -1.1}};
    ASSERT_TRUE(drawUntil([&] {
        for (const auto& p : points) {
            double at[3];
            const double g[3] = {p[0], p[1], 0};
            Foundation::Geodesy::geodeticToEcef(g, at);
            double out[3];
            int32_t level = 0;
            if (!terrain->terrainHeightAt(at, out, level))
                return false;
        }
        return map->geometry()->idle();
    }));
    // Each point lies on the drawn mesh (a ray towards the earth's centre meets
    // the mesh there), with the triangle's normal when asked for, and the lift
    // moves it along the up direction.
    for (bool wantNormals : {false, true}) {
        SCOPED_TRACE(wantNormals ? "terrain normals" : "up direction");
        double records[3][9], lifted[3][9];
        for (size_t i = 0; i < 3; ++i) {
            const double r[9] = {points[i][0], points[i][1], -500, 0, 0, 0, 0, 0, 0};
            std::copy(r, r + 9, records[i]);
            std::copy(r, r + 9, lifted[i]);
        }
        ASSERT_TRUE(terrain->placePoints(0, 0, 0, geographic, &records[0][0], 3, true, false, 0, wantNormals, false));
        ASSERT_TRUE(terrain->placePoints(0, 0, 0, geographic, &lifted[0][0], 3, true, false, 75, wantNormals, false));
        for (size_t i = 0; i < 3; ++i) {
            const double* p = records[i];
            const double* n = p + 3;
            double g[3];
            Foundation::Geodesy::ecefToGeodetic(p, g);
            EXPECT_NEAR(g[0], points[i][0], 0.05) << i;
            EXPECT_NEAR(g[1], points[i][1], 0.05) << i;
            const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            const double origin[3] = {p[0] * 1.01, p[1] * 1.01, p[2] * 1.01};
            const double towardsCentre[3] = {-p[0], -p[1], -p[2]};
            double hit[3], hitNormal[3], best = 1e300;
            int32_t level = -1;
            ASSERT_TRUE(map->geometry()->intersectRay(origin, towardsCentre, hit, hitNormal, level, best)) << i;
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(hit[a], p[a], 0.01) << i << " axis " << a;
            double up = 0, along = 0, length = 0;
            for (int a = 0; a < 3; ++a) {
                up += n[a] * p[a] / r;
                along += n[a] * hitNormal[a];
                length += n[a] * n[a];
                EXPECT_NEAR(lifted[i][a], p[a] + 75 * n[a], 1e-6) << i;
            }
            EXPECT_NEAR(length, 1, 1e-9) << i;
            EXPECT_GT(up, 0.99) << i;
            if (wantNormals)
                EXPECT_NEAR(std::fabs(along), 1, 1e-6) << i;
            else
                EXPECT_NEAR(up, 1, 1e-9) << i;
        }
    }
}

namespace {

// The selection rule of the shared terrain walk, written out on its own for
// a camera over a globe: the level of the tile under the camera's nadir.
// A key refines when one of its children, sampled halfway between its centre
// and the point nearest the camera (on the ground, in earth-centred
// coordinates), shows a reference pixel (child size / reference size) longer
// than a window pixel there, with the sample no further outside the view than
// half the reference size in those pixels.
constexpr double kRuleHalfWorld = 20037508.342789244;

void ruleMercatorToEcef(double x, double y, double out[3])
{
    const double lon = std::clamp(x * 8.983152841195214e-6, -180.0, 180.0) * M_PI / 180;
    const double lat =
        std::clamp(2 * std::atan(std::exp(std::clamp(y, -kRuleHalfWorld, kRuleHalfWorld) * 8.983152841195214e-6 *
                                          M_PI / 180)) -
                       M_PI / 2,
                   -M_PI / 2, M_PI / 2);
    const double n = 6378137 / std::sqrt(1 - 0.006694379990197555 * std::sin(lat) * std::sin(lat));
    out[0] = n * std::cos(lat) * std::cos(lon);
    out[1] = n * std::cos(lat) * std::sin(lon);
    out[2] = n * 0.9933056200098025 * std::sin(lat);
}

int32_t ruleNadirLevel(const Foundation::Camera& camera, double lon, double lat, int32_t maxLod)
{
    const double width = camera.viewportWidth, height = camera.viewportHeight;
    double p = 1;
    while (p < std::max(width, height))
        p *= 2;
    const double refSize = std::max(1024.0, p / 2);
    // A window pixel per unit of distance: the half diagonal of the view at
    // unit distance over the half diagonal of the window in pixels.
    const double t = std::tan(camera.fov * M_PI / 360);
    const double pixelAngle =
        std::max(t * std::sqrt(1 + (width / height) * (width / height)) / (0.5 * std::hypot(width, height)), 0.0004);
    const double mx = lon * 111319.49079327358;
    const double my = std::log(std::tan((90 + lat) * M_PI / 360)) * 180 / M_PI * 111319.49079327358;
    int32_t x = 0, y = 0, lod = 0;
    for (; lod < maxLod; ++lod) {
        const double size = 2 * kRuleHalfWorld / std::ldexp(1.0, lod + 1), pixel = size / refSize;
        bool refine = false;
        for (int q = 0; q < 4 && !refine; ++q) {
            const int32_t cx = 2 * x + (q & 1), cy = 2 * y + (q >> 1);
            const double x0 = cx * size - kRuleHalfWorld, y1 = kRuleHalfWorld - cy * size;
            const double sx = (std::clamp(mx, x0, x0 + size) + x0 + size / 2) / 2;
            const double sy = (std::clamp(my, y1 - size, y1) + y1 - size / 2) / 2;
            double a[3], b[3];
            ruleMercatorToEcef(sx, sy, a);
            ruleMercatorToEcef(sx + pixel, sy, b);
            const Foundation::Vector3<double> at(a[0], a[1], a[2]);
            const double h = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2]));
            refine = h > (at - camera.eye).length() * pixelAngle &&
                     camera.frustum.distanceTo(at) < 0.5 * refSize * h;
        }
        if (!refine)
            break;
        const double size2 = 2 * kRuleHalfWorld / std::ldexp(1.0, lod + 1);
        x = std::clamp(static_cast<int32_t>((mx + kRuleHalfWorld) / size2), 2 * x, 2 * x + 1);
        y = std::clamp(static_cast<int32_t>((kRuleHalfWorld - my) / size2), 2 * y, 2 * y + 1);
    }
    return lod;
}

} // namespace

// A globe seen straight down from a table of heights through windows of
// several sizes: the terrain tile under the camera is of the level the
// selection rule gives for that camera and window. Small windows refine
// little: their pixels are wide next to the reference pixels of a tile.
TEST_F(TerrainServiceTest, GlobeTerrainLevelsFollowTheCameraAndTheWindow)
{
    TestHttpServer server(serveTiles);
    struct Case {
        int width, height;
        double altitude;
    };
    const Case cases[] = {{64, 48, 3000},     {64, 48, 150000},   {256, 192, 3000},  {640, 480, 3000},
                          {640, 480, 150000}, {1024, 768, 3000},  {1024, 768, 30000}, {1024, 768, 2000000},
                          {1920, 1080, 3000}, {1920, 1080, 150000}};
    const double lon = 11.3, lat = 47.2;
    std::set<int32_t> levels;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.altitude));
        if (&c != cases)
            run(R"({"command": "destroyComposite", "composite": 1})");
        run(R"([{"command": "createComposite", "composite": 1},
                {"command": "setCompositeWindow", "composite": 1, "width": )" + std::to_string(c.width) +
            R"(, "height": )" + std::to_string(c.height) + R"(},
                {"command": "setProjection", "composite": 1, "projection": "EPSG:4978"}])");
        run(R"({"command": "createLayer", "composite": 1, "type": "Map3DInput", "layer": 5,
                "execute": {"command": "setPosition", "longitude": )" + std::to_string(lon) + R"(, "latitude": )" +
            std::to_string(lat) + R"(, "height": )" + std::to_string(c.altitude) + R"(, "pitch": 0}})");
        addService(2, "heights", server.port());
        run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4})");
        // The composite selects before the layers update, so the view the
        // input layer sets in a frame is selected for in the next one.
        for (int frame = 0; frame < 3; ++frame)
            Tarv::kTerra::render(context, -1);
        auto* map = compositeMap();
        ASSERT_NE(map, nullptr);
        const Foundation::Camera& camera = composite()->camera;
        ASSERT_EQ(camera.viewportWidth, c.width);
        double g[3];
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        Foundation::Geodesy::ecefToGeodetic(eye, g);
        ASSERT_NEAR(g[2], c.altitude, 1e-5 * c.altitude);
        const int32_t expected = ruleNadirLevel(camera, lon, lat, map->geometry()->maxLod);
        levels.insert(expected);
        // The drawn key under the nadir.
        const double mx = lon * 111319.49079327358;
        const double my = std::log(std::tan((90 + lat) * M_PI / 360)) * 180 / M_PI * 111319.49079327358;
        int found = 0;
        for (const MapGeometry::TileKey& key : map->geometry()->selectedKeys()) {
            double r[4];
            MapGeometry::keyRectangle(key, r);
            if (r[0] <= mx && mx < r[2] && r[1] <= my && my < r[3]) {
                ++found;
                EXPECT_EQ(key.lod, expected) << key.x << "," << key.y;
            }
        }
        EXPECT_EQ(found, 1);
    }
    // The table reaches from the whole-world tile to deep levels.
    EXPECT_TRUE(levels.count(0));
    EXPECT_GE(*levels.rbegin(), 12);
}

namespace {

// A ground that rises gently to the east and faster to the north.
double edgeGround(double x, double y)
{
    return 250 + 1e-6 * x + 5e-4 * y;
}

void serveEdgeTiles(const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send)
{
    static const std::regex kHeight("/height/(\\d+)/(\\d+)/(\\d+)\\.raw");
    std::smatch m;
    if (std::regex_match(request.path, m, kHeight))
        send(TestHttpServer::response(
            200, MapTest::heightTileRaw(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), edgeGround),
            {"Content-Type: application/octet-stream"}));
    else
        send(TestHttpServer::response(404, "no such tile"));
}

} // namespace

// The easternmost column of a Web Mercator map has no height maps east of it:
// its edge takes the heights of the last texels of its own maps (here the one
// map of the whole world, 16 texels of 2505 km: within 2.6 m of this ground),
// not a flat zero.
TEST_F(TerrainServiceTest, HeightsAlongTheEastEdgeOfTheWorld)
{
    TestHttpServer server(serveEdgeTiles);
    const double half = 20037508.342789244;
    makeComposite(half - 1000000, 0);
    addService(2, "heights", server.port());
    run(R"({"command": "createLayer", "composite": 1, "type": "Map", "layer": 4,
            "execute": {"command": "configure", "min-lod": 3}})");
    Map::ITerrainService* terrain = Map::findTerrainBelow(layer(4), composite()->layers);
    ASSERT_NE(terrain, nullptr);
    auto* map = compositeMap();
    ASSERT_NE(map, nullptr);
    const double ys[] = {-900000, -313086.0675, -123456.5, 0, 1, 250000, 626172.135, 899999};
    ASSERT_TRUE(drawUntil([&] {
        for (double y : ys) {
            const double at[3] = {half - 1, y, 0};
            double out[3];
            int32_t level = 0;
            if (!terrain->terrainHeightAt(at, out, level))
                return false;
        }
        return map->geometry()->idle();
    }));
    for (const double x : {half - 1, half - 200000, half - 2000000}) {
        for (double y : ys) {
            const double at[3] = {x, y, 0};
            double out[3];
            int32_t level = 0;
            ASSERT_TRUE(terrain->terrainHeightAt(at, out, level)) << x << "," << y;
            EXPECT_NEAR(out[2], edgeGround(x, y), 2.6) << x << "," << y;
        }
    }
}

// On a globe the terrain boxes a tile it has not built yet around the tile's
// curved ground, in the composite's earth-centred coordinates, from the
// start: the composite's first selection runs before the terrain's first
// update and culls with these boxes. A camera 100 km above the ground gets
// its fine tiles at once, not the whole-world tile until something changes.
TEST_F(TerrainServiceTest, UnbuiltGlobeTilesAreBoxedAroundTheirCurvedGroundFromTheStart)
{
    // Straight down on 11.3 E, 47.2 N from 100 km up.
    run(R"([{"command": "createComposite", "composite": 1},
            {"command": "setCompositeWindow", "composite": 1, "width": 1024, "height": 768},
            {"command": "setProjection", "composite": 1, "projection": "EPSG:4978"},
            {"command": "setCameraLookAt", "composite": 1, "position": [4323867.44, 863993.97, 4730273.3],
             "target": [4257240.43, 850680.58, 4656900.31], "up": [0, 0, 1]},
            {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 100, "far": 2000000},
            {"command": "createLayer", "composite": 1, "type": "Map", "layer": 4}])");
    Map::ITerrainService* terrain = Map::findTerrainBelow(layer(4), composite()->layers);
    ASSERT_NE(terrain, nullptr);
    // Tiles of a quarter of the earth and more, polar and date-line tiles,
    // and a fine one.
    const MapGeometry::TileKey keys[] = {{0, 0, 0}, {0, 0, 1}, {1, 1, 1}, {1, 0, 2}, {3, 3, 2}, {0, 0, 3},
                                         {3, 4, 3}, {7, 7, 3}, {8, 7, 4}, {15, 0, 4}, {300, 200, 9}};
    constexpr int kSteps = 32;
    for (const MapGeometry::TileKey& key : keys) {
        SCOPED_TRACE(std::to_string(key.x) + "," + std::to_string(key.y) + "," + std::to_string(key.lod));
        ASSERT_FALSE(terrain->isTileReady(key.x, key.y, key.lod));
        double box[6], rect[4];
        ASSERT_TRUE(terrain->getTileBounds(key.x, key.y, key.lod, box));
        MapGeometry::keyRectangle(key, rect);
        // The farthest a ground point of the tile lies outside the box (m).
        double outside = 0;
        for (int i = 0; i <= kSteps; ++i)
            for (int j = 0; j <= kSteps; ++j) {
                const double x = rect[0] + (rect[2] - rect[0]) * i / kSteps;
                const double y = rect[1] + (rect[3] - rect[1]) * j / kSteps;
                const double g[3] = {x / 111319.49079327358,
                                     (2 * std::atan(std::exp(y / 6378137.0)) - M_PI / 2) * 180 / M_PI, 0};
                double p[3];
                Foundation::Geodesy::geodeticToEcef(g, p);
                for (int c = 0; c < 3; ++c)
                    outside = std::max({outside, box[c] - p[c], p[c] - box[c + 3]});
            }
        EXPECT_LT(outside, 0.01);
    }
    // The first frame's selection reaches the levels of the view.
    Tarv::kTerra::render(context, -1);
    std::vector<Map::Tile::TileKey> leaves;
    composite()->leafTiles(leaves);
    int32_t deepest = -1;
    for (const Map::Tile::TileKey& k : leaves)
        deepest = std::max(deepest, k.lod);
    EXPECT_GE(deepest, 6);
}
