// The local map services (one large image cut into a tile pyramid whose
// pixels the host serves) and the oriented local map service (one oriented
// camera image draped on the ground), through their commands.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include <json/reader.h>
#include <sqlite3.h>

#include "Image/Bitmap.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/ArchiveSource.h"
#include "Resource/DataRequest.h"
#include "TileService/LocalMapServiceLayer.h"
#include "TileService/OrientedLocalMapServiceLayer.h"

namespace {

using Map2D::TileRequest;

Json::Value localJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << text;
    return v;
}

TileRequest localTile(int32_t x, int32_t y, int32_t lod)
{
    TileRequest t;
    t.x = x;
    t.y = y;
    t.lod = lod;
    t.setKey();
    return t;
}

class LocalMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }

    bool run(Tarv::IBaseLayer& layer, const std::string& name, const std::string& params)
    {
        replies = Json::Value(Json::arrayValue);
        return layer.executeCommand(name, localJson(params), replies);
    }

    std::string text() const { return replies.toStyledString(); }

    Json::Value replies;
};

TEST_F(LocalMapTest, LevelsIndicesAndTheDefaultTransform)
{
    LocalMap::LocalMapServiceLayer map(3);
    ASSERT_TRUE(run(map, "configure", R"({"name": "big", "bitmap-x": 10000, "bitmap-y": 8000,
                                           "tile-x": 256, "tile-y": 256})"));
    EXPECT_EQ(map.maxLod(), 6);
    ASSERT_TRUE(run(map, "getMaxLod", "{}"));
    EXPECT_EQ(replies[0]["lod"].asInt(), 6);
    struct Case {
        int lod, column, row;
    };
    for (const Case& c : {Case{6, 39, 31}, Case{0, 0, 0}, Case{5, 19, 15}}) {
        int32_t column = -1, row = -1;
        map.maxTileIndex(c.lod, column, row);
        EXPECT_EQ(column, c.column) << c.lod;
        EXPECT_EQ(row, c.row) << c.lod;
    }
    EXPECT_EQ(map.finestResolution(), 1.0);
    EXPECT_EQ(map.coarsestResolution(), 64.0);
    EXPECT_EQ(map.resolutionAt(99), 1.0);

    // Pixel (0, 0) at map (0, 0), rows going to negative y.
    double lo[2], hi[2];
    map.tileBounds(localTile(0, 0, 6), lo, hi);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], 256);
    EXPECT_EQ(lo[1], -256);
    EXPECT_EQ(hi[1], 0);
    EXPECT_EQ(map.extents[3], 10000);
    EXPECT_EQ(map.extents[1], -8000);
    TileRequest t;
    map.tileAt(300, -10, 6, t);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 0);
    map.tileAt(256, -256, 6, t);  // on a tile's right and lower edge: that tile
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    map.tileAt(0, 0, 6, t);  // on the bitmap's left and top edge: tile -1
    EXPECT_EQ(t.x, -1);
    EXPECT_EQ(t.y, -1);
    map.tileAt(9000, -7000, 4, t);
    EXPECT_EQ(t.x, 35 >> 2);
    EXPECT_EQ(t.y, 27 >> 2);
    EXPECT_EQ(t.lod, 4);
    const double inside[3] = {10000, -8000, 0}, outside[3] = {10000.5, -10, 0};
    EXPECT_TRUE(map.containsPoint(inside));
    EXPECT_FALSE(map.containsPoint(outside));

    // A bitmap within one tile has one level.
    LocalMap::LocalMapServiceLayer small(4);
    ASSERT_TRUE(run(small, "configure", R"({"name": "s", "bitmap-x": 200, "bitmap-y": 256, "tile-x": 256,
                                             "tile-y": 256})"));
    ASSERT_TRUE(run(small, "getMaxLod", "{}"));
    EXPECT_EQ(replies[0]["lod"].asInt(), 0);
}

