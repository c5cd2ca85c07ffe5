// The 2D map layer's camera in a scene run by kterra-run: gestures fed through
// the engine's input path pan and zoom it, its commands move, fit, turn and
// read it back, and bad values are refused. Tiles come from a loopback server.
#include <json/value.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "Image/Bitmap.h"
#include "Net/TestHttpServer.h"
#include "Scene/SceneTest.h"

namespace {

namespace fs = std::filesystem;

// Tile (z, x, y) in one colour: red from the column, green from the row.
std::string inputTilePng(int z, int x, int y)
{
    Tarv::Bitmap image;
    image.allocate(16, 16, Tarv::RGB8, 0);
    const int last = std::max(1, (1 << z) - 1);
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        image.pixels[i] = static_cast<uint8_t>(x * 255 / last);
        image.pixels[i + 1] = static_cast<uint8_t>(y * 255 / last);
        image.pixels[i + 2] = static_cast<uint8_t>(40 * z);
    }
    std::vector<uint8_t> png;
    image.encodePNG(png);
    return std::string(png.begin(), png.end());
}

class InputTileServer {
public:
    InputTileServer()
        : server([](const NetTest::HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
              static const std::regex kTile("/tiles/(\\d+)/(\\d+)/(\\d+)\\.png");
              std::smatch m;
              if (std::regex_match(request.path, m, kTile))
                  send(NetTest::TestHttpServer::response(
                      200, inputTilePng(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])), {"Content-Type: image/png"}));
              else
                  send(NetTest::TestHttpServer::response(404, "no such tile"));
          })
    {
    }
    NetTest::TestHttpServer server;
};

class Map2DInputScene : public OrqTesting::SceneTest {
protected:
    int runOnPort(const std::string& scene, int port)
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

// Half a degree of one side of the equator in OpenStreetMap level 5 metres a pixel.
constexpr double kLod5 = 156543.03392804062 / 32;

// Step numbers are those of map2d_input.json.
TEST_F(Map2DInputScene, GesturesAndCommandsMoveTheCamera)
{
    InputTileServer tiles;
    const int code = runOnPort("map2d_input.json", tiles.server.port());
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    std::map<int, Json::Value> s = repliesByStep();

    // The configure keys the camera no longer honours are named.
    EXPECT_NE(s[2].toStyledString().find("Zoom-callback-delay variable removed"), std::string::npos)
        << s[2].toStyledString();

    // A drag of 16 pixels moves the centre by 16 pixels at 20000 a pixel; the
    // picture moves with it (the tile under the middle changes).
    const Json::Value& dragged = s[10]["reply"];
    ASSERT_TRUE(s[10]["result"].asBool()) << s[10].toStyledString();
    EXPECT_NEAR(std::fabs(dragged["x"].asDouble()), 16 * 20000, 1);
    EXPECT_NEAR(dragged["y"].asDouble(), 0, 1e-6);
    EXPECT_NEAR(dragged["zoom"].asDouble(), 20000, 1e-6);
    // No projection: the centre is no longitude and latitude.
    EXPECT_FALSE(dragged.isMember("longitude"));
    const OrqTesting::Image start = shot("start.png"), moved = shot("dragged.png");
    ASSERT_EQ(start.width, 64);
    // Golden picture: channels within 2, at most 8 pixels beyond (tile seams).
    expectGolden("dragged.png", "map2d_input_dragged.golden.png", 2, 8);
    EXPECT_TRUE(std::abs(start.at(32, 24)[0] - moved.at(32, 24)[0]) > 20 ||
                std::abs(start.at(20, 24)[0] - moved.at(20, 24)[0]) > 20)
        << "the view did not move";

    // A pinch doubling the scale halves the resolution at the centre; a huge
    // one stops at "min-zoom".
    EXPECT_NEAR(s[13]["reply"]["zoom"].asDouble(), 10000, 1e-6);
    EXPECT_NEAR(s[13]["reply"]["x"].asDouble(), dragged["x"].asDouble(), 1e-6);
    EXPECT_NEAR(s[16]["reply"]["zoom"].asDouble(), 100, 1e-9);

    // "lod" wins over "zoom": the map's level 5 resolution.
    EXPECT_NEAR(s[18]["reply"]["zoom"].asDouble(), kLod5 - 0.001, 1e-6);
    EXPECT_EQ(s[18]["reply"]["lod"].asInt(), 5);
    EXPECT_EQ(s[18]["reply"]["x"].asDouble(), 1000);

    // Fitting a 128 x 96 km box into 64 x 48 pixels: 2000 a pixel; the screen
    // offset of 10 pixels moves the centre by 20 km while the view still shows the box.
    EXPECT_NEAR(s[21]["reply"]["zoom"].asDouble(), 2000, 1e-6);
    EXPECT_NEAR(s[21]["reply"]["x"].asDouble(), 20000, 1e-6);
    EXPECT_NEAR(s[21]["reply"]["y"].asDouble(), 0, 1e-6);
    const Json::Value& box = s[22]["reply"];
    EXPECT_NEAR(box["aabb-min-x"].asDouble(), -64000, 1);
    EXPECT_NEAR(box["aabb-max-x"].asDouble(), 64000, 1);
    EXPECT_NEAR(box["aabb-min-y"].asDouble(), -48000, 1);
    EXPECT_EQ(box["z"].asInt(), 6);  // the service's levels stop at 6
    EXPECT_NEAR(box["zoom"].asDouble(), 2000, 1e-6);
    // 24 km north of the view's middle lies 12 pixels above it: y 12 from the
    // top, 36 from the bottom once "flip-y" is off.
    EXPECT_NEAR(s[23]["reply"]["x"].asDouble(), 32, 1e-6);
    EXPECT_NEAR(s[23]["reply"]["y"].asDouble(), 12, 1e-6);
    EXPECT_NEAR(s[26]["reply"]["y"].asDouble(), 36, 1e-6);
    EXPECT_NEAR(s[24]["reply"]["x"].asDouble(), -64000, 1);
    EXPECT_NEAR(std::fabs(s[24]["reply"]["y"].asDouble()), 48000, 1);
    EXPECT_EQ(s[24]["reply"]["z"].asDouble(), 0);
    EXPECT_NEAR(s[28]["reply"]["value"].asDouble(), 90, 1e-9);

    // Bad values are refused with the reason.
    for (int step : {29, 30, 31}) {
        EXPECT_FALSE(s[step]["result"].asBool()) << step;
        EXPECT_TRUE(s[step]["reply"].isMember("error")) << s[step].toStyledString();
    }

    // In degrees the limit of 1 metre a pixel becomes 1 / 111319.27 degrees.
    EXPECT_NEAR(s[35]["reply"]["zoom"].asDouble(), 1 / 111319.26815429199, 1e-12);

    // The camera reports its moves with the level of detail and the visible box.
    const std::vector<Json::Value> moves = events("cameraPositionChange");
    ASSERT_FALSE(moves.empty());
    EXPECT_TRUE(moves.back()["event"]["options"].isMember("aabb-min-x"));
    EXPECT_TRUE(moves.back()["event"]["options"].isMember("z"));
}

} // namespace
