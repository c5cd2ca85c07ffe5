// Map layer settings seen in rendered frames: kterra-run scenes over tiles
// that the test serves on the loopback interface.
#include <json/value.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "Image/Bitmap.h"
#include "Image/MapTestTiles.h"
#include "Net/TestHttpServer.h"
#include "Scene/SceneTest.h"

namespace {

namespace fs = std::filesystem;
using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

// A plane well above sea level over the whole view.
double raisedGround(double x, double y)
{
    return 1000 + 3e-4 * x - 2e-4 * y;
}

constexpr int kDraped[3] = {40, 200, 60};  // imagery laid on the terrain
constexpr int kFlat[3] = {230, 40, 230};   // image tiles of a flat service at height 0
constexpr int kSolid[3] = {100, 150, 200}; // imagery whose colour settings change

// Half-transparent red stored premultiplied: a colour of 128 at alpha 128.
std::string premultipliedGlassPng()
{
    Tarv::Bitmap image;
    image.allocate(16, 16, Tarv::RGBA8, 0);
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        image.pixels[i] = 128;
        image.pixels[i + 1] = image.pixels[i + 2] = 0;
        image.pixels[i + 3] = 128;
    }
    std::vector<uint8_t> png;
    image.encodePNG(png);
    return std::string(png.begin(), png.end());
}

// /height/... as height tiles of raisedGround, /draped/... and /flat/... as solid tiles.
// A 16-bit RGB tile in the engine's raw image container: every pixel kDeep.
constexpr uint16_t kDeep[3] = {0x8040, 0x4020, 0x2010};
std::string deepTileRaw()
{
    const int n = 16;
    std::string raw("Tarv1");
    auto put = [&](const void* p, size_t bytes) { raw.append(static_cast<const char*>(p), bytes); };
    const uint32_t length = n * n * 6;
    const uint16_t side = n;
    const uint8_t format = 10;  // RGB16
    put(&length, 4);
    put(&side, 2);
    put(&side, 2);
    put(&format, 1);
    for (int i = 0; i < n * n; ++i)
        put(kDeep, 6);
    return raw;
}

class LayerTileServer {
public:
    LayerTileServer()
        : server([this](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
              serve(request, send);
          })
    {
    }
    void serve(const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send)
    {
        static const std::regex kPath("/(height|draped|flat|solid|glass|deep)/(\\d+)/(\\d+)/(\\d+)\\.(raw|png)");
        std::smatch m;
        if (!std::regex_match(request.path, m, kPath)) {
            send(TestHttpServer::response(404, "no such tile"));
            return;
        }
        const int z = std::stoi(m[2]), x = std::stoi(m[3]), y = std::stoi(m[4]);
        if (m[1] == "height")
            send(TestHttpServer::response(200, MapTest::heightTileRaw(z, x, y, raisedGround),
                                          {"Content-Type: application/octet-stream"}));
        else if (m[1] == "solid")
            send(TestHttpServer::response(200, MapTest::solidTilePng(kSolid[0], kSolid[1], kSolid[2]),
                                          {"Content-Type: image/png"}));
        else if (m[1] == "deep")
            send(TestHttpServer::response(200, deepTileRaw(), {"Content-Type: application/octet-stream"}));
        else if (m[1] == "glass")
            send(TestHttpServer::response(200, premultipliedGlassPng(), {"Content-Type: image/png"}));
        else if (m[1] == "draped")
            send(TestHttpServer::response(200, MapTest::solidTilePng(kDraped[0], kDraped[1], kDraped[2]),
                                          {"Content-Type: image/png"}));
        else
            send(TestHttpServer::response(200, MapTest::solidTilePng(kFlat[0], kFlat[1], kFlat[2]),
                                          {"Content-Type: image/png"}));
    }
    TestHttpServer server;
};

bool nearColour(const uint8_t* p, const int c[3], int tolerance = 3)
{
    return std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance &&
           std::abs(p[2] - c[2]) <= tolerance;
}

