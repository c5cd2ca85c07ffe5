// Addresses, grids and configuration of the services for outside tile
// servers with grids of their own: each is created by its type name through
// the layer registry and configured through its "configure" command, then
// asked for the exact addresses of a table of tiles and levels.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <json/reader.h>
#include <zlib.h>

#include "Compositing/LayerManager.h"
#include "Projection/ProjectionRegistry.h"
#include "TileService/EniroMapServiceLayer.h"
#include "TileService/FixedGridServiceLayers.h"
#include "TileService/OSGBServiceLayer.h"
#include "TileService/QuorvelWMSServiceLayer.h"
#include "Utils/CommaLocale.h"
#include "TileService/TileCacheServiceLayer.h"
#include "TileService/TileServiceRegistration.h"
#include "TileService/VidizErirServiceLayer.h"

namespace {

using Map2D::TileRequest;

constexpr double kGridH = 20037508.342789244;

Json::Value gridJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

TileRequest gridTile(int32_t x, int32_t y, int32_t lod)
{
    TileRequest t;
    t.x = x;
    t.y = y;
    t.lod = lod;
    t.setKey();
    return t;
}

class GridServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Convertion::initializeProjections(false, "", nullptr);
        // As at load of the engine library (a test program links the static library).
        Map2D::registerTileServiceLayers();
        Compositing::LayerManager::create();
        Compositing::LayerManager::instance().registerBuiltInLayerTypes();
    }

    // A service of the type, made by the registry as createLayer makes it.
    template <class Service>
    std::unique_ptr<Service> make(const char* type)
    {
        Tarv::IBaseLayer* layer = Compositing::LayerManager::instance().createLayer(type, 7);
        auto* service = dynamic_cast<Service*>(layer);
        EXPECT_NE(service, nullptr) << type;
        if (!service)
            delete layer;
        return std::unique_ptr<Service>(service);
    }

    bool run(Tarv::IBaseLayer& layer, const std::string& params, const std::string& name = "configure")
    {
        replies = Json::Value(Json::arrayValue);
        return layer.executeCommand(name, gridJson(params), replies);
    }

    static std::string address(const Map2D::IMap2DTileService& s, const TileRequest& t)
    {
        std::string a;
        s.requestAddress(t, a);
        return a;
    }

    Json::Value replies;
};

TEST_F(GridServicesTest, FinnGridAndSwappedPlaceholders)
{
    auto finn = make<Finn::FinnMapServiceLayer>("FinnMapService");
    ASSERT_TRUE(finn);
    ASSERT_TRUE(run(*finn, R"({"projection": "EPSG:3857", "servers": {"urls": ["finn/%l/%x/%y"]}})"));
    ASSERT_NE(finn->projection, nullptr);
    EXPECT_EQ(finn->projection->name, "EPSG:32633");  // whatever "projection" said
    // The column goes to "%y", the row to "%x".
    EXPECT_EQ(address(*finn, gridTile(10, 20, 3)), "finn/3/20/10");

    struct Case {
        double x, y;
        int lod, column, row, level;
    };
    const Case cases[] = {
        {-3150000, 3440000, 0, 0, 0, 0},
        {-3150000, 3440000, 12, 0, 0, 12},
        {-3150000, 3440000 - 100, 0, 0, 0, 0},            // truncated toward zero
        {-3150000 + 2.5 * 256 * 20, 3440000 + 256 * 20 * 3.5, 13, 2, 3, 13},
        {-3150000 + 256 * 0.05 * 7.5, 3440000, 30, 7, 0, 21},  // level 30 -> 21
    };
    for (const Case& c : cases) {
        TileRequest t;
        finn->tileAt(c.x, c.y, c.lod, t);
        EXPECT_EQ(t.x, c.column) << c.x << "," << c.y << " @" << c.lod;
        EXPECT_EQ(t.y, c.row) << c.x << "," << c.y << " @" << c.lod;
        EXPECT_EQ(t.lod, c.level);
    }
    EXPECT_EQ(finn->resolutionAt(30), 0.05000000074505806);
    EXPECT_EQ(finn->resolutionAt(19), 0.21879999339580536);
    double lo[2], hi[2];
    finn->tileBounds(gridTile(2, 3, 13), lo, hi);
    EXPECT_DOUBLE_EQ(lo[0], 2 * 5120.0 - 3150000);
    EXPECT_DOUBLE_EQ(lo[1], 3 * 5120.0 + 3440000);
    EXPECT_DOUBLE_EQ(hi[0], lo[0] + 5120);
}

