// OGC and WMTS tile services in scenes run by kterra-run: a loopback server
// serves capabilities documents and tiles, the services ask for the exact
// addresses of their encodings, and the 2D map layer draws the tiles.
#include <json/value.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "Image/Bitmap.h"
#include "Net/TestHttpServer.h"
#include "Scene/SceneTest.h"

namespace {

namespace fs = std::filesystem;
using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

struct Colour {
    int r, g, b;
};

// The colour of WMTS tile (level, column, row from the north).
Colour wmtsColour(int z, int x, int y)
{
    const int last = std::max(1, (1 << z) - 1);
    return {60 + 50 * z, x * 255 / last, y * 255 / last};
}

// The colour of a GetMap answer: one per quadrant of the box's centre.
Colour quadrantColour(double x, double y, bool contrast)
{
    if (contrast)
        return x < 0 ? Colour{255, 255, 255} : Colour{128, 128, 128};
    if (y >= 0)
        return x < 0 ? Colour{220, 30, 30} : Colour{30, 220, 30};
    return x < 0 ? Colour{30, 30, 220} : Colour{220, 220, 30};
}

std::string solidPng(Colour c)
{
    Tarv::Bitmap image;
    image.allocate(16, 16, Tarv::RGB8, 0);
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        image.pixels[i] = static_cast<uint8_t>(c.r);
        image.pixels[i + 1] = static_cast<uint8_t>(c.g);
        image.pixels[i + 2] = static_cast<uint8_t>(c.b);
    }
    std::vector<uint8_t> png;
    image.encodePNG(png);
    return std::string(png.begin(), png.end());
}

