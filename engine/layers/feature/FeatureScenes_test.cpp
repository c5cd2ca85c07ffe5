// The "Features" layer through the engine's own path: kterra-run scripts
// create feature layers with "execute", load a GeoJSON file and a blob made
// by the blob writer, and the pictures, replies and callbacks are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Features/FeatureBlobWriter.h"
#include "Net/TestHttpServer.h"
#include "Scene/SceneTest.h"

namespace {

using OrqTesting::SceneTest;

// Window pixel (bottom-left origin) -> RGB of a screenshot.
std::array<int, 3> pixelAt(const OrqTesting::Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, image.height - 1 - y);
    return {p[0], p[1], p[2]};
}

// Scene coordinates of the 128 x 96 window (1 unit per pixel, origin in the middle).
std::array<int, 3> at(const OrqTesting::Image& image, int x, int y)
{
    return pixelAt(image, 64 + x, 48 + y);
}

// The features of the blob the scene loads: markers, a fence line and a lot.
std::string sceneBlob()
{
    Tarv::FeatureBlobWriter w;
    w.beginCollection();
    w.setStringId("markers");
    w.addMetadata("style", "marker", 2);
    for (double x : {20.0, 40.0}) {
        w.beginPoint();
        w.addPoint(x, 30, 0);
        w.endFeature();
    }
    w.endFeature();
    w.beginPolyline();
    w.setStringId("fence");
    for (auto p : {std::array<double, 2>{10, 10}, {56, 10}, {56, -10}})
        w.addNode(p[0], p[1], 0, 0);
    w.addMetadata("style", "fence", 2);
    w.endFeature();
    w.beginCollection();
    w.setStringId("lot");
    w.addMetadata("style", "lot", 2);
    w.beginCollection();
    w.beginRing();
    for (auto p : {std::array<double, 2>{24, -40}, {56, -40}, {56, -20}, {24, -20}, {24, -40}})
        w.addNode(p[0], p[1], 0, 0);
    w.endFeature();
    w.endFeature();
    w.endFeature();
    std::string blob;
    w.serialize(blob);
    return blob;
}

// Two lots of one ring each; the west lot's south edge starts at a node
// marked "no segment": no outline there, and a skirt hangs below it.
std::string skirtBlob()
{
    Tarv::FeatureBlobWriter w;
    for (const char* id : {"west", "east"}) {
        const bool west = id[0] == 'w';
        const double x0 = west ? -50 : 10, x1 = west ? -10 : 50;
        w.beginCollection();
        w.setStringId(id);
        w.addMetadata("style", "lot", 3);
        w.beginRing();
        const double ring[5][2] = {{x0, -10}, {x1, -10}, {x1, 20}, {x0, 20}, {x0, -10}};
        for (int i = 0; i < 5; ++i)
            w.addNode(ring[i][0], ring[i][1], 0, west && i == 0 ? 0x04 : 0);
        w.endFeature();
        w.endFeature();
    }
    std::string blob;
    w.serialize(blob);
    return blob;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#define RUN_FEATURE_SCENE(scene, size)                                      \
    do {                                                                    \
        const int code_ = run(scene, size);                                 \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

} // namespace

TEST(FeatureSceneFiles, TheSceneBlobIsTheWritersOutput)
{
    const std::string blob = sceneBlob();
    const std::string path = std::string(SCENES) + "/features.blob";
    const std::string cut = std::string(SCENES) + "/truncated.blob";
    const std::string skirts = std::string(SCENES) + "/skirts.blob";
    if (std::getenv("ORQ_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << blob;
        std::ofstream(cut, std::ios::binary) << blob.substr(0, blob.size() - 7);
        std::ofstream(skirts, std::ios::binary) << skirtBlob();
        FAIL() << "scene blobs rewritten";
    }
    EXPECT_EQ(fileBytes(path), blob);
    EXPECT_EQ(fileBytes(skirts), skirtBlob());
    const std::string truncated = fileBytes(cut);
    EXPECT_LT(truncated.size(), blob.size());
    EXPECT_EQ(blob.compare(0, truncated.size(), truncated), 0);
}

TEST_F(SceneTest, StyledPointsLinesAndPolygonsFromGeoJsonAndABlob)
{
    RUN_FEATURE_SCENE("features.json", "--size 128x96");
    expectGolden("features.png", "features.golden.png", 8, 20);
    const OrqTesting::Image shot = this->shot("features.png");
    ASSERT_EQ(shot.width, 128);
    const std::array<int, 3> clear = at(shot, -60, -46);
    EXPECT_LT(clear[0] + clear[1] + clear[2], 3 * 40);
    // GeoJSON layer: the park with its hole and dark outline, the road with
    // a white outer band, the well with a yellow ring.
    const auto park = at(shot, -48, -34), hole = at(shot, -32, -20), outline = at(shot, -56, -20);
    EXPECT_GT(park[1], 180);
    EXPECT_LT(park[0], 40);
    EXPECT_EQ(hole, clear) << "the hole shows the background";
    EXPECT_LT(outline[1], 120) << "the outline darkens the park's edge";
    const auto road = at(shot, -40, 20), roadEdge = at(shot, -40, 15);
    EXPECT_GT(road[0], 200);
    EXPECT_LT(road[1], 60);
    EXPECT_GT(roadEdge[0] + roadEdge[1] + roadEdge[2], 3 * 200) << "outer band";
    const auto well = at(shot, -36, 30), ring = at(shot, -36 + 6, 30);
    EXPECT_GT(well[2], 200);
    EXPECT_LT(well[0], 60);
    EXPECT_GT(ring[0], 200);
    EXPECT_GT(ring[1], 200);
    EXPECT_LT(ring[2], 60);
    // A feature that names no style takes the layer's default style (grey).
    const auto plain = at(shot, -4, -44);
    EXPECT_NEAR(plain[0], 115, 30);
    EXPECT_NEAR(plain[0], plain[2], 8);
    // Blob layer: magenta markers, a cyan fence and an orange lot.
    const auto marker = at(shot, 20, 30), fence = at(shot, 30, 10), lot = at(shot, 40, -30);
    EXPECT_GT(marker[0], 200);
    EXPECT_GT(marker[2], 200);
    EXPECT_LT(marker[1], 60);
    EXPECT_GT(fence[1], 200);
    EXPECT_GT(fence[2], 200);
    EXPECT_LT(fence[0], 60);
    EXPECT_GT(lot[0], 200);
    EXPECT_NEAR(lot[1], 128, 30);

    const std::vector<Json::Value> loading = events("loadingInformation");
    int complete = 0;
    for (const Json::Value& e : loading)
        complete += e["event"].isMember("loadingComplete") ? 1 : 0;
    EXPECT_EQ(complete, 2) << "each layer reports its loaded data once";
    // Replies: feature ids of both layers, styles by key, a refused addBlob.
    const std::vector<Json::Value> r = replies();
    bool sawIds = false, sawBlobIds = false, sawStyles = false, sawRefusal = false;
    for (const Json::Value& reply : r) {
        const std::string text = reply.toStyledString();
        sawIds = sawIds || (text.find("\"road-1\"") != std::string::npos && text.find("\"well-1\"") != std::string::npos);
        sawBlobIds = sawBlobIds || (text.find("\"markers\"") != std::string::npos &&
                                    text.find("\"lot\"") != std::string::npos);
        sawStyles = sawStyles || text.find("line-outer-size") != std::string::npos;
        sawRefusal = sawRefusal || text.find("address") != std::string::npos;
    }
    EXPECT_TRUE(sawIds);
    EXPECT_TRUE(sawBlobIds);
    EXPECT_TRUE(sawStyles);
    EXPECT_TRUE(sawRefusal) << "addBlob without an address names the missing parameter";

    // The highlight set tints the road towards the highlight colour (yellow).
    const OrqTesting::Image lit = this->shot("highlight.png");
    const auto litRoad = at(lit, -40, 20);
    EXPECT_GT(litRoad[1], 150) << "red blended with yellow";
    EXPECT_GT(litRoad[0], 200);
    EXPECT_EQ(at(lit, -48, -34), park) << "other features keep their colours";
    // The outlines take the outer highlight colour; the inner line keeps the inner one.
    const OrqTesting::Image outer = this->shot("highlight_outer.png");
    const auto outerEdge = at(outer, -40, 15);
    EXPECT_GT(outerEdge[0], 200);
    EXPECT_GT(outerEdge[2], 200) << "magenta outline";
    EXPECT_LT(outerEdge[1], 80);
    EXPECT_EQ(at(outer, -40, 20), litRoad);
}

// Dynamic features at or beyond the poles' latitudes, or at a longitude no
// tile index holds, in a projected composite: the tile of their group is
// found (Mercator has no value there; the index was undefined), the
// projection names what it could not place, and the features are listed.
TEST_F(SceneTest, DynamicFeaturesBeyondThePolesFindTheirTile)
{
    RUN_SCENE("features_beyond_poles.json");
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.count(6), 1u);
    for (int step : {2, 3, 4})
        EXPECT_TRUE(byStep.at(step)["result"].asBool()) << step;
    std::vector<std::string> ids;
    for (const Json::Value& id : byStep.at(6)["reply"]["features"])
        ids.push_back(id.asString());
    EXPECT_EQ(ids, (std::vector<std::string>{"far", "huge", "pole"}));
    EXPECT_NE(log().find("outside bounds of projection"), std::string::npos) << log();
}

TEST_F(SceneTest, BrokenFeatureFilesLoadNothingAndTheRestStillLoads)
{
    RUN_FEATURE_SCENE("bad_input.json", "--size 64x48");
    const std::string log = this->log();
    EXPECT_NE(log.find("Failed to parse GeoJSON, Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to read in stream, cannot read"), std::string::npos) << log;
    // Three features whose child lists go round (0 -> 1 -> 2 -> 0).
    EXPECT_NE(log.find("the child lists of features form a cycle"), std::string::npos) << log;
    // Only the good file's features exist.
    bool sawIds = false;
    for (const Json::Value& reply : replies()) {
        const std::string text = reply.toStyledString();
        if (text.find("\"features\"") == std::string::npos)
            continue;
        sawIds = true;
        EXPECT_NE(text.find("road-1"), std::string::npos);
        EXPECT_EQ(text.find("markers"), std::string::npos);
    }
    EXPECT_TRUE(sawIds);
    int complete = 0;
    for (const Json::Value& e : events("loadingInformation"))
        complete += e["event"].isMember("loadingComplete") ? 1 : 0;
    EXPECT_EQ(complete, 1) << "failed loads end the loading too";

    // Font metrics arrive as callbacks: one measured, one refused.
    const std::vector<Json::Value> metrics = events("fontMetric");
    ASSERT_EQ(metrics.size(), 2u) << "the request without a font is refused at once";
    int measured = 0, refused = 0;
    for (const Json::Value& m : metrics) {
        const Json::Value& e = m["event"];
        EXPECT_EQ(e["layer-id"].asInt(), 2);
        EXPECT_EQ(e["composite-id"].asInt(), 1);
        if (e.isMember("error")) {
            ++refused;
            EXPECT_EQ(e["error"].asString(), "unsupportedFont");
            EXPECT_EQ(e["font"].asString(), "missing-font.ttf");
        } else {
            ++measured;
            EXPECT_GT(e["ascender"].asDouble(), 0);
            EXPECT_LT(e["descender"].asDouble(), 0);
            EXPECT_GT(e["capHeight"].asDouble(), 0);
            EXPECT_FALSE(e["font"].asString().empty());
        }
    }
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(refused, 1);

    // A style font that cannot be loaded is reported once; it and a missing
    // icon image do not keep the layer loading (checked above).
    const std::vector<Json::Value> fonts = events("unsupportedFont");
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0]["event"]["font"].asString(), "missing-font.ttf");
    EXPECT_EQ(fonts[0]["event"]["layerid"].asInt(), 2);
    EXPECT_GE(fonts[0]["event"]["styleid"].asInt(), 1);
}

