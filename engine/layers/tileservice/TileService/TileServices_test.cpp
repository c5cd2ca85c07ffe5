// The grid arithmetic, tile collection, request addresses and configuration
// of the tile service base and its XYZ and generic template services.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <json/reader.h>

#include "Foundation/Camera.h"
#include "Projection/ProjectionRegistry.h"
#include "TileService/AnnotationManager.h"
#include "TileService/GenericServiceLayer.h"
#include "Utils/CommaLocale.h"
#include "TileService/OpenStreetMapServiceLayer.h"

namespace {

using Map2D::TileRequest;
using OpenStreetMap::OpenStreetMapServiceLayer;
using GenericWMS::GenericServiceLayer;

constexpr double H = 20037508.342789244;

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

class TileServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }

    bool run(Tarv::IBaseLayer& layer, const std::string& name, const std::string& params)
    {
        replies = Json::Value(Json::arrayValue);
        return layer.executeCommand(name, parse(params), replies);
    }
    Json::Value replies;
};

TEST_F(TileServicesTest, TileKeysPackLevelRowAndColumn)
{
    EXPECT_EQ(Map2D::tileKey(1, 2, 3), (uint64_t(3) << 56) + (uint64_t(2) << 28) + 1);
    EXPECT_EQ(Map2D::tileKey(0, 0, -1), uint64_t(0xFF) << 56);
    // Only the low 28 bits of the indices enter the key.
    EXPECT_EQ(Map2D::tileKey(0x10000001, 0, 0), 1u);
}

TEST_F(TileServicesTest, FreshServiceDefaults)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", "{}"));
    ASSERT_NE(osm.projection, nullptr);
    EXPECT_EQ(osm.projection->name, "EPSG:3857");
    EXPECT_EQ(osm.filterBits, 0x20);
    EXPECT_FLOAT_EQ(static_cast<float>(osm.lodDeadZone), 0.05f);
    EXPECT_EQ(osm.flags & 0x907C0u, 0x907C0u);
    EXPECT_TRUE(osm.hasFlag(Map2D::IMap2DTileService::XyzGrid));
    Json::Value described;
    osm.describe(described);
    EXPECT_FALSE(described.isMember("maxExtent"));
    EXPECT_EQ(described["projection"].asString(), "EPSG:3857");

    EXPECT_NEAR(osm.resolutionAt(0), 156543.03392804062, 1e-6);
    EXPECT_EQ(osm.maxLod(), 18);
    TileRequest t;
    osm.tileAt(0, 0, 25, t);
    EXPECT_EQ(t.lod, 18);
}

TEST_F(TileServicesTest, ConfigureKeysAndTheirLimits)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"lod-dead-zone": 2, "min-filter": 3, "mag-filter": 1})"));
    EXPECT_FLOAT_EQ(static_cast<float>(osm.lodDeadZone), 0.95f);
    EXPECT_EQ(osm.filterBits, 0x44);
    Json::Value d;
    osm.describe(d);
    EXPECT_EQ(d["min-filter"].asInt(), 4);
    EXPECT_EQ(d["mag-filter"].asInt(), 64);
    ASSERT_TRUE(run(osm, "configure", R"({"lod-dead-zone": -1, "min-filter": 9, "override-filtering": true})"));
    EXPECT_EQ(osm.lodDeadZone, 0.0);
    EXPECT_EQ(osm.filterBits, 0x44);  // refused, kept
    EXPECT_EQ(osm.overrideFiltering, 0);
    ASSERT_TRUE(run(osm, "configure", "{}"));
    EXPECT_FLOAT_EQ(static_cast<float>(osm.lodDeadZone), 0.05f);

    // maxExtent: 4 numbers give the flat z range, 5 leave the box alone.
    ASSERT_TRUE(run(osm, "configure", R"({"maxExtent": [0, 0, 10, 10]})"));
    EXPECT_NEAR(osm.extents[2], -0.01, 1e-6);
    EXPECT_NEAR(osm.extents[5], 0.01, 1e-6);
    EXPECT_TRUE(osm.hasFlag(Map2D::IMap2DTileService::MaxExtentGiven));
    ASSERT_TRUE(run(osm, "configure", R"({"have-geometry": true, "maxExtent": [0, 0, 10, 10]})"));
    EXPECT_NEAR(osm.extents[5], 400.0, 1e-6);
    ASSERT_TRUE(run(osm, "configure", R"({"maxExtent": [0, 0, 5, 5, 5]})"));
    EXPECT_FALSE(osm.hasFlag(Map2D::IMap2DTileService::MaxExtentGiven));
    EXPECT_EQ(osm.extents[3], 10.0);

    // "discard-mask": only a change asks for a reload.
    osm.setReloadState(0);
    ASSERT_TRUE(run(osm, "configure", R"({"discard-mask": true})"));
    EXPECT_EQ(osm.reloadState(), 0);
    ASSERT_TRUE(run(osm, "configure", R"({"discard-mask": false})"));
    EXPECT_EQ(osm.reloadState(), 1);
}

