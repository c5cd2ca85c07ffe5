// Tile services in scenes run by kterra-run: a loopback server answers the
// services' own requests (checked path by path), and their tiles reach the
// frame through the 2D map layer.
#include <json/value.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>

#include <sqlite3.h>
#include <zlib.h>

#include "Image/Bitmap.h"
#include "Net/TestHttpServer.h"
#include "Scene/SceneTest.h"

namespace {

namespace fs = std::filesystem;
using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

constexpr double kSceneHalf = 20037508.342789244;

struct ServiceRgb {
    int r, g, b;
};

// The colour of tile (z, x, y), y counted from the south as these services do.
ServiceRgb serviceTileColour(int z, int x, int y)
{
    const int last = std::max(1, (1 << z) - 1);
    return {40 + 50 * z, x * 255 / last, y * 255 / last};
}

// The local map's native tiles: one colour per column and row.
ServiceRgb localTileColour(int x, int y)
{
    return {30 + 60 * x, 200 - 60 * y, 120};
}

const ServiceRgb kQuadrants[4] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {230, 230, 30}};
const ServiceRgb kObliqueColour = {250, 140, 20};

std::string servicePng(int size, const std::function<ServiceRgb(int, int)>& colourAt)
{
    Tarv::Bitmap image;
    image.allocate(size, size, Tarv::RGB8, 0);
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column) {
            const ServiceRgb c = colourAt(column, row);
            uint8_t* p = &image.pixels[(static_cast<size_t>(row) * size + column) * 3];
            p[0] = static_cast<uint8_t>(c.r);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.b);
        }
    std::vector<uint8_t> png;
    image.encodePNG(png);
    return std::string(png.begin(), png.end());
}

std::string solidServicePng(ServiceRgb c)
{
    return servicePng(16, [c](int, int) { return c; });
}

bool nearColour(const uint8_t* p, ServiceRgb c, int tolerance = 3)
{
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

std::string pixelText(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

std::string crcText(const std::string& s)
{
    return std::to_string(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The oblique description: one east-looking image of 1024 x 1024 pixels over
// the ground square of +-512 km.
std::string obliqueDescription()
{
    return "<metadata><getIdOblique>E42</getIdOblique><ImageCols>1024</ImageCols><ImageRows>1024</ImageRows>"
           "<ulx>-512000</ulx><uly>512000</uly><urx>512000</urx><ury>512000</ury>"
           "<llx>-512000</llx><lly>-512000</lly><lrx>512000</lrx><lry>-512000</lry></metadata>";
}

class ServiceTileServer {
public:
    ServiceTileServer()
        : server([this](const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send) {
              serve(request, send);
          })
    {
    }

    void serve(const HttpRequestSeen& request, const std::function<bool(const std::string&)>& send)
    {
        static const std::regex kEniro("/eniro/(\\d+)/(\\d+)/(\\d+)\\.png\\?h=(\\d+)");
        static const std::regex kWms("/wms\\?bbox=([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+)"
                                     "&width=256&height=256");
        static const std::regex kLocal("/local/(\\d+)/(\\d+)/(\\d+)\\.png");
        std::smatch m;
        const std::string& path = request.path;
        const auto png = [&](const std::string& body) {
            send(TestHttpServer::response(200, body, {"Content-Type: image/png"}));
        };
        if (std::regex_match(path, m, kEniro)) {
            png(solidServicePng(serviceTileColour(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]))));
        } else if (std::regex_match(path, m, kWms)) {
            const double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = std::stod(m[3]);
            const double size = x1 - x0;
            const int z = static_cast<int>(std::lround(std::log2(2 * kSceneHalf / size)));
            png(solidServicePng(serviceTileColour(z, static_cast<int>(std::lround((x0 + kSceneHalf) / size)),
                                                  static_cast<int>(std::lround((y0 + kSceneHalf) / size)))));
        } else if (std::regex_match(path, m, kLocal)) {
            const int level = std::stoi(m[1]);
            if (level == 0)  // the whole bitmap: four quadrants of 128 pixels
                png(servicePng(256, [](int column, int row) { return kQuadrants[(column >= 128) + 2 * (row >= 128)]; }));
            else
                png(solidServicePng(localTileColour(std::stoi(m[2]), std::stoi(m[3]))));
        } else if (std::regex_match(path, m, std::regex("/pano/(\\d+)/tile_(\\d+)_(\\d+)\\.jpg"))) {
            png(solidServicePng(serviceTileColour(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]))));
        } else if (std::regex_match(path, m, std::regex("/vz/(\\d+)/(\\d+)/map_\\d+_\\d+_(\\d+)\\.tarv"))) {
            png(solidServicePng(serviceTileColour(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]))));
        } else if (path == "/vz/north.tarv" || path == "/vz/south.tarv") {
            png(solidServicePng({255, 255, 255}));
        } else if (path.rfind("/blom/FindOblique?", 0) == 0) {
            send(TestHttpServer::response(200, obliqueDescription(), {"Content-Type: text/xml"}));
        } else if (path.rfind("/blom/GetObliqueTile?", 0) == 0) {
            png(solidServicePng(kObliqueColour));
        } else {
            send(TestHttpServer::response(404, "no such tile"));
        }
    }

    int count(const std::string& path)
    {
        int n = 0;
        for (const HttpRequestSeen& r : server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    std::vector<std::string> matching(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const HttpRequestSeen& r : server.requests())
            if (r.path.rfind(prefix, 0) == 0)
                out.push_back(r.path);
        return out;
    }

    std::string paths()
    {
        std::string all;
        for (const HttpRequestSeen& r : server.requests())
            all += r.path + " ";
        return all;
    }

    TestHttpServer server;
};

