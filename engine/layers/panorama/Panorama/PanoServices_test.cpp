#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/Camera.h"
#include "Image/Bitmap.h"
#include "Panorama/CubePano.h"
#include "Panorama/EniroPano.h"
#include "Panorama/GeosoftPano.h"
#include "Panorama/PanoNavigation.h"
#include "Panorama/PanoTileService.h"
#include "Panorama/SphericalPano.h"
#include "ResourceJobs/Job.h"

namespace {

Pano::PanoTileRequest requestAt(int32_t x, int32_t y, int32_t level, int32_t side = 0)
{
    Pano::PanoTileRequest r;
    r.x = x;
    r.y = y;
    r.level = level;
    r.side = side;
    r.key = Pano::panoTileKey(x, y, level);
    return r;
}

// A camera at the origin looking along +y with a 90-degree field of view.
Foundation::Camera viewAlongY(int width)
{
    Foundation::Camera camera;
    camera.setViewport(0, 0, width, width);
    camera.aspect = 1;
    camera.setPerspective(90, 0.5, 5000);
    camera.lookAt({0, 0, 0}, {0, 1, 0}, {0, 0, 1});
    camera.update();
    return camera;
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(SphericalTileService, LevelsRangesAndAddresses)
{
    Pano::PanoRootSet roots;
    roots.base = Pano::sphericalImageName("pano/%IMAGENAME/%l/%x_%y.jpg", "street.7.jpg");
    roots.suffix = "?k=1";
    Pano::SphericalTileService service(roots, 2, 1);
    Pano::SphericalPanoConfig config;
    config.tileWidth = config.tileHeight = 512;
    service.configure(config, kIdentity);
    EXPECT_EQ(service.maxLevel(), 4);  // 7068 x 3534 in 512-texel tiles: 1, 2, 4, 8, 16
    double angles[4], texture[4];
    service.tileRange(13, 6, 4, angles, texture);
    EXPECT_NEAR(texture[2], 1 - 100.0 / 512 - 0.5 / 512, 1e-12);
    EXPECT_NEAR(texture[3], 1 - 50.5 / 512, 1e-12);
    EXPECT_NEAR(angles[2], 2 * M_PI, 1e-12);  // clipped to the bitmap's right edge
    EXPECT_NEAR(angles[1], 0, 1e-12);         // and its bottom (the nadir)
    std::string url;
    service.tileUrl(requestAt(3, 5, 4), url);
    EXPECT_EQ(url, "pano/street.7/4/3_5.jpg?k=1");

    // The default configuration is one tile of the whole bitmap.
    Pano::SphericalTileService whole(roots, 2, 1);
    whole.configure(Pano::SphericalPanoConfig(), kIdentity);
    EXPECT_EQ(whole.maxLevel(), 0);
    whole.tileRange(0, 0, 0, angles, texture);
    EXPECT_EQ(texture[2], 1);
    EXPECT_EQ(texture[3], 1);
    EXPECT_EQ(Pano::sphericalImageName("%IMAGENAME.png", "noext"), "noext.png");
    EXPECT_EQ(Pano::sphericalImageName("", "a.b.jpg"), "a.b.jpg");
}

TEST(SphericalTileService, RequestsOfTheTargetLevelAndTheBackground)
{
    Pano::SphericalPanoConfig config;
    config.tileWidth = config.tileHeight = 512;
    struct Case {
        int viewport;
        int target;
        bool background;  // visible level-2 tiles at priority 10000
    };
    // c = 90 x 512 / 360 = 128 pixels at level 0, doubled per level.
    const Case cases[] = {{100, 0, false}, {200, 1, false}, {500, 2, false}, {1000, 3, true}};
    for (const Case& c : cases) {
        Pano::SphericalTileService service(Pano::PanoRootSet(), 2, 1);
        service.configure(config, kIdentity);
        const Foundation::Camera view = viewAlongY(c.viewport);
        EXPECT_EQ(service.targetLevel(view), c.target) << c.viewport;
        std::vector<Pano::PanoTileRequest> requests;
        const double origin[3] = {0, 0, 0};
        service.collectTileRequests(view, origin, requests);
        ASSERT_FALSE(requests.empty());
        bool background = false;
        for (const Pano::PanoTileRequest& r : requests) {
            EXPECT_TRUE(r.level == c.target || r.level == 2) << r.level;
            background = background || (r.level == 2 && c.target != 2 && r.priority == 10000);
        }
        EXPECT_EQ(background, c.background) << c.viewport;
    }
}

TEST(CubeTileService, FacesAddressesAndSubTiles)
{
    Pano::PanoRootSet roots;
    roots.base = "p";
    Pano::EniroCubicTileService cube(roots, 0, 1);
    std::string url;
    cube.tileUrl(requestAt(0, 0, 0, 2), url);
    EXPECT_EQ(url, "p_1_T_1_1.jpg");
    const char* expected[4] = {"p_5_T_1_1.jpg", "p_5_T_1_2.jpg", "p_5_T_2_1.jpg", "p_5_T_2_2.jpg"};
    int i = 0;
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) {
            cube.tileUrl(requestAt(k, l, 4, 2), url);
            EXPECT_EQ(url, expected[i++]);
        }
    // Sub-tiles split the face: the four cells of side 2 cover its square.
    double area = 0;
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) {
            const auto& tile = cube.subTile(2, requestAt(k, l, 4, 2), 2);
            EXPECT_NEAR(tile.box[2], 100, 1e-4);
            EXPECT_NEAR(tile.box[5], 100, 1e-4);
            area += (tile.box[3] - tile.box[0]) * (tile.box[4] - tile.box[1]);
        }
    EXPECT_NEAR(area, 200.0 * 200.0, 1e-2);
    Pano::PanoTileInfo info;
    cube.getTileInfo(requestAt(0, 0, 0, 6), info, 1);
    EXPECT_TRUE(info.url.empty());
    EXPECT_TRUE(info.vertices.empty());
    cube.getTileInfo(requestAt(7, 7, 4, 1), info, 1);  // never produced: only a URL
    EXPECT_TRUE(info.vertices.empty());
    EXPECT_EQ(info.url, "p_5_R_8_8.jpg");