TEST_F(TileServicesTest, OsmTileLookupAndAddresses)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"servers": [{"urls": ["tiles/%l/%x/%y.png"]}]})"));
    struct Case {
        double x, y;
        int lod, column, row;
    };
    // C/2 is a little below H: the origin is in the north-east quadrant's tile.
    const Case cases[] = {{0, 0, 1, 1, 1}, {0, 0, 3, 4, 4}, {-H, H, 2, 0, 3}, {3 * H, -3 * H, 2, 3, 0}};
    for (const Case& c : cases) {
        TileRequest t;
        osm.tileAt(c.x, c.y, c.lod, t);
        EXPECT_EQ(t.x, c.column) << c.x << " " << c.y << " " << c.lod;
        EXPECT_EQ(t.y, c.row) << c.x << " " << c.y << " " << c.lod;
        EXPECT_EQ(t.key, Map2D::tileKey(c.column, c.row, c.lod));
    }
    TileRequest t;
    t.x = 3;
    t.y = 5;
    t.lod = 3;
    t.setKey();
    std::string address;
    osm.requestAddress(t, address);
    EXPECT_EQ(address, "tiles/3/3/2.png");
    ASSERT_TRUE(run(osm, "configure", R"({"flip-index-y": false, "servers": {"urls": ["q/%q/%l/%l"]}})"));
    osm.requestAddress(t, address);
    EXPECT_EQ(address, "q/" + OpenStreetMap::quadKey(3, 5, 3) + "/3/3");
    EXPECT_EQ(OpenStreetMap::quadKey(3, 2, 3), "031");
    EXPECT_EQ(OpenStreetMap::quadKey(0, 0, 0), "");

    double lo[2], hi[2];
    osm.tileBounds(t, lo, hi);
    EXPECT_NEAR(lo[0], 3 * (2 * H / 8) - H, 1e-3);
    EXPECT_NEAR(hi[1], 6 * (2 * H / 8) - H, 1e-3);

    int32_t c = -1, r = -1;
    osm.maxTileIndex(0, c, r);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(r, 0);
}

TEST_F(TileServicesTest, ServerTypesAndUrlChoice)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"servers": [{"type": 1, "urls": ["a", "b", "c", "d"]},
                                                      {"type": 4, "urls": "not-a-list"}]})"));
    TileRequest t;
    t.key = 6;
    EXPECT_EQ(osm.serverUrlFor(t), "c");  // key 6 of four URLs: number 2
    EXPECT_FALSE(osm.setMapType(7));
    EXPECT_EQ(osm.defaultServerType, 1);
    osm.setReloadState(0);
    EXPECT_TRUE(osm.setMapType(4));
    EXPECT_EQ(osm.reloadState(), 1);
    EXPECT_EQ(osm.serverUrlFor(t), "");  // the type exists, its list is empty
    osm.setReloadState(0);
    EXPECT_TRUE(osm.setMapType(4));  // the type it has: nothing to load again
    EXPECT_EQ(osm.reloadState(), 0);

    OpenStreetMapServiceLayer empty(2);
    ASSERT_TRUE(run(empty, "configure", "{}"));
    Foundation::Camera camera;
    camera.update();
    EXPECT_FALSE(empty.isVisibleFrom(camera));
}