std::string describePixel(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

class MapLayerScene : public OrqTesting::SceneTest {
protected:
    // Runs a scene script of the scenes folder with the server's port filled in.
    int runWithPort(const std::string& scene, int port)
    {
        std::ifstream in(scenes / scene);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = std::regex_replace(text, std::regex("@PORT@"), std::to_string(port));
        const fs::path script = out.string() + "-" + scene;
        std::ofstream(script) << text;
        const int code = run(script.string(), "--size 64x48");
        fs::remove(script);
        return code;
    }
};

#define RUN_LAYER_SCENE(scene, port)                                        \
    do {                                                                    \
        const int code_ = runWithPort(scene, port);                         \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

// A flat image service drawn above the draped imagery, its tiles at height 0
// under a terrain 400 to 1600 m high, seen from above. By default the terrain
// asks for a depth clear right after it, so the flat tiles cover it; with
// "clear-depth" false the terrain hides them. A wrong type keeps the setting
// and says so.
TEST_F(MapLayerScene, TerrainDepthClearLetsLaterTilesCoverTheTerrain)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE("terrain_depth_clear.json", tiles.server.port());
    const OrqTesting::Image cleared = shot("cleared.png"), kept = shot("kept.png");
    ASSERT_EQ(cleared.width, 64);
    ASSERT_EQ(kept.width, 64);
    for (const auto& p : {std::pair<int, int>{8, 6}, {32, 24}, {56, 40}, {12, 40}}) {
        EXPECT_TRUE(nearColour(cleared.at(p.first, p.second), kFlat))
            << p.first << "," << p.second << ": " << describePixel(cleared.at(p.first, p.second));
        EXPECT_TRUE(nearColour(kept.at(p.first, p.second), kDraped))
            << p.first << "," << p.second << ": " << describePixel(kept.at(p.first, p.second));
    }
    const std::vector<Json::Value> lines = replies();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().toStyledString().find("clear-depth"), std::string::npos) << lines.back().toStyledString();
}

// One tile service, three views: the 2D map, imagery draped on a flat
// terrain and on a globe. Its colour table (with the composite's colour
// tables on) and then its channel stretch (scale and offset, the table off)
// show the same colours in each.
TEST_F(MapLayerScene, ColourSettingsOfATileServiceShowAlikeInTwoDFlatTerrainAndGlobe)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE("imagery_colours.json", tiles.server.port());
    constexpr int kTable[3] = {155, 105, 200};    // 255 - r, 255 - g, b
    constexpr int kStretch[3] = {82, 165, 248};   // (c - 0.2) / 0.6
    struct Setting {
        const char* name;
        const int* colour;
    };
    for (const Setting& setting : {Setting{"plain", kSolid}, Setting{"table", kTable}, Setting{"stretch", kStretch}})
        for (const char* view : {"2d", "flat", "globe"}) {
            const std::string name = std::string(setting.name) + "-" + view + ".png";
            const OrqTesting::Image image = shot(name);
            ASSERT_EQ(image.width, 64) << name;
            for (const auto& p : {std::pair<int, int>{32, 24}, {24, 20}, {40, 28}})
                EXPECT_TRUE(nearColour(image.at(p.first, p.second), setting.colour))
                    << name << " " << p.first << "," << p.second << ": " << describePixel(image.at(p.first, p.second));
        }
    expectGolden("table-globe.png", "imagery_colours_table_globe.golden.png", 3, 8);
    expectGolden("stretch-globe.png", "imagery_colours_stretch_globe.golden.png", 3, 8);
}

// Premultiplied imagery (half-transparent red as colour 128 at alpha 128) over
// a white background: added to what lies below it, pink (255, 127, 127) on the
// 2D map, draped on the terrain and as the map layer's own tiles, where
// blending its colour by alpha once more would darken it to (191, 127, 127).
TEST_F(MapLayerScene, PremultipliedImageryOverABrightBackgroundHasNoDarkFringes)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE("imagery_premultiplied.json", tiles.server.port());
    constexpr int kPink[3] = {255, 127, 127};
    for (const char* name : {"glass-2d.png", "glass-terrain.png", "glass-tiles.png"}) {
        const OrqTesting::Image image = shot(name);
        ASSERT_EQ(image.width, 64) << name;
        for (const auto& p : {std::pair<int, int>{32, 24}, {8, 6}, {56, 40}})
            EXPECT_TRUE(nearColour(image.at(p.first, p.second), kPink, 4))
                << name << " " << p.first << "," << p.second << ": " << describePixel(image.at(p.first, p.second));
    }
    expectGolden("glass-terrain.png", "imagery_premultiplied_terrain.golden.png", 3, 8);
}

// Two services draped on the terrain: removing the upper one leaves the
// terrain drawn, with the lower one's imagery, in the very next frame.
TEST_F(MapLayerScene, RemovingADrapedServiceKeepsTheTerrainDrawn)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE("terrain_remove_draped.json", tiles.server.port());
    const OrqTesting::Image both = shot("both.png"), removed = shot("removed.png");
    ASSERT_EQ(both.width, 64);
    ASSERT_EQ(removed.width, 64);
    for (const auto& p : {std::pair<int, int>{32, 24}, {8, 6}, {56, 40}}) {
        EXPECT_TRUE(nearColour(both.at(p.first, p.second), kFlat))
            << p.first << "," << p.second << ": " << describePixel(both.at(p.first, p.second));
        EXPECT_TRUE(nearColour(removed.at(p.first, p.second), kDraped))
            << p.first << "," << p.second << ": " << describePixel(removed.at(p.first, p.second));
    }
}

} // namespace