    // Every collection has a base request per face, priority 0 outside the view.
    const Foundation::Camera view = viewAlongY(64);
    std::vector<Pano::PanoTileRequest> requests;
    const double origin[3] = {0, 0, 0};
    cube.collectTileRequests(view, origin, requests);
    int base = 0;
    for (const auto& r : requests)
        if (r.level == 0) {
            ++base;
            EXPECT_EQ(r.priority == 0, !cube.faceVisible(r.side)) << r.side;
        }
    EXPECT_EQ(base, 6);
    EXPECT_FALSE(cube.faceVisible(4));  // y = -h: behind the camera

    Pano::PexloCubicTileService pexlo(roots, 0, 1);
    pexlo.tileUrl(requestAt(0, 0, 2, 2), url);
    EXPECT_EQ(url, "pImg_4_512.JPG");
    pexlo.tileUrl(requestAt(0, 0, 4, 2), url);  // beyond the resolution list
    EXPECT_TRUE(url.empty());
    EXPECT_EQ(Pano::cubeFaceOfDirection(0, 0, 1), 4);
    EXPECT_EQ(Pano::cubeFaceOfDirection(-1, 0.5, 0), 0);
    EXPECT_EQ(Pano::cubeFaceOfDirection(0, 0, 0), -1);
}

TEST(MTransTileService, DefinitionTreeAndAddresses)
{
    Pano::PanoRootSet roots;
    roots.roots = {"a/", "b/", "c/"};
    roots.base = "img/42/";
    roots.suffix = "?s";
    Pano::MTransTileService service(roots, 0, 1);
    EXPECT_EQ(service.rootFor(requestAt(0, 0, 0)), "a/img/42/");
    ASSERT_TRUE(service.loadDefinition(
        "<p><image>"
        "<t bmfile=\"x.jpg\" level=\"0\" xindex=\"0\" width=\"180\" height=\"180\" bmwidth=\"256\" u=\"0.1\">"
        "<t bmfile=\"y.jpg\" level=\"1\" xindex=\"1\" width=\"90\" height=\"90\"/></t>"
        "<t bmfile=\"dup.jpg\" level=\"1\" xindex=\"1\" startx=\"180\" width=\"180\" height=\"180\"/>"
        "</image></p>",
        false));
    Pano::PanoTileInfo info;
    service.getTileInfo(requestAt(0, 0, 0), info, 1);
    EXPECT_EQ(info.url, "a/img/42/x.jpg?s");
    EXPECT_EQ(info.vertices.size(), 3u * 13 * 5);  // u = 0.1: still 2 columns; 12 rows
    // Two tiles of one identity: the first parsed stays.
    service.getTileInfo(requestAt(1, 0, 1), info, 1);
    EXPECT_EQ(info.url, "c/img/42/y.jpg?s");  // key 1 << 56 | 1 is 2 modulo 3 roots
    EXPECT_EQ(service.registrySize(), 2u);
    EXPECT_EQ(service.imageHeading, 180.0f);

    Pano::PanoRootSet absolute = roots;
    absolute.base = "https://host/img/42/";
    Pano::MTransTileService web(absolute, 0, 1);
    EXPECT_EQ(web.rootFor(requestAt(1, 0, 0)), "https://host/img/42/");
    EXPECT_FALSE(web.loadDefinition("", false));
    EXPECT_TRUE(web.hasFailed());
}