TEST_F(GridServicesTest, OnYourMapCountsFromTheCentre)
{
    auto oym = make<OnYourMap::OnYourMapServiceLayer>("OnYourMapService");
    ASSERT_TRUE(oym);
    ASSERT_TRUE(run(*oym, R"({"servers": {"urls": ["oym?l=%l&x=%x&y=%y"]}})"));
    EXPECT_EQ(oym->projection->name, "EPSG:3857");
    struct Case {
        int x, y, lod;
        const char* expected;
    };
    const Case cases[] = {
        {2, 3, 2, "oym?l=16&x=0&y=1"},  {5, 5, 0, "oym?l=18&x=5&y=4"},
        {0, 0, 1, "oym?l=17&x=-1&y=-1"}, {300, 7, 10, "oym?l=8&x=-212&y=-505"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(address(*oym, gridTile(c.x, c.y, c.lod)), c.expected);
    TileRequest t;
    oym->tileAt(1, 1, 2, t);
    EXPECT_EQ(t.x, 2);
    EXPECT_EQ(t.y, 2);
    oym->tileAt(-kGridH + 1, -kGridH + 1, 40, t);
    EXPECT_EQ(t.lod, 18);
    EXPECT_DOUBLE_EQ(oym->resolutionAt(2), 156543.03392804097 / 4);
}

TEST_F(GridServicesTest, GigaPanoPyramidOverTheImage)
{
    auto pano = make<GigaPano::GigaPanoServiceLayer>("GigaPanoService");
    ASSERT_TRUE(pano);
    // The default image description before any configuration.
    EXPECT_EQ(pano->maxLod(), 8);
    int32_t c = -1, r = -1;
    pano->maxTileIndex(0, c, r);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(r, 0);
    pano->maxTileIndex(8, c, r);
    EXPECT_EQ(c, 169);
    EXPECT_EQ(r, 40);

    // "url" is mandatory, "image-config" too (silently).
    EXPECT_FALSE(run(*pano, R"({"image-config": {}})"));
    EXPECT_NE(replies.toStyledString().find("url"), std::string::npos);
    EXPECT_FALSE(run(*pano, R"({"url": "pano/"})"));
    EXPECT_TRUE(pano->serverUrls.empty());

    ASSERT_TRUE(run(*pano, R"({"url": "pano/", "image-config": {"width": 1000, "height": 600, "overlap-x": 2,
        "overlap-y": 2, "texture-width": 256, "texture-height": 256, "density": [4, 2, 1]}})"));
    EXPECT_EQ(pano->projection, nullptr);
    EXPECT_EQ(pano->maxLod(), 2);
    EXPECT_EQ(pano->resolutionAt(5), 1.0);
    EXPECT_EQ(pano->resolutionAt(-3), 4.0);
    EXPECT_EQ(address(*pano, gridTile(3, 1, 2)), "pano/2/tile_3_1.jpg");

    // Level 2: 256-pixel tiles 254 pixels apart, rows from the top edge.
    TileRequest t;
    pano->tileAt(600, 600 - 300, 2, t);
    EXPECT_EQ(t.x, 2);
    EXPECT_EQ(t.y, 1);
    double lo[2], hi[2];
    pano->tileBounds(gridTile(3, 2, 2), lo, hi);
    EXPECT_DOUBLE_EQ(lo[0], 3 * 254.0);
    EXPECT_DOUBLE_EQ(hi[0], 3 * 254.0 + 256);
    EXPECT_DOUBLE_EQ(hi[1], 600 - 2 * 254.0);
    EXPECT_DOUBLE_EQ(lo[1], 600 - (2 * 254.0 + 256));
    // The right column is clipped at the image's edge: 1000 - 762 of 256 pixels.
    double uvMin[2], uvMax[2];
    pano->textureWindow(lo, hi, uvMin, uvMax);
    EXPECT_DOUBLE_EQ(uvMax[0], (1000.0 - 762) / 256);
    EXPECT_DOUBLE_EQ(uvMin[1], 1.0);

    // A later configuration adds its url; one without "width" makes the width 0.
    ASSERT_TRUE(run(*pano, R"({"url": "second/", "image-config": {"density": [1]}})"));
    EXPECT_EQ(pano->serverUrls[0].size(), 2u);
    EXPECT_EQ(pano->imageWidth, 0.0);
    EXPECT_EQ(pano->maxLod(), 0);
    // No densities: no resolutions and no crash.
    ASSERT_TRUE(run(*pano, R"({"url": "third/", "image-config": {"density": []}})"));
    EXPECT_EQ(pano->maxLod(), -1);
    EXPECT_EQ(pano->resolutionAt(0), 0.0);
    pano->tileAt(10, 10, 0, t);
}

TEST_F(GridServicesTest, QuorvelBoxesInThreeSystems)
{
    auto wms = make<QuorvelWMS::QuorvelWMSServiceLayer>("QuorvelWMSService");
    ASSERT_TRUE(wms);
    ASSERT_TRUE(run(*wms, R"({"servers": {"urls": ["w?b=%XMIN,%YMIN,%XMAX,%YMAX&m=%MERCXMIN&w=%WIDTH&h=%HEIGHT&x=%XMIN"]}})"));
    TileRequest t = gridTile(0, 0, 0);
    double lo[2], hi[2];
    wms->tileBounds(t, lo, hi);
    t.box[0] = lo[0];
    t.box[1] = lo[1];
    t.box[2] = hi[0];
    t.box[3] = hi[1];
    // Every occurrence is filled; "%MERCXMIN" is not taken for "%XMIN".
    const std::string expected = "w?b=-20037508.3427892439067364,-20037508.3427892439067364,"
                                 "20037508.3427891544997692,20037508.3427891544997692"
                                 "&m=-20037508.3427892439067364&w=256&h=256&x=-20037508.3427892439067364";
    EXPECT_EQ(address(*wms, t), expected);
    {
        // A host that runs with a decimal comma sends the same request.
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        EXPECT_EQ(address(*wms, t), expected);
    }
    EXPECT_DOUBLE_EQ(wms->resolutionAt(2), 39135.758482010155);
    // A point on a tile border belongs to the tile east and north of it.
    TileRequest at;
    wms->tileAt(0, 0, 1, at);
    EXPECT_EQ(at.x, 1);
    EXPECT_EQ(at.y, 1);
    ASSERT_TRUE(run(*wms, R"({"min-lod": 3})"));
    wms->tileAt(0, 0, 1, at);
    EXPECT_EQ(at.lod, 3);

    // Degrees: the grid stays mercator, the boxes come back in degrees, and
    // "keep-aspect" makes the image follow the box.
    auto geo = make<QuorvelWMS::QuorvelWMSServiceLayer>("QuorvelWMSService");
    ASSERT_TRUE(run(*geo, R"({"projection": "EPSG:4326", "keep-aspect": true,
        "servers": {"urls": ["g?%LON1,%LAT1,%LON2,%LAT2|%XMIN|%WIDTH|%HEIGHT"]}})"));
    EXPECT_FALSE(geo->hasFlag(Map2D::IMap2DTileService::MetricResolution));
    geo->tileAt(10.1, 59.9, 4, at);  // carried into mercator first
    EXPECT_EQ(at.x, 8);
    EXPECT_EQ(at.y, 11);
    TileRequest box = gridTile(0, 0, 3);
    box.box[0] = 10;
    box.box[1] = 60;
    box.box[2] = 10.5;
    box.box[3] = 60.25;
    EXPECT_EQ(address(*geo, box), "g?10,60,10.5,60.25|10|256|128");
    box.box[2] = 10;  // no width: a square image, not a division by zero
    EXPECT_EQ(address(*geo, box), "g?10,60,10,60.25|10|256|256");

    // A POST body gets the placeholders too.
    auto post = make<QuorvelWMS::QuorvelWMSServiceLayer>("QuorvelWMSService");
    ASSERT_TRUE(run(*post, R"({"servers": {"requests": [{"url": "p?%WIDTH", "body": "<w>%WIDTH</w><x>%XMIN</x>"}]}})"));
    Resource::Request request;
    post->getTileRequest(t, request);
    EXPECT_EQ(request.url, "p?256");
    EXPECT_EQ(request.options.body, "<w>256</w><x>-20037508.3427892439067364</x>");
}

// Every tile request, permanent caching's included, carries the service's
// "version": the caches keep one entry per version.
TEST_F(GridServicesTest, TileRequestsCarryTheServiceVersion)
{
    auto osm = make<Map2D::IMap2DTileService>("OpenStreetMapService");
    ASSERT_TRUE(osm);
    ASSERT_TRUE(run(*osm, R"({"servers": {"urls": ["o/%l/%x/%y.png"]}, "version": 7})"));
    auto post = make<QuorvelWMS::QuorvelWMSServiceLayer>("QuorvelWMSService");
    ASSERT_TRUE(run(*post, R"({"servers": {"requests": [{"url": "p?%WIDTH", "body": "b"}]}, "version": 3})"));
    const TileRequest t = gridTile(1, 1, 2);
    Resource::Request plain, posted;
    osm->getTileRequest(t, plain);
    post->getTileRequest(t, posted);
    EXPECT_EQ(plain.contextTag, 7);
    EXPECT_EQ(posted.contextTag, 3);
}

TEST_F(GridServicesTest, EniroChecksumAndCacheKey)
{
    auto eniro = make<Eniro::EniroMapServiceLayer>("EniroMapService");
    ASSERT_TRUE(eniro);
    ASSERT_TRUE(run(*eniro, R"({"servers": {"urls": ["e/%l/%x/%y.png?h=%h"]}})"));
    const auto crc = [](const std::string& s) {
        return std::to_string(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
                                    static_cast<uInt>(s.size())));
    };
    struct Case {
        int x, y, lod;
        const char* path;
        const char* checksumText;
        int32_t key;
    };
    const Case cases[] = {
        {9, 7, 5, "e/5/9/7.png", "5/3/2", 5 * (1 << 26) + 7 * (1 << 13) + 9},
        {0, 0, 0, "e/0/0/0.png", "0/0/0", 0},
        {1, 0, 0, "e/0/1/0.png", "0/0/0", 1},
        {2, 0, 0, "e/0/2/0.png", "0/0/0", 2},
        {8191 + 5, 3, 13, "e/13/8196/3.png", "13/2732/1", 13 * (1 << 26) + 3 * (1 << 13) + 4},  // 13 bits of x
    };
    for (const Case& c : cases) {
        const TileRequest t = gridTile(c.x, c.y, c.lod);
        // The row counts from the south although "flip-index-y" is on.
        EXPECT_EQ(address(*eniro, t), std::string(c.path) + "?h=" + crc(c.checksumText));
        Resource::Request request;
        eniro->getTileRequest(t, request);
        EXPECT_EQ(request.permanentKey, c.key) << c.path;
        EXPECT_EQ(request.url, address(*eniro, t));
    }
    // Without "%h" the address equals the XYZ service's with the row unflipped.
    ASSERT_TRUE(run(*eniro, R"({"servers": {"urls": ["e/%l/%x/%y"]}})"));
    EXPECT_EQ(address(*eniro, gridTile(3, 1, 2)), "e/2/3/1");
}