TEST_F(LocalMapTest, AddressFormsAndDataRequests)
{
    LocalMap::LocalMapServiceLayer map(5);
    ASSERT_TRUE(run(map, "configure", R"({"name": "ortho", "bitmap-x": 1024, "bitmap-y": 1024, "tile-x": 256,
                                           "tile-y": 256, "source-id": 4})"));
    ASSERT_EQ(map.maxLod(), 2);
    // Neither template nor data source: the layer name and the pixel rectangle,
    // and a data request for the host with the same rectangle.
    Resource::Request request;
    map.getTileRequest(localTile(1, 2, 2), request);
    EXPECT_EQ(request.url, "ortho/256/512/512/768");
    auto* data = dynamic_cast<Tarv::DataRequest*>(request.userData.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name, "ortho");
    EXPECT_EQ(data->layerId, 5);
    EXPECT_EQ(data->type, 1u);
    EXPECT_EQ(data->startX, 256);
    EXPECT_EQ(data->startY, 512);
    EXPECT_EQ(data->endX, 512);
    EXPECT_EQ(data->endY, 768);
    EXPECT_EQ(data->flag, 3);
    EXPECT_EQ(data->outputWidth, 256);
    EXPECT_EQ(data->sourceId, 4);
    map.setReloadState(Map2D::IMap2DTileService::AnnotationsChanged);
    map.getTileRequest(localTile(0, 0, 0), request);
    EXPECT_EQ(request.url, "ortho/0/0/1024/1024");
    EXPECT_EQ(dynamic_cast<Tarv::DataRequest*>(request.userData.get())->flag, 3);
    map.setReloadState(Map2D::IMap2DTileService::ReloadImages);
    map.getTileRequest(localTile(0, 0, 0), request);
    EXPECT_EQ(dynamic_cast<Tarv::DataRequest*>(request.userData.get())->flag, 1);
    map.setReloadState(0);

    // A template: level, x and y; no data request.
    ASSERT_TRUE(run(map, "configure", R"({"name": "ortho", "url": "http://h/t/%d/%d/%03d.png", "bitmap-x": 1024,
                                           "bitmap-y": 1024, "tile-x": 256, "tile-y": 256})"));
    Resource::Request templated;
    map.getTileRequest(localTile(3, 1, 2), templated);
    EXPECT_EQ(templated.url, "http://h/t/2/3/001.png");
    EXPECT_FALSE(templated.userData);

    // Templates are configuration, not format strings: anything but integer
    // conversions is refused and the old template stays.
    for (const char* bad : {"a/%s", "a/%d/%d/%d/%d", "a/%n", "a/%ld", "a/%"}) {
        Json::Value params = localJson(R"({"name": "ortho", "bitmap-x": 10, "bitmap-y": 10, "tile-x": 1, "tile-y": 1})");
        params["url"] = bad;
        replies = Json::Value(Json::arrayValue);
        EXPECT_FALSE(map.executeCommand("configure", params, replies)) << bad;
        EXPECT_NE(text().find("'url' refused"), std::string::npos) << bad;
    }
    EXPECT_EQ(map.urlTemplate, "http://h/t/%d/%d/%03d.png");
    std::vector<LocalMap::AddressPiece> pieces;
    std::string reason;
    ASSERT_TRUE(LocalMap::parseAddressTemplate("100%%/%x-%5i", pieces, reason));
    const int64_t args[3] = {255, 7, 0};
    EXPECT_EQ(LocalMap::formatAddress(pieces, args), "100%/ff-    7");

    // The host data source: a "json://" address.
    ASSERT_TRUE(run(map, "configure", R"({"name": "ds", "url": "", "use-datasource": true, "bitmap-x": 1024,
                                           "bitmap-y": 1024, "tile-x": 256, "tile-y": 256})"));
    std::string address;
    map.requestAddress(localTile(1, 0, 1), address);
    ASSERT_EQ(address.rfind("json://", 0), 0u);
    const Json::Value asked = localJson(address.substr(7));
    EXPECT_EQ(asked["type"].asInt(), 1);
    EXPECT_EQ(asked["bitmap"]["startX"].asInt(), 512);
    EXPECT_EQ(asked["bitmap"]["endY"].asInt(), 512);
    EXPECT_EQ(asked["bitmap"]["flag"].asInt(), 3);
    EXPECT_EQ(asked["bitmap"]["outputWidth"].asInt(), 256);
    EXPECT_EQ(asked["layerId"].asInt(), 5);
    EXPECT_EQ(asked["layerName"].asString(), "ds");
    Resource::Request json;
    map.getTileRequest(localTile(1, 0, 1), json);
    EXPECT_FALSE(json.userData);
}