namespace {

// Pixel of a screenshot by column and row from the top.
std::array<int, 3> rowPixel(const OrqTesting::Image& image, int x, int row)
{
    const uint8_t* p = image.at(x, row);
    return {p[0], p[1], p[2]};
}

int brightness(const std::array<int, 3>& c)
{
    return c[0] + c[1] + c[2];
}

// The first object inside the nested arrays a reply wraps a command's answer in.
Json::Value firstObject(Json::Value v)
{
    while (v.isArray() && !v.empty())
        v = Json::Value(v[0]);
    return v;
}

} // namespace

// Buildings from "addObjects": polygons raised by their "floors" metadata
// (extrude-key) with shaded walls and roofs, labelled by their names, one
// of them selected; picks at their pixels name them.
TEST_F(SceneTest, ExtrudedPolygonsWithLabelsAndASelection)
{
    RUN_FEATURE_SCENE("extruded.json", "--size 128x96");
    // Tolerance 8 per channel; a few text edge pixels may differ.
    expectGolden("extruded.png", "extruded.golden.png", 8, 12);
    const OrqTesting::Image shot = this->shot("extruded.png");
    ASSERT_EQ(shot.width, 128);
    // The camera looks down at 45 degrees: the west footprint (3 floors of
    // 6 units) covers rows 45 to 62 on the ground, its roof rows 32 to 49.
    const auto roof = rowPixel(shot, 24, 36), wall = rowPixel(shot, 24, 58);
    EXPECT_GT(roof[0], roof[1]);
    EXPECT_GT(roof[1], roof[2]);
    EXPECT_GT(brightness(roof), brightness(wall) + 40) << "the front wall is shaded darker than the roof";
    const auto lot = rowPixel(shot, 64, 70);
    EXPECT_GT(lot[1], 150);
    EXPECT_LT(lot[0], 90);
    // Above the footprint, where only the raised roof can be.
    const auto raised = rowPixel(shot, 24, 40);
    EXPECT_GT(raised[0], 120) << "roof, not lot";
    EXPECT_LT(raised[1], 150);
    // The east building (5 floors) is selected: cyan over its orange.
    const auto east = rowPixel(shot, 84, 30);
    EXPECT_GT(east[1], east[0]);
    EXPECT_GT(east[2], east[0]);
    // Labels: white text lying on the ground at the middle of each building
    // (seen at 45 degrees), over the orange roof and wall.
    int white = 0;
    for (int row = 40; row < 58; ++row)
        for (int x = 20; x < 48; ++x)
            white += rowPixel(shot, x, row)[2] > 110 ? 1 : 0;
    EXPECT_GT(white, 8) << "the West label";

    // Positions under the pointer come from the depth read-back: the roofs
    // at 3 and 5 floors of 6 units.
    const std::vector<Json::Value> r = replies();
    ASSERT_GE(r.size(), 2u);
    const Json::Value& positions = r[r.size() - 2]["reply"];
    ASSERT_EQ(positions.size(), 2u) << positions.toStyledString();
    const Json::Value westRoof = firstObject(positions[0]), eastRoof = firstObject(positions[1]);
    EXPECT_NEAR(westRoof["z"].asDouble(), 18.0, 1.0);
    EXPECT_NEAR(westRoof["x"].asDouble(), -40.0, 1.0);
    EXPECT_NEAR(eastRoof["z"].asDouble(), 30.0, 1.0);
    EXPECT_GT(eastRoof["x"].asDouble(), 15.0);

    // Picks at the pixels of the two buildings, of the lot, and of nothing.
    const Json::Value& picks = r.back()["reply"];
    ASSERT_EQ(picks.size(), 4u) << picks.toStyledString();
    auto firstHit = [&](int i) { return picks[i][0]["hit-records"][0]["hits"][0]["id"].asString(); };
    EXPECT_EQ(firstHit(0), "west");
    EXPECT_EQ(firstHit(1), "east");
    EXPECT_EQ(firstHit(2), "lot");
    EXPECT_EQ(picks[3][0]["hit-records"].size(), 0u) << "empty space";
    EXPECT_EQ(picks[0][0]["hit-records"][0]["layer-id"].asInt(), 2);
}

// An arc feature (a half circle between its two points) and a text feature
// drawn as its label; a pick on the arc's band names it, its empty middle
// names nothing.
TEST_F(SceneTest, ArcsAndTextFeatures)
{
    RUN_FEATURE_SCENE("arcs.json", "--size 128x96");
    expectGolden("arcs.png", "arcs.golden.png", 8, 12);
    const OrqTesting::Image shot = this->shot("arcs.png");
    ASSERT_EQ(shot.width, 128);
    // The arc runs from (-30, 10) down through (0, -20) to (30, 10).
    const auto bottom = at(shot, 0, -20), side = at(shot, -30, 10), middle = at(shot, 0, 0);
    EXPECT_GT(bottom[0], 200);
    EXPECT_GT(bottom[1], 180);
    EXPECT_LT(bottom[2], 60);
    EXPECT_GT(side[0], 200);
    EXPECT_LT(brightness(middle), 3 * 40) << "inside the circle";
    EXPECT_LT(brightness(at(shot, 0, 40)), 3 * 40) << "the other half of the circle is not drawn";
    // The label "Arc" in white around (0, -34).
    int white = 0;
    for (int y = -42; y < -26; ++y)
        for (int x = -16; x < 16; ++x) {
            const auto c = at(shot, x, y);
            white += c[0] > 200 && c[1] > 200 && c[2] > 200 ? 1 : 0;
        }
    EXPECT_GT(white, 15);
    const Json::Value picks = replies().back()["reply"];
    ASSERT_EQ(picks.size(), 2u) << picks.toStyledString();
    EXPECT_EQ(picks[0][0]["hit-records"][0]["hits"][0]["id"].asString(), "bow");
    EXPECT_EQ(picks[1][0]["hit-records"].size(), 0u);
}

