// The "Features" layer through the engine's own path: kterra-run scripts
// create feature layers with "execute", load a GeoJSON file and a blob made
// by the blob writer, and the pictures, replies and callbacks are read back.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "Features/FeatureBlobWriter.h"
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
    if (std::getenv("ORQ_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << blob;
        std::ofstream(cut, std::ios::binary) << blob.substr(0, blob.size() - 7);
        FAIL() << "scene blobs rewritten";
    }
    EXPECT_EQ(fileBytes(path), blob);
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

TEST_F(SceneTest, BrokenFeatureFilesLoadNothingAndTheRestStillLoads)
{
    RUN_FEATURE_SCENE("bad_input.json", "--size 64x48");
    const std::string log = this->log();
    EXPECT_NE(log.find("Failed to parse GeoJSON, Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to read in stream, cannot read"), std::string::npos) << log;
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