TEST_F(LocalMapTest, TransformGeometryAndChildren)
{
    LocalMap::LocalMapServiceLayer map(6);
    ASSERT_TRUE(run(map, "configure", R"({"name": "m", "bitmap-x": 1000, "bitmap-y": 700, "tile-x": 256,
        "tile-y": 256, "start-x": 500000, "start-y": 7000000, "scale-x": 0.5, "scale-y": -0.5})"));
    ASSERT_EQ(map.maxLod(), 2);
    EXPECT_EQ(map.resolutionAt(2), 0.5);
    EXPECT_EQ(map.resolutionAt(0), 2.0);
    EXPECT_DOUBLE_EQ(map.extents[0], 500000);
    EXPECT_DOUBLE_EQ(map.extents[3], 500500);
    EXPECT_DOUBLE_EQ(map.extents[1], 7000000 - 350);

    // The last column and row are cut at the bitmap's edge.
    double box[4], uv[4], m[16];
    map.tileGeometry(localTile(3, 2, 2), box, uv, m);
    EXPECT_EQ(box[0], 768);
    EXPECT_EQ(box[2], 1000);
    EXPECT_EQ(box[3], 700);
    EXPECT_DOUBLE_EQ(uv[2], 1 - 24.0 / 256);
    EXPECT_DOUBLE_EQ(uv[3], 1 - 68.0 / 256);
    EXPECT_EQ(m[0], 0.5);
    EXPECT_EQ(m[12], 500000);

    std::vector<TileRequest> children;
    EXPECT_TRUE(map.collectChildTiles(localTile(1, 1, 1), children, 0.25f));
    ASSERT_EQ(children.size(), 2u);  // row 3 is past the last row (2)
    EXPECT_EQ(children[0].x, 2);
    EXPECT_EQ(children[1].x, 3);
    EXPECT_EQ(children[1].y, 2);
    EXPECT_EQ(children[1].priority, 0.25f);
    EXPECT_DOUBLE_EQ(children[1].box[0], 500000 + 768 * 0.5);
    EXPECT_FALSE(map.collectChildTiles(localTile(0, 0, 2), children, 1));

    const int32_t version = map.renderOptionsVersion;
    map.setFlag(Map2D::IMap2DTileService::GeometryChanged, false);
    ASSERT_TRUE(run(map, "configureTransform", R"({"start-x": 0, "rotate-x": 0.25})"));
    EXPECT_EQ(map.renderOptionsVersion, version + 1);
    EXPECT_TRUE(map.hasFlag(Map2D::IMap2DTileService::GeometryChanged));
    EXPECT_EQ(map.tileMatrix[1], 0.25);
    EXPECT_EQ(map.tileMatrix[12], 0);
    EXPECT_EQ(map.tileMatrix[13], 7000000);
    // Map -> pixel -> map round trip through the sheared transform.
    TileRequest t;
    map.tileAt(0.5 * 300 + 0.0, 7000000 + 0.25 * 300 - 0.5 * 100, 2, t);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 0);
}

TEST_F(LocalMapTest, BadConfigurationsAreRefused)
{
    LocalMap::LocalMapServiceLayer map(7);
    EXPECT_FALSE(run(map, "configure", R"({"name": "n", "bitmap-x": 100, "tile-x": 1, "tile-y": 1})"));
    EXPECT_NE(text().find("bitmap-y"), std::string::npos);
    EXPECT_EQ(map.mName, "n");  // keys before the failing one stay set
    EXPECT_FALSE(run(map, "configure", R"({"bitmap-x": 100, "bitmap-y": 100, "tile-x": 1, "tile-y": 1})"));
    EXPECT_NE(text().find("name"), std::string::npos);
    // A zero tile would never end the pyramid; a side past 2^31 pixels neither fits the addresses.
    EXPECT_FALSE(run(map, "configure", R"({"name": "n", "bitmap-x": 100, "bitmap-y": 100, "tile-x": 0, "tile-y": 1})"));
    EXPECT_NE(text().find("tile size"), std::string::npos);
    EXPECT_FALSE(run(map, "configure", R"({"name": "n", "bitmap-x": 1e300, "bitmap-y": 1, "tile-x": 1, "tile-y": 1})"));
    EXPECT_NE(text().find("bitmap size"), std::string::npos);
    EXPECT_EQ(map.maxLod(), 0);
    // A singular transform maps nothing, without dividing by zero.
    ASSERT_TRUE(run(map, "configure", R"({"name": "n", "bitmap-x": 100, "bitmap-y": 100, "tile-x": 10, "tile-y": 10,
                                           "scale-x": 0})"));
    TileRequest t;
    map.tileAt(5, -5, 3, t);
    EXPECT_EQ(t.x, -1);
}