// Icons of point features from a two-state image (state 0: red over yellow,
// state 1: blue): billboard pins centred on their points, flags lying in the
// ground plane below their anchors (one turned by a quarter turn), the
// selected pin in its selected state, and picks at icon pixels.
TEST_F(SceneTest, PointFeaturesWithIcons)
{
    RUN_FEATURE_SCENE("icons.json", "--size 128x96");
    expectGolden("icons.png", "icons.golden.png", 8, 6);
    const OrqTesting::Image shot = this->shot("icons.png");
    ASSERT_EQ(shot.width, 128);
    auto isRed = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; };
    auto isYellow = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] < 60; };
    auto isBackground = [](const std::array<int, 3>& c) { return brightness(c) < 3 * 40; };
    const struct {
        int x, y;
        int expected;  // 0 background, 1 red, 2 yellow
        const char* what;
    } cases[] = {
        {-30, 24, 1, "pin: upper half of the icon above its point"},
        {-30, 16, 2, "pin: lower half below its point"},
        {-30, 31, 0, "pin: 16 pixels high, centred"},
        {20, 16, 1, "flag: hangs below its anchor"},
        {20, 8, 2, "flag: lower half"},
        {20, 24, 0, "flag: nothing above the anchor"},
        {40, 16, 1, "second position of the same feature"},
        {26, -20, 1, "turned flag: its top towards the anchor"},
        {18, -20, 2, "turned flag: hanging west"},
        {30, -28, 0, "turned flag: not below its anchor"},
        {0, 0, 0, "empty ground"},
    };
    for (const auto& c : cases) {
        const auto p = at(shot, c.x, c.y);
        const bool ok = c.expected == 0 ? isBackground(p) : c.expected == 1 ? isRed(p) : isYellow(p);
        EXPECT_TRUE(ok) << c.what << " at (" << c.x << ", " << c.y << "): " << p[0] << " " << p[1] << " " << p[2];
    }
    // The selected pin shows state 1 (blue), tinted a quarter towards white.
    const auto selected = at(shot, -30, -20);
    EXPECT_GT(selected[2], 230);
    EXPECT_NEAR(selected[0], 64, 24);

    const Json::Value picks = replies().back()["reply"];
    ASSERT_EQ(picks.size(), 4u) << picks.toStyledString();
    auto firstHit = [&](int i) { return picks[i][0]["hit-records"][0]["hits"][0]["id"].asString(); };
    EXPECT_EQ(firstHit(0), "pin-a");
    EXPECT_EQ(firstHit(1), "flags");
    EXPECT_EQ(firstHit(2), "pin-b");
    EXPECT_EQ(picks[3][0]["hit-records"].size(), 0u) << "between the icons";
}

// Icons cull no faces: drawn after a mesh that culls back faces, and after
// one that culls front faces, the billboard pin and the flat flag come out as
// they do without any culling before them.
TEST_F(SceneTest, IconsDrawWhateverCullingCameBefore)
{
    RUN_FEATURE_SCENE("icons_facing.json", "--size 96x48");
    const OrqTesting::Image plain = shot("no_culling.png");
    ASSERT_EQ(plain.width, 96);
    auto red = [&](const OrqTesting::Image& image, int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = x0; x < x1; ++x)
                n += image.at(x, y)[0] > 200 && image.at(x, y)[1] < 60;
        return n;
    };
    EXPECT_GT(red(plain, 0, 48), 20) << "the pin";
    EXPECT_GT(red(plain, 48, 96), 20) << "the flag";
    expectGolden("no_culling.png", "icons_facing.golden.png", 8, 6);
    for (const char* name : {"after_back_culling.png", "after_front_culling.png"}) {
        SCOPED_TRACE(name);
        const OrqTesting::Image image = shot(name);
        // Rows 0 to 39: all but the strip where the culled mesh itself lies.
        const OrqTesting::ImageDifference d = OrqTesting::compareImages(image, plain, 8, 0, 40);
        ASSERT_TRUE(d.sameShape);
        EXPECT_EQ(d.pixelsBeyond, 0);
    }
}

// "auto-highlight": a pointer move over a feature makes it the highlight set
// (drawn in the highlight colour), a move over empty ground empties the set.
// Asynchronous picks reach the host as "elementClicked" naming the feature,
// also the composite's picks of occluded elements.
TEST_F(SceneTest, PointerMovesHighlightAndAsynchronousPicksNameFeatures)
{
    RUN_FEATURE_SCENE("hover.json", "--size 128x96");
    const OrqTesting::Image shot = this->shot("hover_west.png");
    ASSERT_EQ(shot.width, 128);
    const auto west = at(shot, -30, 0), east = at(shot, 30, 0);
    EXPECT_GT(west[0], 200) << "highlighted yellow";
    EXPECT_GT(west[1], 200);
    EXPECT_LT(west[2], 60);
    EXPECT_LT(east[0], 90) << "the other lot keeps its blue";
    EXPECT_GT(east[2], 180);

    // Steps 6 and 9 read the highlight set after each move.
    std::map<int, std::string> sets;
    for (const Json::Value& line : replies())
        if (line.isMember("reply"))
            sets[line["step"].asInt()] = line["reply"].toStyledString();
    ASSERT_EQ(sets.count(6), 1u);
    ASSERT_EQ(sets.count(9), 1u);
    EXPECT_NE(sets[6].find("\"west\""), std::string::npos) << sets[6];
    EXPECT_EQ(sets[6].find("\"east\""), std::string::npos) << sets[6];
    EXPECT_EQ(sets[9].find("\"west\""), std::string::npos) << "a move over nothing empties the set: " << sets[9];

    const std::vector<Json::Value> clicks = events("elementClicked");
    ASSERT_EQ(clicks.size(), 6u);
    const Json::Value& hit = clicks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u) << hit.toStyledString();
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 2);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asString(), "east");
    EXPECT_EQ(clicks[1]["event"]["hit-records"].size(), 0u) << "nothing under the pointer";

    // Screen shapes: a triangle inside the west lot, a segment in the gap
    // between the lots, and a quad over both with a point in the gap.
    auto idsOf = [&](size_t i) {
        std::set<std::string> ids;
        for (const Json::Value& record : clicks[i]["event"]["hit-records"])
            for (const Json::Value& h : record["hits"])
                ids.insert(h["id"].asString());
        return ids;
    };
    EXPECT_EQ(idsOf(2), std::set<std::string>{"west"}) << clicks[2].toStyledString();
    EXPECT_TRUE(idsOf(3).empty()) << "the segment lies between the lots: " << clicks[3].toStyledString();
    EXPECT_EQ(idsOf(4), (std::set<std::string>{"west", "east"})) << clicks[4].toStyledString();
    // The composite's pick of occluded elements: of two lots in one place
    // only one is seen, yet the pick runs again without it and names both.
    EXPECT_EQ(idsOf(5), (std::set<std::string>{"west", "beneath"})) << clicks[5].toStyledString();
}

// Polygons seen at 45 degrees from the south: the west lot's south edge
// starts at a "no segment" node, so it has no outline and, with the default
// "flat-polygon-skirts", a skirt hangs 100 units below it; the east lot has
// its full outline and no skirt.
TEST_F(SceneTest, SkirtsHangBelowEdgesWithoutSegments)
{
    RUN_FEATURE_SCENE("skirts.json", "--size 128x96");
    expectGolden("skirts.png", "skirts.golden.png", 8, 6);
    const OrqTesting::Image shot = this->shot("skirts.png");
    ASSERT_EQ(shot.width, 128);
    auto isLot = [](const std::array<int, 3>& c) { return c[2] > 180 && c[0] < 90 && c[1] < 90; };
    auto isOutline = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
    // Screen rows: ground y maps to 0.707 y, so the south edges lie at -7.
    EXPECT_TRUE(isLot(at(shot, -30, 5))) << "west fill";
    EXPECT_TRUE(isLot(at(shot, 30, 5))) << "east fill";
    for (int y : {-15, -30, -45}) {
        EXPECT_TRUE(isLot(at(shot, -30, y))) << "west skirt at " << y;
        EXPECT_LT(brightness(at(shot, 30, y)), 3 * 40) << "no skirt under the east lot at " << y;
    }
    EXPECT_TRUE(isOutline(at(shot, 30, -7))) << "east south outline";
    EXPECT_FALSE(isOutline(at(shot, -30, -7))) << "no outline on the west lot's south edge";
    EXPECT_TRUE(isOutline(at(shot, -30, 14))) << "west north outline";
}