TEST_F(TileServicesTest, LodForResolutionAndMinLod)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", "{}"));
    EXPECT_EQ(osm.lodForResolution(1e9), 0);
    EXPECT_EQ(osm.lodForResolution(1e-9), 18);
    EXPECT_EQ(osm.lodForResolution(osm.resolutionAt(5) * 1.5), 4);
    ASSERT_TRUE(run(osm, "configure", R"({"min-lod": 5})"));
    EXPECT_EQ(osm.minLod(), 0);
    EXPECT_EQ(osm.minDrawLod, 5);
    ASSERT_TRUE(run(osm, "configure", R"({"min-lod": 5, "maxExtent": [-1e7, -1e7, 1e7, 1e7]})"));
    EXPECT_EQ(osm.minLod(), 5);
    TileRequest t;
    osm.tileAt(0, 0, 3, t);
    EXPECT_EQ(t.lod, 5);
}

TEST_F(TileServicesTest, CollectTilesRingsOrderAndLimits)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"servers": {"urls": ["x"]}, "column-major": false})"));
    osm.assignMapTypeIndex(7);
    // One tile at level 4 in the middle of the grid, with its ring of neighbours.
    const double s = 2 * H / 16;
    const double rect[4] = {-H + 5.2 * s, -H + 5.2 * s, -H + 5.8 * s, -H + 5.8 * s};
    std::vector<TileRequest> list;
    osm.collectTiles(4, rect, list, 1, 2.0f, 1.5f);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].x, 4);
    EXPECT_EQ(list[0].y, 4);
    EXPECT_EQ(list[1].x, 5);  // rows outermost
    EXPECT_EQ(list[1].y, 4);
    EXPECT_EQ(list[4].priority, 2.0f);
    EXPECT_EQ(list[4].x, 5);
    EXPECT_EQ(list[0].priority, 1.5f);
    EXPECT_EQ(list[4].mapType, 7u);
    EXPECT_NEAR(list[4].box[0], -H + 5 * s, 1e-3);

    // 100 steps across are accepted, 101 are not.
    const double t = 2 * H / 1024;
    const double wide100[4] = {-H + 0.5 * t, -H + 0.5 * t, -H + 100.5 * t, -H + 0.5 * t};
    const double wide101[4] = {-H + 0.5 * t, -H + 0.5 * t, -H + 101.5 * t, -H + 0.5 * t};
    list.clear();
    osm.collectTiles(10, wide100, list, 0, 1, 1);
    EXPECT_EQ(list.size(), 101u);
    list.clear();
    osm.collectTiles(10, wide101, list, 0, 1, 1);
    EXPECT_TRUE(list.empty());

    // "max-keys" stops the walk: the eleventh visited position ends it.
    ASSERT_TRUE(run(osm, "configure", R"({"max-keys": 10})"));
    list.clear();
    osm.collectTiles(10, wide100, list, 0, 1, 1);
    EXPECT_EQ(list.size(), 10u);
}

TEST_F(TileServicesTest, BatchesResumeAtTheNextRow)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"servers": {"urls": ["x"]}})"));
    const double rect[4] = {-H, -H, H, H};
    std::vector<TileRequest> list;
    int32_t cursor[3] = {0, 0, 0};
    bool resume = false;
    std::vector<std::pair<int, int>> seen;
    int calls = 0;
    for (;;) {
        list.clear();
        const bool done = osm.collectTilesBatch(1, rect, list, 0, 1, cursor, resume, 1, 1);
        for (const TileRequest& t : list)
            seen.emplace_back(t.x, t.y);
        ++calls;
        if (done)
            break;
        resume = true;
        ASSERT_LT(calls, 10);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(osm.countTiles(1, rect), 4);
}