TEST_F(LocalMapTest, RadiometricGridSizesAndSwitch)
{
    LocalMap::LocalMapServiceLayer map(8);
    ASSERT_TRUE(run(map, "configure", R"({"name": "r", "bitmap-x": 10, "bitmap-y": 10, "tile-x": 8, "tile-y": 8})"));
    // 2 x 1 cells of 3 bands: 6 values, not 5 or 7.
    EXPECT_FALSE(run(map, "setRadiometricAdjustmentGrid", R"({"width": 2, "height": 1, "contrast": [1,2,3,4,5]})"));
    EXPECT_NE(text().find("Size of radiometric contrast array"), std::string::npos);
    EXPECT_FALSE(run(map, "setRadiometricAdjustmentGrid", R"({"brightness": [1,2,3,4,5,6,7]})"));
    EXPECT_NE(text().find("Size of radiometric brightness array"), std::string::npos);
    EXPECT_FALSE(map.contrastTexture);
    const int32_t version = map.renderOptionsVersion;
    ASSERT_TRUE(run(map, "setRadiometricAdjustmentGrid", R"({"contrast": [1, 2, 3, 4, 5, "x"],
                                                             "brightness": [0, 0, 0, 0, 0, 0]})"));
    EXPECT_EQ(map.renderOptionsVersion, version + 1);
    ASSERT_TRUE(map.contrastTexture);
    ASSERT_TRUE(map.brightnessTexture);
    EXPECT_EQ(map.contrastRange, 5.0f);  // min 0 (the text), max 5
    EXPECT_EQ(map.contrastMin, 0.0f);
    EXPECT_EQ(map.brightnessRange, 0.0f);
    EXPECT_TRUE(map.radiometricDirty);
    // A second pair waits as pending until both are uploaded.
    ASSERT_TRUE(run(map, "setRadiometricAdjustmentGrid", R"({"format": "luminance", "contrast": [1, 2]})"));
    EXPECT_TRUE(map.pendingContrastTexture);
    map.contrastTextureHandle = 9;
    ASSERT_TRUE(run(map, "setRadiometricAdjustmentGrid", R"({"enabled": false})"));
    EXPECT_EQ(map.contrastTextureHandle, 0);
    EXPECT_FALSE(map.radiometricDirty);
    // Absurd grids are refused, not allocated.
    EXPECT_FALSE(run(map, "setRadiometricAdjustmentGrid", R"({"width": 100000, "height": 100000, "contrast": []})"));

    Tarv::Bitmap encoded;
    float range = 0, minimum = 0;
    LocalMap::encodeRadiometricGrid({-1, 0, 1}, 3, 1, 1, encoded, range, minimum);
    ASSERT_GE(encoded.pixels.size(), 3u);
    EXPECT_EQ(encoded.pixels[0], 0);
    EXPECT_EQ(encoded.pixels[1], 127);
    EXPECT_EQ(encoded.pixels[2], 255);
    EXPECT_EQ(range, 2.0f);
    EXPECT_EQ(minimum, -1.0f);
}

TEST_F(LocalMapTest, ConfigurationFromAnArchive)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("local-archive-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "area.sqlite").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(Resource::SourceArchiveFile::createFilesTable(db));
    const std::string config = R"({"name": "tiles", "projection": "EPSG:3857", "start-x": 100, "start-y": 200,
        "scale-x": 2, "scale-y": -2, "rotate-x": 0, "rotate-y": 0, "bitmap-x": 2048, "bitmap-y": 1024,
        "tile-x": 512, "tile-y": 512})";
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO files VALUES('configuration.json', ?1, 0, ?2);", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(insert, 1, config.data(), static_cast<int>(config.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, static_cast<int>(config.size()));
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(db);

    LocalMap::LocalMapServiceLayer map(9);
    // The archive's values override the command's.
    ASSERT_TRUE(run(map, "configureUsingArchive", "{\"archive\": \"" + path + "\", \"start-x\": 5}"));
    EXPECT_EQ(map.mName, "archive://area.sqlite/tiles");
    EXPECT_EQ(map.archiveName, "area.sqlite");
    EXPECT_EQ(map.tileMatrix[12], 100);
    EXPECT_EQ(map.tileMatrix[0], 2);
    EXPECT_EQ(map.maxLod(), 2);
    std::string address;
    map.requestAddress(localTile(1, 0, 2), address);
    EXPECT_EQ(address, "archive://area.sqlite/tiles/512/0/1024/512");
    std::string archive, entry;
    ASSERT_TRUE(Resource::SourceArchiveFile::resolve(address, archive, entry));
    EXPECT_EQ(archive, "area.sqlite");
    EXPECT_EQ(entry, "tiles/512/0/1024/512");
    // Configured again: one prefix, not two.
    ASSERT_TRUE(run(map, "configureUsingArchive", "{\"archive\": \"" + path + "\"}"));
    EXPECT_EQ(map.mName, "archive://area.sqlite/tiles");

    // No file name in the location: refused after the archive was read.
    EXPECT_FALSE(run(map, "configureUsingArchive", "{\"archive\": \"" + folder.string() + "/\"}"));
    EXPECT_NE(text().find("invalid archive location"), std::string::npos);
    // A file that cannot be opened: reported as a missing "name"; the command goes on.
    LocalMap::LocalMapServiceLayer other(10);
    ASSERT_TRUE(run(other, "configureUsingArchive", R"({"archive": "/nonexistent/x.sqlite"})"));
    EXPECT_NE(text().find("name"), std::string::npos);
    EXPECT_EQ(other.mName, "archive://x.sqlite/");
    map.release();
    other.release();
    std::filesystem::remove_all(folder);
}