// A feature server on the loopback interface: at LOD 18 the four tiles that
// meet at the origin cover the view (1 unit per pixel, tiles 152.9 units
// wide). Each tile answers one lot in its quarter; the south-east tile is
// missing (404). The layer asks once for each tile of the composite's load
// set (with "patch-below-min-lod" the tiles of level 18 in view and their
// siblings), draws what arrived, and finishes loading although one tile failed.
TEST_F(SceneTest, ServerTilesAroundTheViewAreFetchedAndDrawn)
{
    const std::regex kTile("/tiles/18/(\\d+)/(\\d+)\\.geojson");
    NetTest::TestHttpServer server([&](const NetTest::HttpRequestSeen& request,
                                       const std::function<bool(const std::string&)>& send) {
        std::smatch m;
        if (!std::regex_match(request.path, m, kTile)) {
            send(NetTest::TestHttpServer::response(404, "none"));
            return;
        }
        const bool east = m[1] == "131072", north = m[2] == "131071";
        if (east && !north) {
            send(NetTest::TestHttpServer::response(404, "none"));
            return;
        }
        const int sx = east ? 1 : -1, sy = north ? 1 : -1;
        const std::string kind = east == north ? "a" : "b";
        auto corner = [&](int x, int y) {
            return "[" + std::to_string(sx * x) + ", " + std::to_string(sy * y) + "]";
        };
        const std::string ring = corner(6, 6) + ", " + corner(56, 6) + ", " + corner(56, 40) + ", " + corner(6, 40) +
                                 ", " + corner(6, 6);
        const std::string body = R"({"type": "FeatureCollection", "features": [{"type": "Feature", "id": "lot-)" +
                                 m[1].str() + "-" + m[2].str() + R"(", "properties": {"kind": ")" + kind +
                                 R"("}, "geometry": {"type": "Polygon", "coordinates": [[)" + ring + "]]}}]}";
        send(NetTest::TestHttpServer::response(200, body, {"Content-Type: application/geo+json"}));
    });
    const int code = runFilled("server.json", {{"@PORT@", std::to_string(server.port())}}, "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    std::map<std::string, int> asked;
    int wfs = 0;
    for (const NetTest::HttpRequestSeen& r : server.requests()) {
        if (r.path == "/wfs") {
            // The WFS layer posts its query as XML, with the tile's box.
            ++wfs;
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "", "text/xml");
            EXPECT_EQ(r.body.rfind("<GetFeature>", 0), 0u) << r.body;
            continue;
        }
        ++asked[r.path];
    }
    EXPECT_GT(wfs, 0);
    std::set<std::string> paths;
    for (const auto& entry : asked)
        paths.insert(entry.first);
    std::set<std::string> expected;
    for (int x = 131070; x <= 131073; ++x)
        for (int y = 131070; y <= 131073; ++y)
            expected.insert("/tiles/18/" + std::to_string(x) + "/" + std::to_string(y) + ".geojson");
    EXPECT_EQ(paths, expected) << "the load set: the children of the four level-17 tiles in view";
    for (const auto& entry : asked)
        EXPECT_EQ(entry.second, 1) << entry.first << ": a tile that arrived or failed is not asked again";

    const OrqTesting::Image shot = this->shot("server.png");
    ASSERT_EQ(shot.width, 128);
    auto isOrange = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 90 && c[1] < 170 && c[2] < 60; };
    auto isGreen = [](const std::array<int, 3>& c) { return c[0] < 60 && c[1] > 160 && c[2] < 60; };
    EXPECT_TRUE(isOrange(at(shot, 30, 20))) << "north-east tile";
    EXPECT_TRUE(isGreen(at(shot, -30, 20))) << "north-west tile";
    EXPECT_TRUE(isOrange(at(shot, -30, -20))) << "south-west tile";
    EXPECT_LT(brightness(at(shot, 30, -20)), 3 * 40) << "the missing south-east tile draws nothing";
    EXPECT_LT(brightness(at(shot, 0, 0)), 3 * 40) << "between the lots";

    const std::string ids = replies().back()["reply"].toStyledString();
    EXPECT_NE(ids.find("lot-131072-131071"), std::string::npos) << ids;
    EXPECT_NE(ids.find("lot-131071-131072"), std::string::npos) << ids;
    int complete = 0;
    for (const Json::Value& e : events("loadingInformation"))
        complete += e["event"].isMember("loadingComplete") ? 1 : 0;
    EXPECT_GE(complete, 1) << "a failed tile does not keep the layer loading";
    // "subdivide" without a terrain to follow: said in the log, the lot is
    // drawn uncut (green above).
    const std::string log = this->log();
    EXPECT_NE(log.find("Could not decide subdivide factors since there is no geometry service in the FeatureLayer."),
              std::string::npos);
    EXPECT_NE(log.find("Trying to load without a valid URL and post data"), std::string::npos)
        << "a WFS layer without an address says so";
}

// Lines with and without a dash pattern in one layer: the dashed line
// breaks into dashes and gaps along its length, the plain line and the
// lot's outline are whole (they draw without the dash test).
TEST_F(SceneTest, DashedAndSolidLines)
{
    RUN_FEATURE_SCENE("dashes.json", "--size 128x96");
    expectGolden("dashes.png", "dashes.golden.png", 8, 12);
    const OrqTesting::Image shot = this->shot("dashes.png");
    ASSERT_EQ(shot.width, 128);
    auto isGreen = [](const std::array<int, 3>& c) { return c[0] < 60 && c[1] > 200 && c[2] < 60; };
    auto isRed = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; };
    auto isWhite = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
    int green = 0, changes = 0;
    for (int x = -48; x < 48; ++x) {
        green += isGreen(at(shot, x, 24)) ? 1 : 0;
        changes += isGreen(at(shot, x, 24)) != isGreen(at(shot, x + 1, 24)) ? 1 : 0;
        EXPECT_TRUE(isRed(at(shot, x, 4))) << "plain line at " << x;
    }
    EXPECT_NEAR(green, 48, 10) << "half of the dashed line is drawn";
    EXPECT_GE(changes, 10) << "dashes and gaps";
    for (int x = -36; x <= 36; x += 8)
        EXPECT_TRUE(isWhite(at(shot, x, -40)) && isWhite(at(shot, x, -16))) << "outline at " << x;
}

// Fill patterns repeat over the lots in "poly-texture-size" units (1 unit
// per pixel here): the chess board in 4-pixel squares, horizontal lines
// 2 pixels thick 4 apart, where the pattern is clear the background shows.
TEST_F(SceneTest, PolygonFillPatterns)
{
    RUN_FEATURE_SCENE("patterns.json", "--size 128x96");
    expectGolden("patterns.png", "patterns.golden.png", 8, 12);
    const OrqTesting::Image shot = this->shot("patterns.png");
    ASSERT_EQ(shot.width, 128);
    const std::array<int, 3> clear = at(shot, -63, 0);
    auto isOrange = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 90 && c[1] < 170 && c[2] < 60; };
    auto isGreen = [](const std::array<int, 3>& c) { return c[0] < 60 && c[1] > 160 && c[2] < 60; };
    // Chess: every pixel is orange or background; 4 pixels on (right or up)
    // the other one, 8 on the same.
    int orange = 0, checked = 0, alternating = 0, repeating = 0;
    for (int y = 12; y < 32; ++y)
        for (int x = -56; x < -16; ++x) {
            const auto c = at(shot, x, y);
            EXPECT_TRUE(isOrange(c) || c == clear) << x << ", " << y;
            orange += isOrange(c) ? 1 : 0;
            ++checked;
            alternating += (isOrange(c) != isOrange(at(shot, x + 4, y))) + (isOrange(c) != isOrange(at(shot, x, y + 4)));
            repeating += (isOrange(c) == isOrange(at(shot, x + 8, y))) + (isOrange(c) == isOrange(at(shot, x, y + 8)));
        }
    EXPECT_NEAR(orange, checked / 2, checked / 10);
    EXPECT_GT(alternating, 2 * checked * 9 / 10);
    EXPECT_GT(repeating, 2 * checked * 9 / 10);
    // Lines: whole rows green or background, 2 of each.
    int greenRows = 0, rows = 0;
    for (int y = 12; y < 40; ++y) {
        const bool green = isGreen(at(shot, 8, y));
        for (int x = 8; x < 56; x += 3)
            EXPECT_EQ(isGreen(at(shot, x, y)), green) << x << ", " << y;
        greenRows += green ? 1 : 0;
        ++rows;
        EXPECT_EQ(isGreen(at(shot, 8, y + 4)), green) << y;
    }
    EXPECT_EQ(greenRows, rows / 2);
    // The lot without a pattern is filled whole.
    for (int y = -3; y <= 3; ++y)
        EXPECT_EQ(at(shot, 0, y), (std::array<int, 3>{255, 0, 255})) << y;
}

// A fill whose style names an image ("poly-texture" or "poly-texture-url")
// draws the image times the inner colour, repeated every "poly-texture-size"
// units: the 8x8 image's left half red, right half blue. West: white inner
// colour, 16 units a repeat; east: yellow, 32 units (red and black).
TEST_F(SceneTest, PolygonFillImages)
{
    RUN_FEATURE_SCENE("fill_image.json", "--size 128x96");
    expectGolden("fill_image.png", "fill_image.golden.png", 8, 12);
    const OrqTesting::Image shot = this->shot("fill_image.png");
    ASSERT_EQ(shot.width, 128);
    auto isRed = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; };
    auto isBlue = [](const std::array<int, 3>& c) { return c[0] < 60 && c[1] < 60 && c[2] > 200; };
    auto isBlack = [](const std::array<int, 3>& c) { return c[0] < 40 && c[1] < 40 && c[2] < 40; };
    struct Lot {
        int x0, x1, period;
        bool (*second)(const std::array<int, 3>&);
    };
    for (const Lot& lot : {Lot{-58, -6, 16, +isBlue}, Lot{6, 58, 32, +isBlack}}) {
        SCOPED_TRACE(lot.x0);
        int red = 0, second = 0, repeating = 0, checked = 0;
        for (int y = -16; y <= 16; y += 8)
            for (int x = lot.x0; x < lot.x1; ++x) {
                const auto c = at(shot, x, y);
                red += isRed(c) ? 1 : 0;
                second += lot.second(c) ? 1 : 0;
                if (x + lot.period < lot.x1) {
                    ++checked;
                    repeating += isRed(c) == isRed(at(shot, x + lot.period, y)) ? 1 : 0;
                }
                // Stripes run north-south: a column is the same all along.
                EXPECT_EQ(isRed(c), isRed(at(shot, x, y + 3))) << x << ", " << y;
            }
        // Half each, less the blended texels at the stripes' edges.
        const int all = 5 * (lot.x1 - lot.x0);
        EXPECT_GT(red, all * 25 / 100);
        EXPECT_GT(second, all * 25 / 100);
        EXPECT_GT(red + second, all * 60 / 100);
        EXPECT_GT(repeating, checked * 9 / 10);
    }
}