TEST_F(TileServicesTest, GenericTemplatesAndParameters)
{
    EXPECT_EQ(GenericServiceLayer::numberTemplate("tiles/$@/$@/$@.png"), "tiles/%1%/%2%/%3%.png");
    EXPECT_EQ(GenericServiceLayer::numberTemplate("a%20b$c@"), "a%%20b$c@");

    GenericServiceLayer g(1);
    ASSERT_TRUE(run(g, "configure", R"({"url": ["tiles/$@/$@/$@.png"], "params": ["$z", "$x", "$y"]})"));
    TileRequest t;
    t.x = 2;
    t.y = 1;
    t.lod = 2;
    t.setKey();
    std::string address;
    g.requestAddress(t, address);
    EXPECT_EQ(address, "tiles/2/2/2.png");
    ASSERT_TRUE(run(g, "configure", R"({"params": ["$z", "$x", "$tmsy"]})"));
    g.requestAddress(t, address);
    EXPECT_EQ(address, "tiles/2/2/1.png");

    ASSERT_TRUE(run(g, "configure", R"({"url": ["b?$@,$@"], "params": ["$scale", "$left"]})"));
    t.x = 0;
    t.y = 0;
    t.lod = 0;
    t.box[0] = -H;
    t.box[1] = -H;
    t.box[2] = H;
    t.box[3] = H;
    t.setKey();
    g.requestAddress(t, address);
    EXPECT_EQ(address, "b?0.0000000000,-180.0000000000");
    {
        // A host that runs with a decimal comma sends the same request.
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        g.requestAddress(t, address);
        EXPECT_EQ(address, "b?0.0000000000,-180.0000000000");
    }

    // A text outside the table fails and keeps what came before it.
    EXPECT_FALSE(run(g, "configure", R"({"params": ["$x", "$cosx"]})"));
    EXPECT_EQ(g.paramTypes, std::vector<int32_t>{GenericServiceLayer::X});

    ASSERT_TRUE(run(g, "configure", R"({"bit-shifts-to-proj-unit": 8})"));
    EXPECT_EQ(g.basePixelPlanZoom, 18);
    EXPECT_DOUBLE_EQ(g.baseResolution, 1024.0);
}

TEST_F(TileServicesTest, GenericLevelsAndOverLod)
{
    GenericServiceLayer g(1);
    ASSERT_TRUE(run(g, "configure", R"({"over-lod": 2, "url": ["x"]})"));
    EXPECT_EQ(g.lodForResolution(g.resolutionAt(3)), 6);
    EXPECT_EQ(g.lodForResolution(0), 18);
    std::vector<TileRequest> list;
    const double rect[4] = {0, 0, 1, 1};
    g.collectTiles(17, rect, list, 0, 1, 1);
    EXPECT_TRUE(list.empty());
    g.collectTiles(3, rect, list, 0, 1, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].lod, 5);
}