TEST_F(GridServicesTest, VidizErirTilesAndPoles)
{
    auto smart = make<VidizErir::VidizErirServiceLayer>("VidizErirService");
    ASSERT_TRUE(smart);
    EXPECT_TRUE(smart->hasFlag(Map2D::IMap2DTileService::HaveGeometry));
    EXPECT_EQ(smart->heightOffset, -2.0);
    ASSERT_TRUE(run(*smart, R"({"servers": {"urls": ["s/"]}, "cull-mode": "front"})"));
    EXPECT_EQ(smart->cullMode, 1);
    EXPECT_EQ(address(*smart, gridTile(5, 3, 4)), "s/4/5/map_4_5_12.tarv");
    ASSERT_TRUE(run(*smart, R"({"flip-index-y": false, "cull-mode": "none"})"));
    EXPECT_EQ(smart->cullMode, 1);  // "none" leaves it
    EXPECT_EQ(address(*smart, gridTile(5, 3, 4)), "s/4/5/map_4_5_3.tarv");

    // "have-poles" needs both pole addresses; the keys before it were applied.
    EXPECT_FALSE(run(*smart, R"({"max-lod": 9, "have-poles": true, "northpole": "n.tarv"})"));
    EXPECT_EQ(smart->maxLod(), 9);
    EXPECT_NE(replies.toStyledString().find("southpole"), std::string::npos);
    ASSERT_TRUE(run(*smart, R"({"have-poles": true, "northpole": "n.tarv", "southpole": "s.tarv"})"));
    const double world[4] = {-kGridH, -kGridH, kGridH, kGridH};
    std::vector<TileRequest> list;
    smart->collectTiles(0, world, list, 0, 1, 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].lod, -1);
    EXPECT_EQ(list[1].key, 0xFF00000000000000ull);
    EXPECT_EQ(list[2].key, 0xFE00000000000000ull);
    EXPECT_EQ(list[2].priority, 1000.0f);
    EXPECT_EQ(address(*smart, list[1]), "n.tarv");
    EXPECT_EQ(address(*smart, list[2]), "s.tarv");
    list.clear();
    smart->collectTiles(1, world, list, 0, 1, 1);
    EXPECT_EQ(list.size(), 4u);
}