// With bitmap and curve text both on, each font request is answered once per
// method: the bitmap font's metrics at the point size, the curve font's
// (converted with the request's "slug-conversion-settings") in its own units.
TEST_F(SceneTest, FontMetricsArriveOncePerTextMethod)
{
    RUN_FEATURE_SCENE("font_metrics.json",
                      "--size 64x48 --initialize '{\"textRenderingMethod\": [\"legacy\", \"sluggpu\"]}'");
    std::vector<double> ascenders;
    int refused = 0;
    for (const Json::Value& m : events("fontMetric")) {
        const Json::Value& e = m["event"];
        EXPECT_EQ(e["layer-id"].asInt(), 2);
        if (e.isMember("error")) {
            ++refused;
            EXPECT_EQ(e["font"].asString(), "missing-font.ttf");
            continue;
        }
        EXPECT_GT(e["ascender"].asDouble(), 0) << e.toStyledString();
        EXPECT_GT(e["capHeight"].asDouble(), 0) << e.toStyledString();
        ascenders.push_back(e["ascender"].asDouble());
    }
    EXPECT_EQ(refused, 2) << "one per method";
    ASSERT_EQ(ascenders.size(), 2u) << "one per method";
    EXPECT_NE(ascenders[0], ascenders[1]) << "the bitmap font at 20 points, the curve font in its own units";
}

// A WFS server in Web Mercator under a composite in degrees: the layer asks
// for each tile's box in the server's metres and draws the answer, a lot of
// 10 degrees around the origin written in metres, where it lies in degrees.
TEST_F(SceneTest, WfsBoxesAndAnswersAreInTheServersProjection)
{
    const double kDegree = 20037508.342789244 / 180;  // Web Mercator metres per degree of longitude
    const double kLat10 = 1118889.9748579594;          // latitude 10 in Web Mercator metres
    Tarv::FeatureBlobWriter w;
    w.beginCollection();
    w.setStringId("lot");
    w.addMetadata("style", "lot", 2);
    w.beginCollection();
    w.beginRing();
    for (auto p : {std::array<double, 2>{-10 * kDegree, -kLat10}, {10 * kDegree, -kLat10}, {10 * kDegree, kLat10},
                   {-10 * kDegree, kLat10}, {-10 * kDegree, -kLat10}})
        w.addNode(p[0], p[1], 0, 0);
    w.endFeature();
    w.endFeature();
    w.endFeature();
    std::string blob;
    w.serialize(blob);
    NetTest::TestHttpServer server([&](const NetTest::HttpRequestSeen&,
                                       const std::function<bool(const std::string&)>& send) {
        send(NetTest::TestHttpServer::response(200, blob, {"Content-Type: application/octet-stream"}));
    });
    const int code = runFilled("wfs_projected.json", {{"@PORT@", std::to_string(server.port())}}, "--size 80x60");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // The level-3 tiles in view are 45 degrees wide: their corners in metres
    // are multiples of 5,009,377.09 in x, and the box of the tile north-east
    // of the origin is asked for.
    const double kTileWidth = 2 * 20037508.342789244 / 8;
    const std::regex kBox(R"(<GetFeature srsName="EPSG:3857">(\S+) (\S+) (\S+) (\S+)</GetFeature>)");
    int asked = 0;
    bool northEast = false;
    for (const NetTest::HttpRequestSeen& r : server.requests()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.body, m, kBox)) << r.body;
        ++asked;
        const double box[4] = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
        for (int k : {0, 2})
            EXPECT_NEAR(box[k] / kTileWidth, std::round(box[k] / kTileWidth), 1e-6) << r.body;
        EXPECT_NEAR(box[2] - box[0], kTileWidth, 1e-3) << r.body;
        northEast |= std::abs(box[0]) < 1e-3 && std::abs(box[1]) < 1e-3 && std::abs(box[2] - kTileWidth) < 1e-3;
    }
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(northEast) << "the tile from the origin north-east, in metres";

    // 2 pixels per degree, the origin in the middle of the 80 x 60 window.
    const OrqTesting::Image shot = this->shot("wfs_projected.png");
    ASSERT_EQ(shot.width, 80);
    auto isGreen = [](const std::array<int, 3>& c) { return c[0] < 60 && c[1] > 160 && c[2] < 60; };
    for (auto p : {std::array<int, 2>{40 + 16, 30 + 16}, {40 - 16, 30 - 16}, {40, 30}})
        EXPECT_TRUE(isGreen(pixelAt(shot, p[0], p[1]))) << p[0] << ", " << p[1] << ": inside the lot";
    for (auto p : {std::array<int, 2>{40 + 24, 30}, {40, 30 + 24}, {40 - 24, 30 - 24}})
        EXPECT_FALSE(isGreen(pixelAt(shot, p[0], p[1]))) << p[0] << ", " << p[1] << ": outside the lot";
}

namespace {

// Pixels of a window box (scene coordinates, both ends included) that pass a test.
template <class Test>
int countIn(const OrqTesting::Image& shot, int x0, int y0, int x1, int y1, Test test)
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            n += test(at(shot, x, y)) ? 1 : 0;
    return n;
}

// The labels scene in one text engine: named towns (one selected), a text
// feature, a river labelled at its middle on a background box, a point
// without a name and a name the font cannot show completely.
class FeatureLabels : public SceneTest {
protected:
    void checkLabels(const char* method, const char* golden);
};

void FeatureLabels::checkLabels(const char* method, const char* golden)
{
    SCOPED_TRACE(method);
    const std::string extra = std::string("--size 128x96 --initialize '{\"textRenderingMethod\": \"") + method + "\"}'";
    const int code = run("labels.json", extra);
    if (skipped)
        return;
    ASSERT_EQ(code, 0) << errors();
    expectGolden("labels.png", golden, 8, 24);
    const OrqTesting::Image shot = this->shot("labels.png");
    ASSERT_EQ(shot.width, 128);
    auto white = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
    auto red = [](const std::array<int, 3>& c) { return c[0] > 150 && c[1] < 80 && c[2] < 80; };
    auto green = [](const std::array<int, 3>& c) { return c[1] > 150 && c[0] < 140 && c[2] < 140; };
    auto navy = [](const std::array<int, 3>& c) { return c[2] > 100 && c[0] < 40 && c[1] < 40; };
    auto yellow = [](const std::array<int, 3>& c) { return c[0] > 180 && c[1] > 180 && c[2] < 160; };
    auto lit = [](const std::array<int, 3>& c) { return brightness(c) > 3 * 60; };
    // Names stand on their points, centred.
    EXPECT_GT(countIn(shot, -52, 25, -12, 42, white), 20) << "PORT above its point";
    EXPECT_EQ(countIn(shot, -52, 4, -12, 18, lit), 0) << "nothing below PORT's point";
    // The selected KEEP takes the selection tint (red, blend factor 1).
    EXPECT_GT(countIn(shot, 12, 25, 52, 42, red), 20) << "KEEP in the selection colour";
    EXPECT_EQ(countIn(shot, 12, 25, 52, 42, white), 0) << "KEEP is not drawn in its own colour";
    // A text feature is labelled with its own text.
    EXPECT_GT(countIn(shot, -52, -23, -12, -8, green), 20) << "MILL";
    // The river's label at the middle of the line, on its background box.
    EXPECT_GT(countIn(shot, 12, -24, 48, -10, navy), 30) << "background box of RIVER";
    EXPECT_GT(countIn(shot, 12, -24, 48, -10, yellow), 10) << "RIVER";
    // No name, no label: only the point itself.
    EXPECT_EQ(countIn(shot, -20, 3, 20, 20, lit), 0) << "the unnamed point has no label";

    const std::vector<Json::Value> missing = events("unsupportedUnicodeCodepoint");
    ASSERT_EQ(missing.size(), 1u) << "reported once for the one label";
    const Json::Value& m = missing[0]["event"].isObject() ? missing[0]["event"] : missing[0];
    EXPECT_EQ(m["text"].asString(), "T\xe4\xb8\xad") << m.toStyledString();
    EXPECT_EQ(m["font"].asString(), "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    EXPECT_EQ(m["layerid"].asInt(), 2);

    // A label is picked as its feature.
    const Json::Value picks = replies().back()["reply"];
    ASSERT_EQ(picks.size(), 2u) << picks.toStyledString();
    EXPECT_EQ(picks[0][0]["hit-records"][0]["hits"][0]["id"].asString(), "port") << picks.toStyledString();
    EXPECT_EQ(picks[1][0]["hit-records"].size(), 0u) << "above the labels";
}

} // namespace