TEST_F(TileServicesTest, RenderOptionsAndColourTable)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", "{}"));
    const int32_t before = osm.renderOptionsVersion;
    ASSERT_TRUE(run(osm, "setRenderOptions", R"({"color-table": [0,0,0,1, 1,1,1,1], "eye": "both",
        "use-alpha": false, "min": [0.2, 0.2, 0.2, 0], "max": [0.8, 0.8, 0.8, 1]})"));
    EXPECT_EQ(osm.renderOptionsVersion, before + 1);
    const Map2D::RenderOptions& o = osm.renderOptions;
    ASSERT_EQ(o.colorTable.size(), 256u * 4);
    EXPECT_EQ(o.colorTable[128 * 4], 128);
    EXPECT_EQ(o.colorTable[128 * 4 + 3], 255);
    EXPECT_FLOAT_EQ(o.colorTableScale[0], 255.0f / 256.0f);
    EXPECT_FLOAT_EQ(o.colorTableOffset[0], 1.0f / 512.0f);
    EXPECT_EQ(o.renderFlags & 0x60u, 0u);
    EXPECT_EQ(o.renderFlags & 0x8u, 0x8u);
    EXPECT_NEAR(o.channelScale[0], 1 / 0.6, 1e-4);
    EXPECT_NEAR(o.channelOffset[0], -1.0 / 3, 1e-4);
    ASSERT_TRUE(run(osm, "setRenderOptions", R"({"color-table-format": "RGBA16", "color-table": [1, 0, 0, 1]})"));
    EXPECT_EQ(o.colorTableFormat, 19);
    EXPECT_EQ(o.colorTable.size(), 8u);
    EXPECT_FLOAT_EQ(o.colorTableScale[0], 0.0f);
    EXPECT_FLOAT_EQ(o.colorTableOffset[0], 0.5f);

    // "alpha" through configure raises the version only when it changes.
    const int32_t v = osm.renderOptionsVersion;
    ASSERT_TRUE(run(osm, "configure", R"({"alpha": 1})"));
    EXPECT_EQ(osm.renderOptionsVersion, v);
    ASSERT_TRUE(run(osm, "configure", R"({"alpha": 0.5})"));
    EXPECT_EQ(osm.renderOptionsVersion, v + 1);
}

TEST_F(TileServicesTest, CommandsOfTheBaseTable)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"maxExtent": [0, 0, 111319.49079327358, 111325.14286638486]})"));
    ASSERT_TRUE(run(osm, "getExtents", "{}"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NEAR(replies[0]["aabb"]["max-x"].asDouble(), 1.0, 1e-6);
    EXPECT_NEAR(replies[0]["aabb"]["max-y"].asDouble(), 1.0, 1e-6);
    ASSERT_TRUE(run(osm, "getZoomForLod", R"({"lod": 1})"));
    EXPECT_NEAR(replies[0]["zoom"].asDouble(), 156543.03392804062 / 2, 1e-6);
    EXPECT_FALSE(run(osm, "getZoomForLod", "{}"));
    EXPECT_NE(replies.toStyledString().find("mandatory"), std::string::npos);
    ASSERT_TRUE(run(osm, "getLodForZoom", R"({"zoom": 1000})"));
    EXPECT_EQ(replies[0]["lod"].asInt(), 7);
    EXPECT_FALSE(run(osm, "noSuchCommand", "{}"));
}

TEST_F(TileServicesTest, AnnotateKeepsEntriesAndReloadBoxes)
{
    OpenStreetMapServiceLayer osm(1);
    ASSERT_TRUE(run(osm, "configure", R"({"discard-mask": false})"));
    ASSERT_TRUE(run(osm, "annotate", R"({"type": "mask-poly", "id": 3, "size": 2, "seam-size": 5,
        "points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"y": 3}, {"x": 10, "y": 10}]})"));
    auto manager = osm.annotationManager();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->size(), 1u);
    const Map2D::Annotation& a = manager->at(0);
    EXPECT_EQ(a.kind, Map2D::Annotation::MaskPoly);
    EXPECT_EQ(a.size, 5.0);
    EXPECT_EQ(a.color[3], 0.0f);
    EXPECT_EQ(a.points.size(), 6u);  // the element without "x" is skipped
    EXPECT_EQ(a.box[2], 10.0);

    EXPECT_FALSE(run(osm, "annotate", R"({"type": "line", "points": [{"x": "a", "y": 1}]})"));
    EXPECT_EQ(manager->size(), 2u);
    osm.setReloadState(0);
    ASSERT_TRUE(run(osm, "annotate", R"({"clear-previous": true})"));
    EXPECT_EQ(manager->size(), 0u);
    EXPECT_EQ(osm.reloadState(), 0);  // nothing was painted
}

} // namespace