class ServiceScene : public OrqTesting::SceneTest {
protected:
    int runWithPort(const std::string& scene, int port, const std::string& archive = std::string())
    {
        std::ifstream in(scenes / scene);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = std::regex_replace(text, std::regex("@PORT@"), std::to_string(port));
        text = std::regex_replace(text, std::regex("@ARCHIVE@"), archive);
        text = std::regex_replace(text, std::regex("@FOLDER@"), fs::path(archive).parent_path().string());
        const fs::path script = out.string() + "-" + scene;
        std::ofstream(script) << text;
        const int code = run(script.string(), "--size 64x48");
        fs::remove(script);
        return code;
    }
};

#define RUN_SERVICE_SCENE(scene, ...)                                        \
    do {                                                                    \
        const int code_ = runWithPort(scene, __VA_ARGS__);                  \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

struct ServiceProbe {
    int x, y;
    ServiceRgb colour;
};

// XYZ with a position checksum: at 60000 m a pixel the four level-1 tiles,
// each asked once with its row from the south and its "%h". Golden picture:
// channels within 2, at most 8 pixels beyond (tile seams).
TEST_F(ServiceScene, EniroTilesWithTheirChecksums)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_eniro.json", tiles.server.port());
    const OrqTesting::Image image = shot("eniro.png");
    ASSERT_EQ(image.width, 64);
    expectGolden("eniro.png", "services_eniro.golden.png", 2, 8);
    for (const ServiceProbe& p : {ServiceProbe{16, 12, serviceTileColour(1, 0, 1)},
                                  ServiceProbe{48, 12, serviceTileColour(1, 1, 1)},
                                  ServiceProbe{16, 36, serviceTileColour(1, 0, 0)},
                                  ServiceProbe{48, 36, serviceTileColour(1, 1, 0)}})
        EXPECT_TRUE(nearColour(image.at(p.x, p.y), p.colour)) << p.x << "," << p.y << ": " << pixelText(image.at(p.x, p.y));
    const std::string h = crcText("1/0/0");  // every level-1 tile: columns and rows 0..2 share it
    for (const char* tile : {"1/0/0", "1/0/1", "1/1/0", "1/1/1"})
        EXPECT_EQ(tiles.count("/eniro/" + std::string(tile) + ".png?h=" + h), 1) << tile << " in " << tiles.paths();
}