bool near(const uint8_t* p, Colour c, int tolerance = 3)
{
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

std::string rgb(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

std::string fixedTen(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10f", v);
    return buffer;
}

// The query parameters of a request target.
std::map<std::string, std::string> queryOf(const std::string& target)
{
    std::map<std::string, std::string> q;
    const size_t mark = target.find('?');
    if (mark == std::string::npos)
        return q;
    std::stringstream s(target.substr(mark + 1));
    std::string piece;
    while (std::getline(s, piece, '&')) {
        const size_t eq = piece.find('=');
        if (eq != std::string::npos)
            q[piece.substr(0, eq)] = piece.substr(eq + 1);
    }
    return q;
}

// Serves the capabilities fixtures and the tiles of every encoding.
class OgcServer {
public:
    OgcServer()
        : server([this](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
              serve(request, send);
          })
    {
    }

    std::string fixture(const std::string& name) const
    {
        std::ifstream in(std::string(OGC_FIXTURES) + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return std::regex_replace(s.str(), std::regex("@PORT@"), std::to_string(server.port()));
    }

    void serve(const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send)
    {
        const std::string& target = request.path;
        std::map<std::string, std::string> q = queryOf(target);
        static const std::regex kRest("/rest/1\\.0\\.0/hand/default/merc/L(\\d+)/(\\d+)/(\\d+)\\.png");
        std::smatch m;
        if (q["request"] == "GetCapabilities") {
            if (target.rfind("/bomb", 0) == 0) {
                std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY a \"aaaaaaaaaa\">";
                for (int i = 1; i < 12; ++i)
                    bomb += "<!ENTITY a" + std::to_string(i) + " \"&a" + (i == 1 ? "" : std::to_string(i - 1)) +
                            ";&a" + (i == 1 ? "" : std::to_string(i - 1)) + ";\">";
                bomb += "]><Capabilities>&a11;</Capabilities>";
                send(TestHttpServer::response(200, bomb, {"Content-Type: text/xml"}));
                return;
            }
            const bool wms = q["service"] == "WMS";
            send(TestHttpServer::response(200, fixture(wms ? "wms130_capabilities.xml" : "wmts_capabilities.xml"),
                                          {"Content-Type: text/xml"}));
            return;
        }
        if (q["REQUEST"] == "GetTile") {
            const int z = std::atoi(q["TILEMATRIX"].c_str());
            send(TestHttpServer::response(
                200, solidPng(wmtsColour(z, std::atoi(q["TILECOL"].c_str()), std::atoi(q["TILEROW"].c_str()))),
                {"Content-Type: image/png"}));
            return;
        }
        if (q["request"] == "GetTile") {  // the hand-configured key-value form
            send(TestHttpServer::response(200, solidPng({255, 0, 255}), {"Content-Type: image/png"}));
            return;
        }
        if (q["REQUEST"] == "GetMap") {
            double box[4] = {0, 0, 0, 0};
            std::sscanf(q["BBOX"].c_str(), "%lf,%lf,%lf,%lf", &box[0], &box[1], &box[2], &box[3]);
            const Colour c = quadrantColour((box[0] + box[2]) / 2, (box[1] + box[3]) / 2, q["STYLES"] == "contrast");
            send(TestHttpServer::response(200, solidPng(c), {"Content-Type: image/png"}));
            return;
        }
        const std::string path = target.substr(0, target.find('?'));
        if (std::regex_match(path, m, kRest)) {
            send(TestHttpServer::response(200, solidPng(wmtsColour(std::stoi(m[1]), std::stoi(m[3]), std::stoi(m[2]))),
                                          {"Content-Type: image/png"}));
            return;
        }
        send(TestHttpServer::response(404, "not here"));
    }

    int count(const std::string& target)
    {
        int n = 0;
        for (const HttpRequestSeen& r : server.requests())
            n += r.path == target ? 1 : 0;
        return n;
    }

    int countStarting(const std::string& prefix)
    {
        int n = 0;
        for (const HttpRequestSeen& r : server.requests())
            n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::string targets()
    {
        std::string all;
        for (const HttpRequestSeen& r : server.requests())
            all += r.path + "\n";
        return all;
    }

    TestHttpServer server;
};

class OgcScene : public OrqTesting::SceneTest {
protected:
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

#define RUN_OGC_SCENE(scene, port)                                          \
    do {                                                                    \
        const int code_ = runWithPort(scene, port);                         \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

struct Probe {
    int x, y;
};
const Probe kQuadrantProbes[4] = {{16, 12}, {48, 12}, {16, 36}, {48, 36}};  // NW, NE, SW, SE

// The OGC WMTS layer from its capabilities, at levels 1 and 2 of the
// GoogleMapsCompatible set (key-value GetTile), and a second layer whose
// capabilities are an entity bomb. Golden pictures: channels within 2, at
// most 8 pixels beyond (tile seams).
TEST_F(OgcScene, WmtsCapabilitiesTilesAtTwoLevels)
{
    OgcServer tiles;
    RUN_OGC_SCENE("ogc_wmts.json", tiles.server.port());
    expectGolden("level1.png", "ogc_wmts_level1.golden.png", 2, 8);
    expectGolden("level2.png", "ogc_wmts_level2.golden.png", 2, 8);
    const OrqTesting::Image one = shot("level1.png"), two = shot("level2.png");
    ASSERT_EQ(one.width, 64);
    for (int i = 0; i < 4; ++i) {
        const int column = i % 2, row = i / 2;
        const Probe p = kQuadrantProbes[i];
        EXPECT_TRUE(near(one.at(p.x, p.y), wmtsColour(1, column, row))) << i << ": " << rgb(one.at(p.x, p.y));
        EXPECT_TRUE(near(two.at(p.x, p.y), wmtsColour(2, column + 1, row + 1))) << i << ": " << rgb(two.at(p.x, p.y));
    }
    EXPECT_EQ(tiles.count("/wmts?service=WMTS&request=GetCapabilities"), 1) << tiles.targets();
    EXPECT_EQ(tiles.count("/bomb?service=WMTS&request=GetCapabilities"), 1);
    const std::string prefix = "/wmts?SERVICE=WMTS&REQUEST=GetTile&LAYER=colours&VERSION=1.0.0&STYLE=default"
                               "&TILEMATRIXSET=GoogleMapsCompatible&TILEMATRIX=";
    struct Tile {
        int z, column, row;
    };
    for (const Tile& t : {Tile{1, 0, 0}, Tile{1, 1, 0}, Tile{1, 0, 1}, Tile{1, 1, 1}, Tile{2, 1, 1}, Tile{2, 2, 1},
                          Tile{2, 1, 2}, Tile{2, 2, 2}})
        EXPECT_EQ(tiles.count(prefix + std::to_string(t.z) + "&TILEROW=" + std::to_string(t.row) +
                              "&TILECOL=" + std::to_string(t.column) + "&FORMAT=image/png"),
                  1)
            << t.z << "/" << t.column << "/" << t.row << "\n"
            << tiles.targets();
    // The limits of matrix 2 keep the outer ring of level 2 from being asked.
    EXPECT_EQ(tiles.count(prefix + "2&TILEROW=0&TILECOL=0&FORMAT=image/png"), 0);

    // One event per load: the document served, the bomb refused.
    const std::vector<Json::Value> loads = events("wmts-getcapabilities");
    ASSERT_EQ(loads.size(), 2u) << OrqTesting::readText(out / "callbacks.jsonl");
    std::map<int, bool> success;
    for (const Json::Value& e : loads)
        success[e["event"]["id"].asInt()] = e["event"]["success"].asBool();
    EXPECT_TRUE(success[2]);
    EXPECT_FALSE(success[4]);
    EXPECT_NE(log().find("declares entities"), std::string::npos);

    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 8u);
    const Json::Value& described = lines[lines.size() - 2];
    EXPECT_TRUE(described["result"].asBool()) << described.toStyledString();
    ASSERT_EQ(described["reply"].size(), 3u) << described.toStyledString();
    EXPECT_EQ(described["reply"][2]["id"].asString(), "colours");
    EXPECT_EQ(described["reply"][2]["wmts-layer-id"].asInt(), 10002);
    EXPECT_FALSE(lines.back()["result"].asBool());  // the refused service has no capabilities
}

// The OGC WMS layer from its 1.3.0 capabilities: the four GetMap tiles of
// level 1 (rows from the south), then the same tiles in another style.
// Golden pictures: channels within 2, at most 8 pixels beyond.
TEST_F(OgcScene, WmsCapabilitiesGetMapTiles)
{
    OgcServer tiles;
    RUN_OGC_SCENE("ogc_wms.json", tiles.server.port());
    expectGolden("quadrants.png", "ogc_wms_quadrants.golden.png", 2, 8);
    const OrqTesting::Image plain = shot("quadrants.png"), contrast = shot("contrast.png");
    ASSERT_EQ(plain.width, 64);
    const double c[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i) {
        const Probe p = kQuadrantProbes[i];
        EXPECT_TRUE(near(plain.at(p.x, p.y), quadrantColour(c[i][0], c[i][1], false)))
            << i << ": " << rgb(plain.at(p.x, p.y));
        EXPECT_TRUE(near(contrast.at(p.x, p.y), quadrantColour(c[i][0], c[i][1], true)))
            << i << ": " << rgb(contrast.at(p.x, p.y));
    }
    EXPECT_EQ(tiles.count("/wms?service=WMS&request=GetCapabilities&version=1.3.0"), 1) << tiles.targets();
    const double H = 20037508.342789244, E = 40075018.2144 / 2;
    for (const char* style : {"default", "contrast"})
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const double x0 = -H + x * E, y0 = -H + y * E, x1 = x ? H : -H + E, y1 = y ? H : -H + E;
                const std::string target = std::string("/wms?map=world&service=WMS&REQUEST=GetMap&VERSION=1.3.0") +
                                           "&LAYERS=quadrants&STYLES=" + style +
                                           "&WIDTH=256&HEIGHT=256&CRS=EPSG:3857&SRS=EPSG:3857"
                                           "&TRANSPARENT=FALSE&FORMAT=image/png&BBOX=" +
                                           fixedTen(x0) + "," + fixedTen(y0) + "," + fixedTen(x1) + "," + fixedTen(y1);
                EXPECT_EQ(tiles.count(target), 1) << target << "\n" << tiles.targets();
            }
    const std::vector<Json::Value> loads = events("wms-getcapabilities");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(loads[0]["event"]["success"].asBool());
    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 6u);
    const Json::Value& request = lines[lines.size() - 2];
    EXPECT_EQ(request["reply"]["version"].asString(), "1.3.0") << request.toStyledString();
    EXPECT_EQ(request["reply"]["selected-format"].asString(), "image/png");
    EXPECT_TRUE(lines.back()["result"].asBool()) << lines.back().toStyledString();
}

// The WMTS service configured by hand: REST paths for the four level-1 tiles,
// then the key-value form of a second service. Golden picture: channels
// within 2, at most 8 pixels beyond.
TEST_F(OgcScene, HandConfiguredWmtsRestAndKeyValue)
{
    OgcServer tiles;
    RUN_OGC_SCENE("wmts_rest.json", tiles.server.port());
    expectGolden("rest.png", "wmts_rest.golden.png", 2, 8);
    const OrqTesting::Image rest = shot("rest.png"), kvp = shot("kvp.png");
    ASSERT_EQ(rest.width, 64);
    for (int i = 0; i < 4; ++i) {
        const Probe p = kQuadrantProbes[i];
        EXPECT_TRUE(near(rest.at(p.x, p.y), wmtsColour(1, i % 2, i / 2))) << i << ": " << rgb(rest.at(p.x, p.y));
        EXPECT_TRUE(near(kvp.at(p.x, p.y), {255, 0, 255})) << i << ": " << rgb(kvp.at(p.x, p.y));
    }
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            EXPECT_EQ(tiles.count("/rest/1.0.0/hand/default/merc/L1/" + std::to_string(row) + "/" +
                                  std::to_string(column) + ".png"),
                      1)
                << tiles.targets();
    // The key-value service has one matrix: every level asks for it.
    EXPECT_GE(tiles.count("/kvp?service=WMTS&request=GetTile&layer=hand&version=1.0.0&style=default"
                          "&TILEMATRIXSET=merc&TILEMATRIX=K0&TILEROW=0&TILECOL=0&FORMAT=image/png"),
              1)
        << tiles.targets();
}

} // namespace