// ------------------------------------------------------- oriented image

class OrientedLocalMapTest : public LocalMapTest {};

TEST_F(OrientedLocalMapTest, LevelsFollowTheShorterSide)
{
    struct Case {
        double samples, lines;
        int maxLevel;
    };
    for (const Case& c : {Case{4000, 3000, 4}, Case{4000, 300, 1}, Case{200, 200, 0}}) {
        OrientedLocalMap::OrientedLocalMapServiceLayer image(2);
        Json::Value p = localJson(R"({"name": "photo", "focal": 1000, "tile-x": 256, "tile-y": 256, "z0": 500})");
        p["samples"] = c.samples;
        p["lines"] = c.lines;
        Json::Value r(Json::arrayValue);
        ASSERT_TRUE(image.executeCommand("configure", p, r)) << r.toStyledString();
        EXPECT_EQ(image.maxLod(), c.maxLevel) << c.samples << "x" << c.lines;
    }
}

TEST_F(OrientedLocalMapTest, NadirCameraDrapesTheImage)
{
    OrientedLocalMap::OrientedLocalMapServiceLayer image(2);
    EXPECT_TRUE(image.hasFlag(Map2D::IMap2DTileService::CustomVertices));
    EXPECT_FALSE(image.hasFlag(Map2D::IMap2DTileService::SnapToGround));
    EXPECT_EQ(image.renderOptions.renderFlags & 0x80u, 0x80u);
    ASSERT_TRUE(run(image, "configure", R"({"name": "photo", "samples": 4000, "lines": 3000, "focal": 1000,
        "x0": 1000, "y0": 2000, "z0": 500, "tile-x": 256, "tile-y": 256, "source-id": 2})"));
    // Looking straight down from 500 m: the image centre is below the camera,
    // the corners 1000 and 750 m away.
    EXPECT_FLOAT_EQ(image.planeDistance, -500.0f);
    EXPECT_DOUBLE_EQ(image.extents[0], 0);
    EXPECT_DOUBLE_EQ(image.extents[3], 2000);
    EXPECT_DOUBLE_EQ(image.extents[1], 1250);
    EXPECT_DOUBLE_EQ(image.extents[4], 2750);
    double ground[3];
    image.pixelToMap(2000, 1500, ground);
    EXPECT_NEAR(ground[0], 1000, 1e-9);
    EXPECT_NEAR(ground[1], 2000, 1e-9);
    const double point[3] = {0, 1250, 0};
    double pixel[3];
    image.mapToPixel(point, pixel);
    EXPECT_NEAR(pixel[0], 0, 1e-9);
    EXPECT_NEAR(pixel[1], 0, 1e-9);
    const double centre[3] = {1000, 2000, 0}, far[3] = {5000, 5000, 0};
    EXPECT_TRUE(image.containsPoint(centre));
    EXPECT_FALSE(image.containsPoint(far));

    TileRequest t;
    image.tileAt(1000 + 0.5 * 10, 2000 + 0.5 * 10, 4, t);  // pixel (2010, 1510)
    EXPECT_EQ(t.x, 7);
    EXPECT_EQ(t.y, 5);
    image.tileAt(1005, 2005, 2, t);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 1);

    // Resolutions: 0.5 m a pixel at the native level, doubling per level.
    ASSERT_EQ(image.levelResolutions.size(), 5u);
    EXPECT_DOUBLE_EQ(image.levelResolutions.back(), 0.5);
    EXPECT_DOUBLE_EQ(image.levelResolutions.front(), 8);
    EXPECT_DOUBLE_EQ(image.resolutionAt(0), 8);
    EXPECT_DOUBLE_EQ(image.resolutionAt(4), 1);

    Resource::Request request;
    image.getTileRequest(localTile(1, 2, 3), request);
    EXPECT_EQ(request.url, "photo/512/1024/1024/1536");
    auto* data = dynamic_cast<Tarv::DataRequest*>(request.userData.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->flag, 3);
    EXPECT_EQ(data->startY, 1024);
    EXPECT_EQ(data->sourceId, 2);
    image.setReloadState(2);
    image.getTileRequest(localTile(1, 2, 3), request);
    EXPECT_EQ(dynamic_cast<Tarv::DataRequest*>(request.userData.get())->flag, 2);

    double box[4], uv[4], m[16];
    image.tileGeometry(localTile(15, 11, 4), box, uv, m);
    EXPECT_EQ(box[2], 4000);
    EXPECT_DOUBLE_EQ(uv[2], 1 - 96.0 / 256);
    EXPECT_EQ(m[0], 1);
    int32_t column, row;
    image.maxTileIndex(4, column, row);
    EXPECT_EQ(column, 15);
    EXPECT_EQ(row, 11);
}