// A bounding-box server: the level-2 tiles around the origin, each asked
// with its box in web-mercator metres. Golden: as above.
TEST_F(ServiceScene, QuorvelWmsBoxes)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_quorvel.json", tiles.server.port());
    const OrqTesting::Image image = shot("wms.png");
    ASSERT_EQ(image.width, 64);
    expectGolden("wms.png", "services_quorvel.golden.png", 2, 8);
    for (const ServiceProbe& p : {ServiceProbe{16, 12, serviceTileColour(2, 1, 2)},
                                  ServiceProbe{48, 12, serviceTileColour(2, 2, 2)},
                                  ServiceProbe{16, 36, serviceTileColour(2, 1, 1)},
                                  ServiceProbe{48, 36, serviceTileColour(2, 2, 1)}})
        EXPECT_TRUE(nearColour(image.at(p.x, p.y), p.colour)) << p.x << "," << p.y << ": " << pixelText(image.at(p.x, p.y));
    // Tile (2, 2) of level 2: from the origin (as the double arithmetic of
    // the grid gives it) to a quarter of the world east and north, written
    // with up to 24 significant digits.
    EXPECT_EQ(tiles.count("/wms?bbox=-4.470348358154296875e-08,-4.470348358154296875e-08,"
                          "10018754.1713945548981428,10018754.1713945548981428&width=256&height=256"),
              1)
        << tiles.paths();
    EXPECT_EQ(tiles.matching("/wms?").size(), 4u);
}

// One 1024 x 768 image at 1 km a pixel: seen whole (level 0, one tile whose
// lower quarter lies past the image and is cut away) and at its native
// level around the centre (two tiles). Golden pictures: channels within 2,
// at most 8 pixels beyond. Then a mask polygon goes back to the host as a
// PNG, and a template with a text conversion is refused.
TEST_F(ServiceScene, LocalMapWholeAndNative)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_local.json", tiles.server.port());
    const OrqTesting::Image whole = shot("whole.png"), native = shot("native.png");
    ASSERT_EQ(whole.width, 64);
    ASSERT_EQ(native.width, 64);
    expectGolden("whole.png", "services_local_whole.golden.png", 2, 8);
    expectGolden("native.png", "services_local_native.golden.png", 2, 8);
    // The image's top half is the tile's top-left and top-right quadrants; its
    // lower third the tile's lower quadrants (rows 128..191 of 256).
    for (const ServiceProbe& p : {ServiceProbe{16, 8, kQuadrants[0]}, ServiceProbe{48, 8, kQuadrants[1]},
                                  ServiceProbe{16, 42, kQuadrants[2]}, ServiceProbe{48, 42, kQuadrants[3]},
                                  ServiceProbe{16, 30, kQuadrants[0]}, ServiceProbe{16, 34, kQuadrants[2]}})
        EXPECT_TRUE(nearColour(whole.at(p.x, p.y), p.colour)) << p.x << "," << p.y << ": " << pixelText(whole.at(p.x, p.y));
    EXPECT_TRUE(nearColour(native.at(16, 24), localTileColour(1, 1))) << pixelText(native.at(16, 24));
    EXPECT_TRUE(nearColour(native.at(48, 24), localTileColour(2, 1))) << pixelText(native.at(48, 24));
    EXPECT_EQ(tiles.count("/local/0/0/0.png"), 1) << tiles.paths();
    EXPECT_GE(tiles.count("/local/2/1/1.png"), 1) << tiles.paths();
    EXPECT_GE(tiles.count("/local/2/2/1.png"), 1);
    EXPECT_EQ(tiles.count("/local/2/0/0.png"), 0);

    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[5]["reply"]["lod"].asInt(), 2);
    EXPECT_TRUE(lines[7]["result"].asBool()) << lines[7].toStyledString();
    EXPECT_FALSE(lines[8]["result"].asBool());  // no mask with id 6
    EXPECT_FALSE(lines[9]["result"].asBool());
    EXPECT_NE(lines[9].toStyledString().find("'url' refused"), std::string::npos);
    const std::vector<Json::Value> masks = events("maskAvailable");
    ASSERT_EQ(masks.size(), 1u);
    const Json::Value& o = masks[0]["event"]["options"];
    EXPECT_EQ(o["type"].asString(), "mask-poly");
    EXPECT_EQ(o["id"].asInt(), 5);
    EXPECT_EQ(o["format"].asString(), "png");
    EXPECT_EQ(o["startX"].asInt(), 411);
    EXPECT_EQ(o["startY"].asInt(), 283);
    EXPECT_EQ(o["width"].asInt(), 201);
    EXPECT_EQ(o["height"].asInt(), 201);
    EXPECT_EQ(masks[0]["event"]["layer-name"].asString(), "area");
}