TEST(PanoDepthBuffer, DepthAlongADirection)
{
    Pano::PanoDepthBuffer depth(10, 200, 0);
    EXPECT_EQ(depth.depthAt(0, 90), 0);  // not active yet
    depth.depth.allocate(360, 180, Tarv::Luminance8, 0);
    depth.depth.pixels[330] = 255;  // row 0, column 330
    depth.setState(Resource::Handler::Active);
    EXPECT_NEAR(depth.depthAt(10, 90), 2 * 200 * 10 / 210.0, 1e-12);  // a sample of 0
    // Yaw -30 reads column 330; a pitch of 180 (straight up) row 0 after wrapping.
    EXPECT_NEAR(depth.depthAt(-30, 180), 2 * 200 * 10 / (210 - 255.0 * 255 * 190 / 65535), 1e-9);
    EXPECT_EQ(depth.depthAt(NAN, 90), 0);
}

// Bytes that do not decode as the depth image fail the source with the
// decoder's own reason, which the manager's line about the address gives.
TEST(PanoDepthBuffer, UndecodableBytesGiveTheDecodersReason)
{
    Tarv::Bitmap image;
    image.allocate(4, 4, Tarv::Luminance8, 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.encodePNG(png));
    png[16 + 3] ^= 0x01;  // IHDR width, its CRC left as it was
    Pano::PanoDepthBuffer depth(10, 200, 0);
    Resource::Job job;
    ASSERT_TRUE(job.data.assign(png));
    EXPECT_EQ(depth.process(job), Resource::Handler::NextSource);
    EXPECT_EQ(job.failure, "read, but could not be decoded: the bytes are a PNG image; PNG: IHDR: CRC error");
}

TEST(PanoNavigation, NearestAndNextRecords)
{
    Pano::MTransNavigation navigation;
    EXPECT_FALSE(navigation.readAnswer("not xml"));
    ASSERT_TRUE(navigation.readAnswer("<points/>"));
    const double origin[3] = {0, 0, 0};
    Pano::PanoNavigationRecord record;
    EXPECT_FALSE(navigation.findNearest(origin, record));
    ASSERT_TRUE(navigation.readAnswer(
        "<points><point url=\"a\" utme=\"10\" utmn=\"0\" h=\"5\"/><point url=\"b/\" params=\"?x\" utme=\"0\" "
        "utmn=\"10\"/><point url=\"c\" utme=\"-10\" utmn=\"0.1\"/><other url=\"z\"/></points>"));
    ASSERT_TRUE(navigation.findNearest(origin, record));
    EXPECT_EQ(record.url, "a/");  // ties: the first in the answer
    EXPECT_EQ(record.z, 5);
    const double east[3] = {1, 0, 0}, west[3] = {-1, 0, 0};
    ASSERT_TRUE(navigation.findNext(origin, east, 0.5, 3, 30, record));
    EXPECT_EQ(record.url, "a/");
    EXPECT_FALSE(navigation.findNext(origin, east, 0.5, 10, 30, record));  // exactly the minimum
    EXPECT_FALSE(navigation.findNext(origin, east, 0.5, 3, 10, record));   // exactly the maximum
    // Bearings are not wrapped: 179.4 degrees against -180 is no match.
    const double almostWest[3] = {-1, -0.0001, 0};
    ASSERT_TRUE(navigation.findNext(origin, west, 0.5, 3, 30, record));
    EXPECT_EQ(record.url, "c/");
    EXPECT_FALSE(navigation.findNext(origin, almostWest, 0.5, 3, 30, record));
    EXPECT_EQ(navigation.recordsCopy()[1].url, "b//");
    EXPECT_EQ(navigation.recordsCopy()[1].params, "?x");
    EXPECT_EQ(Pano::mtransNavigationAddress("http://n/q", 100, 10.75, 59.91).substr(0, 21), "http://n/q?nmin=59.90");
}