TEST_F(FeatureLabels, LabelsInBitmapText)
{
    checkLabels("legacy", "labels_bitmap.golden.png");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
}

TEST_F(FeatureLabels, LabelsInCurveText)
{
    checkLabels("sluggpu", "labels_curve.golden.png");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
}

TEST_F(FeatureLabels, LabelsInAtlasText)
{
    checkLabels("slugcpu", "labels_atlas.golden.png");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
}

// "Virtual" server tiles are asked of the host through its data requests:
// one per tile in view, named by the layer, with the tile's box and level;
// the host's bytes are the tile's feature blob. A layer whose source id no
// virtual source has gets nothing and still finishes loading.
TEST_F(SceneTest, VirtualServerTilesAreAnsweredByTheHost)
{
    Tarv::FeatureBlobWriter w;
    w.beginCollection();
    w.setStringId("host-lot");
    w.addMetadata("style", "a", 2);
    w.beginCollection();
    w.beginRing();
    for (auto p : {std::array<double, 2>{6, 6}, {56, 6}, {56, 40}, {6, 40}, {6, 6}})
        w.addNode(p[0], p[1], 0, 0);
    w.endFeature();
    w.endFeature();
    w.endFeature();
    std::string blob;
    w.serialize(blob);
    const std::filesystem::path folder = scriptFolder() / "host-data";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "virtual-lots", std::ios::binary) << blob;
    // Beside the filled script, where the run looks for host-data.
    const int code = runFilled("virtual.json", {}, "--size 128x96 --initialize '{\"virtualSources\": [\"host\"]}'");
    std::filesystem::remove(folder / "virtual-lots");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // One request per tile of the load set around the origin at level 18
    // (152.87 units wide): the four in view and their siblings.
    const double size = 40075016.68557849 / (1 << 18);
    std::set<std::pair<long, long>> corners;
    for (const Json::Value& e : events("hostDataRequest")) {
        const Json::Value& r = e["event"];
        EXPECT_EQ(r["name"].asString(), "virtual-lots") << r.toStyledString();
        EXPECT_EQ(r["type"].asInt(), 2);
        EXPECT_EQ(r["layer-id"].asInt(), 2);
        EXPECT_EQ(r["source-id"].asInt(), -1);
        EXPECT_EQ(r["lod"].asInt(), 18);
        ASSERT_EQ(r["box"].size(), 4u);
        EXPECT_NEAR(r["box"][2].asDouble() - r["box"][0].asDouble(), size, 1e-6);
        EXPECT_NEAR(r["box"][3].asDouble() - r["box"][1].asDouble(), size, 1e-6);
        corners.insert({std::lround(r["box"][0].asDouble() / size), std::lround(r["box"][1].asDouble() / size)});
    }
    std::set<std::pair<long, long>> expected;
    for (long x = -2; x <= 1; ++x)
        for (long y = -2; y <= 1; ++y)
            expected.insert({x, y});
    EXPECT_EQ(corners, expected) << "the tiles of the load set";
    EXPECT_EQ(events("hostDataRequest").size(), expected.size()) << "each asked once";

    const OrqTesting::Image shot = this->shot("virtual.png");
    ASSERT_EQ(shot.width, 128);
    const auto lot = at(shot, 30, 20);
    EXPECT_GT(lot[0], 200) << "the host's lot, drawn in its style";
    EXPECT_NEAR(lot[1], 128, 30);
    EXPECT_LT(brightness(at(shot, -30, -20)), 3 * 40);

    const std::vector<Json::Value> r = replies();
    ASSERT_FALSE(r.empty());
    const std::string ids = r.back()["reply"].toStyledString();
    EXPECT_NE(ids.find("host-lot"), std::string::npos) << ids;
    int complete = 0;
    for (const Json::Value& e : events("loadingInformation"))
        complete += e["event"]["loadingComplete"]["id"].asInt() == 3 ? 1 : 0;
    EXPECT_GE(complete, 1) << "unanswered tiles do not keep the layer loading";
}

namespace {

// A small world in longitude and latitude: a country with a hole and the
// enclave that fills it, a group of islands across the antimeridian written
// with the jump from +180 to -180, a country in the north, a polar ring that
// runs along the map's edge, and a route across the antimeridian.
std::string worldGeoJson()
{
    return R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "id": "south", "properties": {"kind": "land"}, "geometry": {"type": "Polygon", "coordinates": [
    [[10, -40], [40, -40], [40, -10], [10, -10], [10, -40]],
    [[20, -30], [20, -20], [30, -20], [30, -30], [20, -30]]]}},
  {"type": "Feature", "id": "inner", "properties": {"kind": "enclave"}, "geometry": {"type": "Polygon", "coordinates": [
    [[20, -30], [30, -30], [30, -20], [20, -20], [20, -30]]]}},
  {"type": "Feature", "id": "islands", "properties": {"kind": "land"}, "geometry": {"type": "MultiPolygon",
    "coordinates": [[[[170, -10], [-170, -10], [-170, -30], [170, -30], [170, -10]]]]}},
  {"type": "Feature", "id": "north", "properties": {"kind": "land", "info": {"capital": "x"}},
   "geometry": {"type": "Polygon", "coordinates": [[[-100, 30], [-60, 30], [-60, 60], [-100, 60], [-100, 30]]]}},
  {"type": "Feature", "id": "polar", "properties": {"kind": "land"}, "geometry": {"type": "Polygon", "coordinates": [
    [[-180, -80], [-90, -75], [0, -80], [90, -75], [180, -80], [180, -90], [-180, -90], [-180, -80]]]}},
  {"type": "Feature", "id": "route", "properties": {"kind": "route"},
   "geometry": {"type": "LineString", "coordinates": [[160, 40], [-160, 40]]}},
  {"type": "Feature", "id": "unlocated", "properties": {"kind": "land"}, "geometry": null}
]})";
}

// The first hit's id of each pick, in the order of the script ("" for none).
std::vector<std::string> pickedIds(const std::vector<Json::Value>& replies)
{
    std::vector<std::string> ids;
    for (const Json::Value& r : replies) {
        const Json::Value& reply = r["reply"];
        auto take = [&ids](const Json::Value& one) {
            const Json::Value& records = one["hit-records"];
            ids.push_back(records.empty() ? std::string() : records[0]["hits"][0]["id"].asString());
        };
        // A step of one command answers its reply; a step of several, one array each.
        if (reply.isObject() && reply.isMember("hit-records")) {
            take(reply);
            continue;
        }
        if (!reply.isArray())
            continue;
        for (const Json::Value& one : reply)
            if (one.isArray() && !one.empty() && one[0].isObject() && one[0].isMember("hit-records"))
                take(one[0]);
    }
    return ids;
}

} // namespace

// The same GeoJSON world drawn in longitude and latitude, in Web Mercator
// (after the composite's projection changes, and in a composite that starts
// in it, with a max extent in degrees) and on the globe: picks at known
// places answer the countries there, the hole shows the enclave, the islands
// across the antimeridian lie at both edges of a flat map and nowhere
// between, and data the host answers for requestDataLoad arrive.
TEST_F(SceneTest, AWorldOfCountriesInEveryProjection)
{
    // Beside the filled script, in the folder the fixture removes: not loose
    // in the temporary folder.
    std::filesystem::create_directories(scriptFolder());
    const std::string worldPath = (scriptFolder() / "world.geojson").string();
    std::ofstream(worldPath) << worldGeoJson();
    Tarv::FeatureBlobWriter w;
    w.beginCollection();
    w.setStringId("host-lot");
    w.addMetadata("style", "a", 2);
    w.beginCollection();
    w.beginRing();
    for (auto p : {std::array<double, 2>{100, 0}, {120, 0}, {120, 20}, {100, 20}, {100, 0}})
        w.addNode(p[0], p[1], 0, 0);
    w.endFeature();
    w.endFeature();
    w.endFeature();
    std::string blob;
    w.serialize(blob);
    const std::filesystem::path folder = scriptFolder() / "host-data";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "world-host-lot", std::ios::binary) << blob;
    const int code = runFilled("world.json", {{"@WORLD@", worldPath}},
                               "--size 256x128 --initialize '{\"virtualSources\": [\"host\"]}'");
    std::filesystem::remove(folder / "world-host-lot");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const std::vector<std::string> expected = {
        // EPSG:4326
        "north", "south", "inner", "islands", "islands", "", "", "polar", "route", "", "host-lot",
        // EPSG:3857 after the change of projection
        "north", "south", "inner", "islands", "islands", "", "",
        // EPSG:3857 from the start, east of the origin, with a max extent
        "inner", "islands",
        // the globe
        "islands", "inner", "south"};
    const std::vector<std::string> ids = pickedIds(replies());
    ASSERT_EQ(ids.size(), expected.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], expected[i]) << "pick " << i;

    // The host was asked for the data of requestDataLoad.
    bool asked = false;
    for (const Json::Value& e : events("hostDataRequest"))
        if (e["event"]["name"].asString() == "world-host-lot") {
            asked = true;
            EXPECT_EQ(e["event"]["type"].asInt(), 3);
            EXPECT_EQ(e["event"]["layer-id"].asInt(), 3);
            EXPECT_EQ(e["event"]["id"].asInt(), 7);
            EXPECT_EQ(e["event"]["source-id"].asInt(), -1);
        }
    EXPECT_TRUE(asked);

    // The islands fill both edges of the flat maps, and no sliver runs between.
    for (const char* name : {"world_4326.png", "world_3857.png"}) {
        const OrqTesting::Image shot = this->shot(name);
        ASSERT_EQ(shot.width, 256);
        const int row = std::string(name) == "world_4326.png" ? 50 : 49;
        EXPECT_GT(pixelAt(shot, 252, row)[1], 120) << name;
        EXPECT_GT(pixelAt(shot, 3, row)[1], 120) << name;
        for (int x = 20; x < 236; x += 8)
            if (x < 125 || x > 170)  // the south country lies between
                EXPECT_LT(pixelAt(shot, x, row)[1], 60) << name << " at " << x;
    }
}