TEST_F(GridServicesTest, TileCacheLayoutAndLevels)
{
    auto cache = make<TileCache::TileCacheServiceLayer>("TileCacheMapService");
    ASSERT_TRUE(cache);
    ASSERT_TRUE(run(*cache, R"({"maxExtent": [1000, 2000, 1e9, 1e9], "layer-name": "basic",
        "zoomLevels": 4, "maxResolution": 8, "urls": ["http://c", 5, "http://d"]})"));
    EXPECT_EQ(cache->resolutions, (std::vector<double>{8, 4, 2, 1}));
    EXPECT_EQ(cache->serverUrls[0], (std::vector<std::string>{"http://c", "http://d"}));
    EXPECT_EQ(cache->fileExtension, "jpeg");
    TileRequest t = gridTile(1234567, 89, 5);
    t.key = 0;  // the first url
    EXPECT_EQ(address(*cache, t), "http://c/basic/05/001/234/567/000/000/089.jpeg");
    t = gridTile(1234567890, 0, 123);
    t.key = 0;
    EXPECT_EQ(address(*cache, t), "http://c/basic/123/1234/567/890/000/000/000.jpeg");

    // A configure without a range keeps the levels; the deprecated "layer" still works.
    ASSERT_TRUE(run(*cache, R"({"layer": "old", "format": "image/png"})"));
    EXPECT_EQ(cache->resolutions.size(), 4u);
    EXPECT_EQ(cache->zoomLevels, 0);
    EXPECT_EQ(cache->layerName, "old");
    EXPECT_EQ(cache->fileExtension, "png");
    ASSERT_TRUE(run(*cache, R"({"format": "image/jpg"})"));
    EXPECT_EQ(cache->fileExtension, "jpeg");
    ASSERT_TRUE(run(*cache, R"({"format": "image/gif"})"));
    EXPECT_EQ(cache->fileExtension, "image/gif");

    // Level 3 has resolution 1 here: (1255.9, 2256.1) is column 0, row 1.
    TileRequest at;
    cache->tileAt(1255.9, 2256.1, 3, at);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 1);

    // Ranges: both bounds, only the finest, and absurd level counts.
    ASSERT_TRUE(run(*cache, R"({"zoomLevels": 3, "maxResolution": 100, "minResolution": 1})"));
    ASSERT_EQ(cache->resolutions.size(), 3u);
    EXPECT_NEAR(cache->resolutions[1], 10.0, 1e-9);
    ASSERT_TRUE(run(*cache, R"({"zoomLevels": 3, "minResolution": 0.5})"));
    EXPECT_EQ(cache->resolutions, (std::vector<double>{2, 1, 0.5}));
    ASSERT_TRUE(run(*cache, R"({"zoomLevels": 2000000000, "minResolution": 0.5})"));
    EXPECT_EQ(cache->resolutions.size(), 3u);
    EXPECT_NE(replies.toStyledString().find("zoom levels"), std::string::npos);
}

} // namespace