TEST_F(OrientedLocalMapTest, MatricesAndFallbacks)
{
    OrientedLocalMap::OrientedLocalMapServiceLayer image(2);
    // An 8-element inner matrix is not a matrix: the single keys are used.
    ASSERT_TRUE(run(image, "configure", R"({"name": "p", "samples": 100, "lines": 100, "focal": 50, "tile-x": 64,
        "tile-y": 64, "inner-matrix": [1, 2, 3, 4, 5, 6, 7, 8], "ux": 2, "vy": 2, "z0": 10})"));
    EXPECT_EQ(image.innerMatrix[0], 2);
    EXPECT_EQ(image.innerMatrix[5], 2);
    EXPECT_EQ(image.inverseInnerMatrix[0], 0.5);
    // One projection alone: the matrix model.
    ASSERT_TRUE(run(image, "configure", R"({"name": "p", "samples": 100, "lines": 100, "focal": 50, "tile-x": 64,
        "tile-y": 64, "project-callback": "EPSG:3857", "z0": 10,
        "outer-matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 7,8,10,1]})"));
    ASSERT_NE(image.projectProjection, nullptr);
    EXPECT_EQ(image.unprojectProjection, nullptr);
    const double below[3] = {7, 8, 0};
    double pixel[3];
    image.mapToPixel(below, pixel);
    EXPECT_NEAR(pixel[0], 50, 1e-9);
    EXPECT_NEAR(pixel[1], 50, 1e-9);
    // A kappa of 90 degrees turns the image's x axis onto the map's y axis.
    ASSERT_TRUE(run(image, "configure", R"({"name": "p", "samples": 100, "lines": 100, "focal": 50, "tile-x": 64,
        "tile-y": 64, "ux": 1, "vy": 1, "z0": 50, "kappa": 1.5707963267948966})"));
    double ground[3];
    image.pixelToMap(100, 50, ground);  // 50 pixels right of the centre
    EXPECT_NEAR(ground[0], 0, 1e-9);
    EXPECT_NEAR(ground[1], 50, 1e-9);

    // Mandatory keys and sizes.
    EXPECT_FALSE(run(image, "configure", R"({"name": "p", "samples": 100, "focal": 1, "tile-x": 1, "tile-y": 1})"));
    EXPECT_NE(text().find("lines"), std::string::npos);
    EXPECT_FALSE(run(image, "configure", R"({"name": "p", "samples": 100, "lines": 10, "focal": 1})"));
    EXPECT_NE(text().find("tile-x"), std::string::npos);
    EXPECT_FALSE(run(image, "configure", R"({"name": "p", "samples": 100, "lines": 10, "focal": 1, "tile-x": 0,
                                              "tile-y": 1})"));
    EXPECT_FALSE(run(image, "configure", R"({"name": "p", "samples": -4, "lines": 10, "focal": 1, "tile-x": 1,
                                              "tile-y": 1})"));
    // A ray above the horizon gives its direction, not a ground point.
    ASSERT_TRUE(run(image, "configure", R"({"name": "p", "samples": 100, "lines": 100, "focal": 50, "tile-x": 64,
        "tile-y": 64, "z0": 50, "omega": 3.141592653589793})"));
    image.pixelToMap(50, 50, ground);
    EXPECT_NEAR(ground[2], 50, 1e-9);
}

} // namespace