namespace {

// A local image draped on the terrain and then moved east by a new
// transform: the terrain places its imagery anew (once: it clears the
// service's moved flag), so the image leaves the west and shows in the east.
TEST_F(MapLayerScene, AMovedDrapedImageIsPlacedAnew)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE("terrain_moved_draped.json", tiles.server.port());
    const OrqTesting::Image before = shot("before.png"), after = shot("after.png");
    ASSERT_EQ(before.width, 64);
    ASSERT_EQ(after.width, 64);
    // x -50000 and +50000, y 20000 of the view.
    const int west[2] = {15, 17}, east[2] = {48, 17};
    EXPECT_TRUE(nearColour(before.at(west[0], west[1]), kDraped)) << describePixel(before.at(west[0], west[1]));
    EXPECT_FALSE(nearColour(before.at(east[0], east[1]), kDraped)) << describePixel(before.at(east[0], east[1]));
    EXPECT_FALSE(nearColour(after.at(west[0], west[1]), kDraped)) << describePixel(after.at(west[0], west[1]));
    EXPECT_TRUE(nearColour(after.at(east[0], east[1]), kDraped)) << describePixel(after.at(east[0], east[1]));
}

} // namespace

namespace {

// Colour queries over a 16-bit image tile answer 16-bit values whichever way
// the frame is drawn and whichever view draws the tile (2D map, imagery
// draped on the terrain, image tiles of the 3D map): by the plain read of the
// drawn pixel, and, with "hdr-readback" or "hdr-filter" on, from the high
// dynamic range pass, which keeps the tile's own 16 bits.
class DeepColourScene : public MapLayerScene, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeepColourScene, ColourQueriesOverDeepTilesAnswerSixteenBits)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE(GetParam(), tiles.server.port());
    const std::vector<Json::Value> answers = events("colorAt");
    ASSERT_EQ(answers.size(), 3u) << log();
    for (size_t i = 0; i < answers.size(); ++i) {
        const Json::Value& o = answers[i]["event"]["options"];
        EXPECT_EQ(o["color-depth"].asInt(), 16) << i << ": " << o.toStyledString();
        if (i == 0)
            continue;  // the drawn 8-bit pixel, widened
        EXPECT_NEAR(o["r16"].asInt(), kDeep[0], 40) << i << ": " << o.toStyledString();
        EXPECT_NEAR(o["g16"].asInt(), kDeep[1], 40) << i << ": " << o.toStyledString();
        EXPECT_NEAR(o["b16"].asInt(), kDeep[2], 40) << i << ": " << o.toStyledString();
    }
}

INSTANTIATE_TEST_SUITE_P(Views, DeepColourScene,
                         ::testing::Values("map2d_deep_colour.json", "terrain_deep_colour.json",
                                           "map_deep_colour.json"));

} // namespace

namespace {

// A layer-driven permanent-caching job over the world at levels 0 to 3 (85
// tiles): the 2D map's updates load them nine at a time, report progress
// after more than 20 finished tiles, and end with one "finished" report that
// counts every tile.
TEST_F(MapLayerScene, StartPermanentCachingReportsProgressUntilFinished)
{
    LayerTileServer tiles;
    RUN_LAYER_SCENE("map2d_permanent_caching.json", tiles.server.port());
    const std::vector<Json::Value> reports = events("caching-progress");
    ASSERT_GE(reports.size(), 2u) << log();
    int64_t last = -1;
    for (size_t i = 0; i < reports.size(); ++i) {
        const Json::Value& e = reports[i]["event"];
        EXPECT_EQ(e["cache-id"].asInt(), 7) << e.toStyledString();
        EXPECT_EQ(e["total"].asInt64(), 85) << e.toStyledString();
        EXPECT_FALSE(e.isMember("canceled")) << e.toStyledString();
        EXPECT_EQ(e.isMember("finished"), i + 1 == reports.size()) << e.toStyledString();
        // Progress only after more than 20 tiles since the last report.
        if (i + 1 < reports.size())
            EXPECT_GT(e["current"].asInt64(), last + 20) << e.toStyledString();
        last = e["current"].asInt64();
    }
    const Json::Value& finished = reports.back()["event"];
    EXPECT_TRUE(finished["finished"].asBool());
    EXPECT_EQ(finished["current"].asInt64(), 85);
    EXPECT_EQ(finished["error"].asInt(), 0);
}

} // namespace