// On the globe the earth hides what lies behind it: seen from above Vienna, a
// polygon, a line, a point and an icon with its label on the far side (one of
// them, New Zealand's South Island, right behind the near polygon, both
// drawn without depth test) are neither drawn nor picked, in every text
// engine. The picture equals its control, the near features alone (an icon
// and label among them); picks on the near features answer them, picks where
// the far ones lie behind the earth answer nothing. getFeatureData answers
// the numbers as the file wrote them.
TEST_F(SceneTest, TheGlobeHidesFeaturesOnItsFarSide)
{
    for (const char* method : {"legacy", "sluggpu", "slugcpu"}) {
        SCOPED_TRACE(method);
        RUN_FEATURE_SCENE("globe_far_side.json",
                          std::string("--size 96x96 --initialize '{\"textRenderingMethod\": \"") + method + "\"}'");
        const OrqTesting::Image both = shot("globe_both_sides.png"), control = shot("globe_near.png");
        ASSERT_EQ(both.width, 96);
        // The control shows the near features: the polygon, line, point,
        // icon (red over yellow) and its white label above it.
        auto near = [&](int x0, int y0, int x1, int y1, bool (*test)(const std::array<int, 3>&)) {
            int n = 0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    n += test(pixelAt(control, x, y)) ? 1 : 0;
            return n;
        };
        auto redChannel = [](const std::array<int, 3>& c) { return c[0] > 200; };
        auto red = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 80; };
        auto white = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
        EXPECT_GT(pixelAt(control, 48, 48)[1], 120) << "vienna";
        EXPECT_GT(near(24, 29, 30, 35, redChannel), 3) << "danube";
        EXPECT_GT(near(62, 45, 68, 51, redChannel), 3) << "odessa";
        EXPECT_GT(near(41, 58, 57, 67, red), 10) << "the near icon";
        EXPECT_GT(near(44, 68, 62, 78, white), 5) << "the near label";
        const OrqTesting::ImageDifference d = OrqTesting::compareImages(both, control, 8);
        ASSERT_TRUE(d.sameShape);
        EXPECT_EQ(d.pixelsBeyond, 0) << "largest difference " << d.largest;
        // Vienna, South Island behind it, the Pacific polygon, the Andes
        // line and the point in Australia behind the earth, the near point,
        // the near icon and its label, and the far icon and its label
        // behind the earth.
        const std::vector<std::string> expected = {"vienna",    "vienna",    "", "", "", "odessa",
                                                   "near-site", "near-site", "", ""};
        EXPECT_EQ(pickedIds(replies()), expected);
        // The properties answer the file's own number texts.
        const std::string data = replies().back()["reply"].toStyledString();
        EXPECT_NE(data.find(R"("mag" : "6.4")"), std::string::npos) << data;
        EXPECT_NE(data.find(R"("depth" : "0.053")"), std::string::npos) << data;
    }
}