// A radiometric grid on the local image: contrast 0.5 and brightness 0.1 on
// every band darken each quadrant to half its colour plus 25.5; switching
// the grid off brings the plain image back.
TEST_F(ServiceScene, LocalMapRadiometricGridChangesThePicture)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_local_radiometric.json", tiles.server.port());
    const OrqTesting::Image plain = shot("plain.png"), adjusted = shot("adjusted.png"),
                            disabled = shot("disabled.png");
    ASSERT_EQ(adjusted.width, 64);
    ASSERT_EQ(disabled.width, 64);
    const auto adjust = [](const ServiceRgb& c) {
        const auto one = [](int v) { return static_cast<uint8_t>(v * 0.5 + 25.5 + 0.5); };
        return ServiceRgb{one(c.r), one(c.g), one(c.b)};
    };
    for (const ServiceProbe& p : {ServiceProbe{16, 8, kQuadrants[0]}, ServiceProbe{48, 8, kQuadrants[1]},
                                  ServiceProbe{16, 42, kQuadrants[2]}, ServiceProbe{48, 42, kQuadrants[3]}}) {
        EXPECT_TRUE(nearColour(plain.at(p.x, p.y), p.colour)) << p.x << "," << p.y << ": " << pixelText(plain.at(p.x, p.y));
        EXPECT_TRUE(nearColour(adjusted.at(p.x, p.y), adjust(p.colour)))
            << p.x << "," << p.y << ": " << pixelText(adjusted.at(p.x, p.y));
        EXPECT_TRUE(nearColour(disabled.at(p.x, p.y), p.colour))
            << p.x << "," << p.y << ": " << pixelText(disabled.at(p.x, p.y));
    }
}

// An SQLite archive holding the layer's configuration and the tiles of the
// same image as the HTTP scene above, named by their pixel rectangles.
bool writeServiceArchive(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE files(name TEXT PRIMARY KEY ASC, data BLOB, compression INTEGER, "
                           "uncompressedSize INTEGER);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?1, ?2, 0, ?3);", -1, &insert, nullptr) == SQLITE_OK;
    const auto put = [&](const std::string& name, const std::string& bytes) {
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, static_cast<int>(bytes.size()));
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    };
    if (ok) {
        put("configuration.json", R"({"name": "tiles", "projection": "EPSG:3857", "start-x": -512000,
            "start-y": 384000, "scale-x": 1000, "scale-y": -1000, "rotate-x": 0, "rotate-y": 0,
            "bitmap-x": 1024, "bitmap-y": 768, "tile-x": 256, "tile-y": 256})");
        put("tiles/0/0/1024/1024",
            servicePng(256, [](int column, int row) { return kQuadrants[(column >= 128) + 2 * (row >= 128)]; }));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                put("tiles/" + std::to_string(x * 512) + "/" + std::to_string(y * 512) + "/" +
                        std::to_string(x * 512 + 512) + "/" + std::to_string(y * 512 + 512),
                    solidServicePng({128, 128, 128}));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                put("tiles/" + std::to_string(x * 256) + "/" + std::to_string(y * 256) + "/" +
                        std::to_string(x * 256 + 256) + "/" + std::to_string(y * 256 + 256),
                    solidServicePng(localTileColour(x, y)));
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