TEST(GeosoftNavigationFile, LinesAndFields)
{
    struct Case {
        const char* text;
        size_t records;
        const char* fileName;  // of the first record
        double numbers[4];
    };
    const Case cases[] = {
        // Numbers fill the record in column order; fields after the last column are ignored.
        {"time;x;y;z;Image filename\n1;2;3;4;img.jpg;9\n", 1, "img.jpg", {1, 2, 3, 4}},
        // The file name column needs its separator.
        {"time;x;y;z;Image filename\n1;2;3;4;img.jpg\n", 0, "", {0, 0, 0, 0}},
        // A blank after a number refuses the line; an empty field reads as 0.
        {"a;b;Image filename\n1.5 ;2;x;\n;2;y;\n", 1, "y", {0, 2, 0, 0}},
        // Fewer fields than columns.
        {"a;b;c\n1;2\n3;4;5\n", 1, "", {3, 4, 5, 0}},
        // A line of only a carriage return ends the file; empty names are dropped.
        {";a;;b;\r\n1;2\r\n\r\n3;4\n", 1, "", {1, 2, 0, 0}},
        // A number out of range toward zero refuses the line.
        {"a;b\n1e-400;1\n2;2\n", 1, "", {2, 2, 0, 0}},
        // A header alone has no record.
        {"a;b\n", 0, "", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> columns;
        std::vector<Pano::GeosoftImageRecord> records;
        const bool good = Pano::parseGeosoftNavigation(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text),
                                                       columns, records);
        EXPECT_EQ(good, c.records > 0) << c.text;
        ASSERT_EQ(records.size(), c.records) << c.text;
        if (records.empty())
            continue;
        EXPECT_EQ(records[0].fileName, c.fileName) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(records[0].numbers[i], c.numbers[i]) << c.text << " " << i;
    }
    // Lines longer than 1024 bytes are skipped.
    const std::string longLine = "a\n" + std::string(1100, '7') + "\n5\n";
    std::vector<std::string> columns;
    std::vector<Pano::GeosoftImageRecord> records;
    ASSERT_TRUE(Pano::parseGeosoftNavigation(reinterpret_cast<const uint8_t*>(longLine.data()), longLine.size(),
                                             columns, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].numbers[0], 5);
}

TEST(GeosoftNavigationFile, ImageMatrixTurnsTheFileAxes)
{
    Pano::GeosoftImageRecord record;
    const double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(rotation, rotation + 9, record.numbers + 12);
    const double position[3] = {7, 8, 9};
    double m[16];
    Pano::GeosoftPano::imageMatrix(record, position, m);
    // (x, y, z) -> (x, z, -y), then moved to the position.
    const double expected[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 7, 8, 9, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]) << i;
}

TEST(EniroNavigationCells, KeysAddressesAndCells)
{
    const Pano::EniroCellKey cell = Pano::eniroCellOf(12.345678, 55.5);
    EXPECT_EQ(cell.first, 19234);
    EXPECT_EQ(cell.second, 3450);
    EXPECT_EQ(Pano::eniroCellAddress("nav", cell), "nav/3450/19234/3450_19234.json");
    EXPECT_EQ(Pano::eniroCellAddress("nav/one.json", cell), "nav/one.json");
    EXPECT_EQ(Pano::eniroCellOf(NAN, 1e300).first, 0);

    Pano::EniroNavigation navigation("nav/", 1);
    EXPECT_FALSE(navigation.parseCell("{not json", cell));
    EXPECT_EQ(navigation.cellCount(), 0u);
    EXPECT_FALSE(navigation.parseCell("{\"other\": 1}", cell));  // kept, empty
    EXPECT_EQ(navigation.cellCount(), 1u);
    EXPECT_FALSE(navigation.isLoaded());
    ASSERT_TRUE(navigation.parseCell(
        "{\"points\": [[\"a.jpg\", 0, 0, 0, 0], [\"b.jpg\", 0, -1, 0, 180], \"junk\"]}", Pano::eniroCellOf(1, 1)));
    EXPECT_TRUE(navigation.isLoaded());
    // Bearings are not wrapped: looking at 179 degrees, a record at -179 does not qualify.
    const double origin[3] = {0, 0, 0};
    const double almostWest[3] = {std::cos(179 * M_PI / 180), std::sin(179 * M_PI / 180), 0};
    Pano::PanoNavigationRecord record;
    const double offWest[3] = {1, 0.01, 0};
    EXPECT_FALSE(navigation.findNext(offWest, almostWest, 0.1, 0, 10, record));
    ASSERT_TRUE(navigation.findNext(origin, almostWest, 0.1, 0.5, 10, record));
    EXPECT_EQ(record.url, "8900/18100/images/b.jpg");
    EXPECT_NEAR(record.spare, M_PI, 1e-12);
    // No projection known yet: the nearest image is not looked up.
    EXPECT_FALSE(navigation.findNearest(origin, record));
}

} // namespace