// Paged scene tiles in block folders: the top file of a block from the
// template, child files from "base-url" and their own names; levels from
// "quad-key-min-level" below the split level use the split level's tiling.
TEST_F(GridServicesTest, PagedLodAddressesAndLevelSubstitution)
{
    auto paged = make<OSGB::OSGBServiceLayer>("PagedLODServiceLayer");
    ASSERT_TRUE(paged);
    EXPECT_TRUE(paged->hasFlag(Map2D::IMap2DTileService::HaveGeometry));
    EXPECT_FALSE(paged->hasFlag(Map2D::IMap2DTileService::LodUsingAngle));
    EXPECT_EQ(paged->tileSize, 1024.0);
    ASSERT_TRUE(run(*paged, R"({"servers": {"urls": ["http://h/%l/%q/%c.osgb"]}, "quad-key-split-level": 3,
                               "quad-key-min-level": 1, "offset": {"x": 10, "y": 20, "z": -5},
                               "base-url": "http://h/data", "mesh-projection": "EPSG:32633"})"));
    EXPECT_EQ(paged->maxLod(), 18);
    EXPECT_EQ(paged->minDrawLod, 1);
    EXPECT_EQ(paged->baseUrl, "http://h/data/");
    EXPECT_EQ(paged->offset[0], 10.0);
    EXPECT_EQ(paged->offset[2], -5.0);
    ASSERT_NE(paged->meshProjection, nullptr);
    EXPECT_EQ(paged->meshProjection->name, "EPSG:32633");

    struct Case {
        int32_t x, y, lod;
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {13, 20, 5, "", "http://h/5/031/00023.osgb"},  // y' = 11: block (3, 2), inside (1, 3)
        {3, 2, 3, "", "http://h/3/213/000.osgb"},      // the split level: "%c" is zeros only
        {3, 2, 2, "", "http://h/2/213/00.osgb"},       // below the split level: L - min + 1 zeros
        {0, 0, 0, "", "http://h/0/222/.osgb"},         // below the min level: "%c" is empty
        {1, 1, 4, "Tile_+1_+2_L16_3.osgb", "http://h/data/Tile_+1_+2/Tile_+1_+2_L16_3.osgb"},
        {1, 1, 4, "sub/Tile_L16.osgb", "http://h/data/sub/Tile_L16.osgb"},
        {1, 1, 4, "NoLevel.osgb", "http://h/data/NoLevel.osgb/NoLevel.osgb"},
    };
    for (const Case& c : cases) {
        std::string a = c.given;
        paged->requestAddress(gridTile(c.x, c.y, c.lod), a);
        EXPECT_EQ(a, c.expected) << c.x << " " << c.y << " " << c.lod << " " << c.given;
    }

    // A local folder with a query: separators become the platform's.
    ASSERT_TRUE(run(*paged, R"({"base-url": "C:\\data\\", "url-postfix": "v=2"})"));
    std::string local = "Tile_L17_0.osgb";
    paged->requestAddress(gridTile(0, 0, 17), local);
    EXPECT_EQ(local, "C:/data/Tile/Tile_L17_0.osgb?v=2");

    // Level 2 (between the min and the split level) is cut like level 3 but keeps its number.
    TileRequest substituted, split;
    paged->tileAt(1000.0, 1000.0, 2, substituted);
    paged->tileAt(1000.0, 1000.0, 3, split);
    EXPECT_EQ(substituted.lod, 2);
    EXPECT_EQ(substituted.x, split.x);
    EXPECT_EQ(substituted.y, split.y);
    EXPECT_NE(substituted.key, split.key);
    double lo2[2], hi2[2], lo3[2], hi3[2];
    paged->tileBounds(substituted, lo2, hi2);
    paged->tileBounds(split, lo3, hi3);
    EXPECT_EQ(lo2[0], lo3[0]);
    EXPECT_EQ(hi2[1], hi3[1]);
    int32_t column = 0, row = 0;
    paged->maxTileIndex(2, column, row);
    EXPECT_EQ(column, 7);
    TileRequest top;
    paged->tileAt(1000.0, 1000.0, 0, top);
    EXPECT_EQ(top.x, 0);  // below the min level: the level's own tiling
}