// The same image from an archive: configured by the archive's own
// "configuration.json", tiles read from "archive://" addresses; the pictures
// equal the HTTP scene's goldens. A location without a file name is refused.
TEST_F(ServiceScene, LocalMapFromAnArchive)
{
    ServiceTileServer unused;
    const std::string archive = out.string() + "-area.sqlite";
    fs::remove(archive);
    ASSERT_TRUE(writeServiceArchive(archive));
    RUN_SERVICE_SCENE("services_archive.json", unused.server.port(), archive);
    fs::remove(archive);
    const OrqTesting::Image whole = shot("whole.png"), native = shot("native.png");
    ASSERT_EQ(whole.width, 64);
    expectGolden("whole.png", "services_local_whole.golden.png", 2, 8);
    expectGolden("native.png", "services_local_native.golden.png", 2, 8);
    EXPECT_TRUE(nearColour(whole.at(48, 42), kQuadrants[3])) << pixelText(whole.at(48, 42));
    EXPECT_TRUE(nearColour(native.at(48, 24), localTileColour(2, 1))) << pixelText(native.at(48, 24));
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1]["result"].asBool()) << lines[1].toStyledString();
    EXPECT_FALSE(lines[5]["result"].asBool());
    EXPECT_NE(lines[5].toStyledString().find("invalid archive location"), std::string::npos);
}

// A panorama pyramid in image pixels (no map projection): at 16 image
// pixels a screen pixel the whole 1024 x 768 image is level 0, one tile.
TEST_F(ServiceScene, GigaPanoInImagePixels)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_gigapano.json", tiles.server.port());
    const OrqTesting::Image image = shot("pano.png");
    ASSERT_EQ(image.width, 64);
    EXPECT_TRUE(nearColour(image.at(32, 24), serviceTileColour(0, 0, 0))) << pixelText(image.at(32, 24)) << " "
                                                                           << tiles.paths();
    EXPECT_EQ(tiles.count("/pano/0/tile_0_0.jpg"), 1) << tiles.paths();
}

// Smart tile files on the XYZ grid with the two pole caps, which come with
// the level-0 tile: all three are asked once and the frame draws the
// level-0 tile over the caps.
TEST_F(ServiceScene, SmartTilesWithPoles)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_poles.json", tiles.server.port());
    const OrqTesting::Image image = shot("smart.png");
    ASSERT_EQ(image.width, 64);
    for (const char* path : {"/vz/0/0/map_0_0_0.tarv", "/vz/north.tarv", "/vz/south.tarv"})
        EXPECT_EQ(tiles.count(path), 1) << path << " in " << tiles.paths();
    EXPECT_TRUE(nearColour(image.at(32, 24), serviceTileColour(0, 0, 0))) << pixelText(image.at(32, 24));
}

// Oblique imagery: the description of the eye's position is asked for once,
// then the east image's tiles; they cover the view.
TEST_F(ServiceScene, ObliqueDescriptionThenTiles)
{
    ServiceTileServer tiles;
    RUN_SERVICE_SCENE("services_oblique.json", tiles.server.port());
    const OrqTesting::Image image = shot("oblique.png");
    ASSERT_EQ(image.width, 64);
    const std::vector<std::string> descriptions = tiles.matching("/blom/FindOblique?");
    ASSERT_EQ(descriptions.size(), 1u) << tiles.paths();
    static const std::regex kQuery(
        "/blom/FindOblique\\?x=(-?\\d+\\.\\d{6})&y=(-?\\d+\\.\\d{6})&crs=EPSG:3785&usertoken=tok&orient=\\*&format=xml");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(descriptions[0], m, kQuery)) << descriptions[0];
    EXPECT_NEAR(std::stod(m[1]), 0, 1);
    EXPECT_NEAR(std::stod(m[2]), 0, 1);
    const std::vector<std::string> tileRequests = tiles.matching("/blom/GetObliqueTile?");
    ASSERT_FALSE(tileRequests.empty()) << tiles.paths();
    static const std::regex kTile("/blom/GetObliqueTile\\?id=E42&Tile=([1-4])_(\\d+)_(\\d+)&usertoken=tok");
    for (const std::string& path : tileRequests)
        EXPECT_TRUE(std::regex_match(path, kTile)) << path;
    EXPECT_TRUE(nearColour(image.at(32, 24), kObliqueColour)) << pixelText(image.at(32, 24));
    EXPECT_TRUE(nearColour(image.at(4, 4), kObliqueColour)) << pixelText(image.at(4, 4));
}

} // namespace