namespace {

// Ten thousand small squares in a GeoJSON collection, as a host would add.
std::string manySquaresGeoJson()
{
    std::ostringstream out;
    out << R"({"type": "FeatureCollection", "features": [)";
    for (int i = 0; i < 10000; ++i) {
        const double x = -170 + (i % 100) * 3.4, y = -80 + (i / 100) * 1.6;
        out << (i ? "," : "") << R"({"type": "Feature", "id": "s)" << i
            << R"(", "properties": {"kind": "land"}, "geometry": {"type": "Polygon", "coordinates": [[[)" << x << ","
            << y << "],[" << x + 1 << "," << y << "],[" << x + 1 << "," << y + 1 << "],[" << x << "," << y + 1
            << "],[" << x << "," << y << "]]]}}";
    }
    out << "]}";
    return out.str();
}

} // namespace

// Files as other programs write them: the outline of a ring across the
// antimeridian is cut there like its fill (pieces at both edges, no line
// across the map), also for a ring around a pole; a Feature whose geometry is itself a Feature is refused
// with a message and draws nothing, while its control (the same polygon in a
// valid Feature) draws. While a 10,000-feature layer loads, the engine asks
// the host for a frame when loaded data arrive, not after every frame.
TEST_F(SceneTest, AntimeridianOutlinesNestedFeaturesAndFramesWhileLoading)
{
    const std::string many = (scriptFolder() / "many.geojson").string();
    std::filesystem::create_directories(scriptFolder());
    std::ofstream(many) << manySquaresGeoJson();
    for (const char* name : {"antimeridian.geojson", "nested_feature.geojson", "plain_feature.geojson"})
        std::filesystem::copy_file(scenes / name, scriptFolder() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    const int code = runFilled("files.json", {{"@MANY@", many}}, "--size 256x128");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image shot = this->shot("files.png");
    ASSERT_EQ(shot.width, 256);
    // Longitude and latitude to a window pixel (bottom-left origin).
    auto px = [&](double lon, double lat) {
        return pixelAt(shot, int((lon + 180) / 360 * 256), int((lat + 90) / 180 * 128));
    };
    // The ring's fill at both edges, its outline (white) along its edges there.
    EXPECT_GT(px(170, 25)[1], 120);
    EXPECT_GT(px(-170, 25)[1], 120);
    EXPECT_GT(px(170, 10)[0], 200) << "the outline beside the antimeridian";
    // Between the pieces neither fill nor outline: the map's background.
    for (double lon = -140; lon <= 140; lon += 10)
        for (double lat : {10.0, 25.0, 40.0}) {
            const auto c = px(lon, lat);
            EXPECT_LT(c[0], 40) << lon << ", " << lat;
            EXPECT_LT(c[1], 40) << lon << ", " << lat;
        }
    // The ring around the south pole (its edge along the bottom crosses the
    // antimeridian): its outline follows its northern edge, which runs from
    // -80 at the map's edges up to -70 at 90 degrees east and west, and no
    // closing line runs back across the map at -80: fill there.
    for (double lon : {-90.0, 90.0}) {
        const auto fill = px(lon, -80), edge = px(lon, -70);
        EXPECT_GT(fill[1], 120) << lon;
        EXPECT_LT(fill[0], 100) << lon << ": " << fill[0] << "," << fill[1] << "," << fill[2];
        EXPECT_GT(edge[0], 200) << lon << ": the outline";
    }
    // The nested Feature is refused and draws nothing; its control draws.
    EXPECT_NE(log().find("Invalid GeoJSON: the geometry of a Feature is a Feature"), std::string::npos) << log();
    EXPECT_GT(px(40, -40)[1], 120);
    EXPECT_LT(px(-40, -40)[1], 40);

    // The many squares loaded (the layer settled; the script waits for them
    // as long as a busy machine needs) and the engine asked for a handful of
    // frames while they did, not one per frame, however long that took.
    const std::vector<Json::Value> idles = this->idles();
    ASSERT_EQ(idles.size(), 2u);
    EXPECT_TRUE(idles[1]["settled"].asBool()) << idles[1].toStyledString();
    EXPECT_LE(idles[1]["requested"].asInt(), 8) << idles[1].toStyledString();
}

// Polygon outlines on world-scale flat maps: in Web Mercator (a pixel is
// 150 km) the outline of a style without zoom scaling (2 m) is drawn a pixel
// wide on all four sides, and a zoom-scaled one whole; a ring written in
// longitudes beyond 180 (160 to 200, as some exporters write a ring across
// the antimeridian) is cut there like one written with the jump: pieces at
// both edges, in both projections, with no outline along the cut and nothing
// between.
TEST_F(SceneTest, OutlinesInWebMercatorAndRingsBeyond180)
{
    std::filesystem::create_directories(scriptFolder());
    for (const char* name : {"square.geojson", "beyond_180.geojson"})
        std::filesystem::copy_file(scenes / name, scriptFolder() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    const int code = runFilled("outlines.json", {}, "--size 256x128");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image mercator = this->shot("outlines_3857.png"), plate = this->shot("outlines_4326.png");
    ASSERT_EQ(mercator.width, 256);
    ASSERT_EQ(plate.width, 256);
    auto white = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
    auto fill = [](const std::array<int, 3>& c) { return c[1] > 150 && c[0] < 100; };
    auto background = [](const std::array<int, 3>& c) { return c[0] < 30 && c[1] < 30; };
    // The square (60 W to 60 E, 30 S to 30 N): outline on every side, fill within.
    for (auto p : {std::array<int, 2>{85, 64}, {170, 64}, {128, 86}, {128, 41}, {100, 86}, {150, 41}})
        EXPECT_TRUE(white(pixelAt(mercator, p[0], p[1]))) << "outline at " << p[0] << ", " << p[1];
    EXPECT_TRUE(fill(pixelAt(mercator, 128, 64)));
    // The zoom-scaled outline of the ring beyond 180 (yellow): its inner
    // sides at 160 E and 160 W, nothing along the map's edges.
    for (int x : {14, 241}) {
        const auto c = pixelAt(mercator, x, 84);
        EXPECT_TRUE(c[0] > 200 && c[1] > 200 && c[2] < 60) << x;
    }
    for (int x : {0, 255, 7, 248})
        EXPECT_TRUE(background(pixelAt(mercator, x, 84))) << x;
    // Longitude and latitude: the ring's fill at both edges, outlined on its
    // inner sides and not along the cut, and the map empty between.
    for (int x : {0, 7, 248, 255})
        EXPECT_TRUE(fill(pixelAt(plate, x, 84))) << x;
    for (int x : {14, 241})
        EXPECT_TRUE(white(pixelAt(plate, x, 84))) << x;
    for (int x = 24; x < 232; x += 8)
        EXPECT_TRUE(background(pixelAt(plate, x, 84))) << x;
}

namespace {

const char* const kAssignedIdText = "geojson-unassigned-id-125810sgnak1158";

// Three countries as tools write them: vertical strips (60 W to 170 W, 50 W
// to 50 E, 60 E to 170 E, 60 S to 60 N), only the middle one with an id of
// its own; in degrees, or in Web Mercator metres; a "crs" member when given.
std::string countriesGeoJson(bool metres, const std::string& crs = "")
{
    const double xScale = metres ? 20037508.342789244 / 180 : 1, north = metres ? 8399737.889818357 : 60;
    const struct {
        const char* name;
        const char* id;
        double west, east;
    } countries[] = {{"Paris", nullptr, -170, -60}, {"Madrid", "madrid", -50, 50}, {"Moscow", nullptr, 60, 170}};
    std::ostringstream out;
    out.precision(17);
    out << R"({"type": "FeatureCollection", "name": "countries", )";
    if (!crs.empty())
        out << R"("crs": {"type": "name", "properties": {"name": ")" << crs << R"("}}, )";
    out << R"("features": [)";
    for (const auto& c : countries) {
        const double w = c.west * xScale, e = c.east * xScale;
        out << (&c == countries ? "" : ", ") << R"({"type": "Feature", )";
        if (c.id)
            out << R"("id": ")" << c.id << R"(", )";
        out << R"("properties": {"name": ")" << c.name << R"("}, "geometry": {"type": "Polygon", "coordinates": [[[)"
            << w << "," << -north << "],[" << e << "," << -north << "],[" << e << "," << north << "],[" << w << ","
            << north << "],[" << w << "," << -north << "]]]}}";
    }
    out << "]}";
    return out.str();
}

// The countries file through tool_files.json: the file (layer 2, picked west
// and east), two more files (layers 3 and 4) and the view in longitude and
// latitude or in Web Mercator.
class ToolFileScene : public SceneTest {
protected:
    int runCountries(const std::map<std::string, std::string>& files, const std::string& file,
                     const std::string& second, const std::string& third, bool mercator)
    {
        std::filesystem::create_directories(scriptFolder());
        for (const auto& f : files)
            std::ofstream(scriptFolder() / f.first, std::ios::binary) << f.second;
        const double x = mercator ? 20037508.342789244 : 180, y = mercator ? 10018754.171394622 : 90;
        std::ostringstream left, right, bottom, top;
        left.precision(17);
        right.precision(17);
        bottom.precision(17);
        top.precision(17);
        left << -x;
        right << x;
        bottom << -y;
        top << y;
        return runFilled("tool_files.json",
                         {{"@VIEW@", mercator ? "EPSG:3857" : "EPSG:4326"}, {"@LEFT@", left.str()},
                          {"@RIGHT@", right.str()}, {"@BOTTOM@", bottom.str()}, {"@TOP@", top.str()},
                          {"@FILE@", file}, {"@SECOND@", second}, {"@THIRD@", third},
                          {"@ID0@", std::string(kAssignedIdText) + "-0"}, {"@ID2@", std::string(kAssignedIdText) + "-2"}},
                         "--size 128x64");
    }

    // The picks west and east, the layer's ids, and the names getFeatureData
    // answers for the first and third feature's assigned ids.
    struct Answers {
        std::vector<std::string> picked;
        std::vector<std::string> ids;
        std::vector<std::string> names;
    };
    Answers answers() const
    {
        Answers a;
        a.picked = pickedIds(replies());
        for (const Json::Value& line : replies()) {
            const Json::Value& reply = line["reply"];
            const std::string text = reply.toStyledString();
            if (text.find("\"features\"") != std::string::npos && text.find("hit-records") == std::string::npos) {
                std::function<void(const Json::Value&)> collect = [&](const Json::Value& v) {
                    if (v.isObject() && v["features"].isArray())
                        for (const Json::Value& id : v["features"])
                            a.ids.push_back(id.asString());
                    else if (v.isArray())
                        for (const Json::Value& e : v)
                            collect(e);
                };
                collect(reply);
            }
            for (const char* name : {"Paris", "Madrid", "Moscow"})
                if (text.find(std::string("\"") + name + "\"") != std::string::npos &&
                    text.find("hit-records") == std::string::npos)
                    a.names.push_back(name);
        }
        return a;
    }
};

} // namespace

// Most GeoJSON files give their features no id: each gets an id of its own
// (the assigned text with the feature's place), so picks, the id list and
// the properties tell the features apart; an id a file gives is kept.
TEST_F(ToolFileScene, GeoJsonFeaturesWithoutIdsEachGetTheirOwnId)
{
    const std::string text = countriesGeoJson(false);
    const int code = runCountries({{"countries.geojson", text}}, "countries.geojson", "countries.geojson",
                                  "countries.geojson", false);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string first = std::string(kAssignedIdText) + "-0", third = std::string(kAssignedIdText) + "-2";
    const Answers a = answers();
    EXPECT_EQ(a.picked, (std::vector<std::string>{first, third}));
    EXPECT_EQ(a.ids, (std::vector<std::string>{first, third, "madrid"}));
    EXPECT_EQ(a.names, (std::vector<std::string>{"Paris", "Moscow"}));
}

// A file is GeoJSON by its text: ".geo.json", the ending public packages use,
// loads like ".geojson".
TEST_F(ToolFileScene, GeoJsonNamedGeoDotJsonLoads)
{
    const std::string text = countriesGeoJson(false);
    const int code = runCountries({{"countries.geo.json", text}, {"notes.txt", "not a feature file"}},
                                  "countries.geo.json", "notes.txt", "countries.geo.json", false);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const Answers a = answers();
    EXPECT_EQ(a.picked, (std::vector<std::string>{std::string(kAssignedIdText) + "-0",
                                                  std::string(kAssignedIdText) + "-2"}));
    EXPECT_GT(pixelAt(shot("countries.png"), 20, 32)[1], 60) << "drawn";
    // A file that is neither says what is read as GeoJSON.
    const std::string log = this->log();
    EXPECT_NE(log.find("notes.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("whatever its name ends in"), std::string::npos) << log;
}

// ogr2ogr's output in Web Mercator names its system in "crs": read through
// the engine's projection of that code. A "crs" naming no known system, and
// metres in a file that names none (read as degrees), are refused in one
// line per file, not one per position.
TEST_F(ToolFileScene, GeoJsonInMetresWithItsCrs)
{
    const int code = runCountries({{"mercator.geojson", countriesGeoJson(true, "urn:ogc:def:crs:EPSG::3857")},
                                   {"unknown.geojson", countriesGeoJson(true, "urn:ogc:def:crs:EPSG::999999")},
                                   {"bare_metres.geojson", countriesGeoJson(true)}},
                                  "mercator.geojson", "unknown.geojson", "bare_metres.geojson", true);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const Answers a = answers();
    EXPECT_EQ(a.picked, (std::vector<std::string>{std::string(kAssignedIdText) + "-0",
                                                  std::string(kAssignedIdText) + "-2"}));
    const OrqTesting::Image shot = this->shot("countries.png");
    ASSERT_EQ(shot.width, 128);
    // 60 W to 170 W is x 3 to 42 of 128; between the strips the background.
    EXPECT_GT(pixelAt(shot, 20, 32)[0], 60) << "drawn where it lies";
    EXPECT_LT(pixelAt(shot, 45, 32)[0], 30) << "nothing between the strips";
    const std::string log = this->log();
    auto count = [&log](const std::string& what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("urn:ogc:def:crs:EPSG::999999"), 1) << log;
    EXPECT_EQ(count("is no longitude and latitude"), 1) << log;
    EXPECT_EQ(count("Error projecting"), 0) << log;
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << log;
}
