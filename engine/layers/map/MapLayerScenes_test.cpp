// Map layer settings seen in rendered frames: kterra-run scenes over tiles
// that the test serves on the loopback interface.
#include <json/value.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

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

// /height/... as height tiles of raisedGround, /draped/... and /flat/... as solid tiles.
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
        static const std::regex kPath("/(height|draped|flat)/(\\d+)/(\\d+)/(\\d+)\\.(raw|png)");
        std::smatch m;
        if (!std::regex_match(request.path, m, kPath)) {
            send(TestHttpServer::response(404, "no such tile"));
            return;
        }
        const int z = std::stoi(m[2]), x = std::stoi(m[3]), y = std::stoi(m[4]);
        if (m[1] == "height")
            send(TestHttpServer::response(200, MapTest::heightTileRaw(z, x, y, raisedGround),
                                          {"Content-Type: application/octet-stream"}));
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

} // namespace
