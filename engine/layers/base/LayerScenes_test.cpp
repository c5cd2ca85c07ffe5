// The "Objects" and "Vector" layers through the engine's own path: kterra-run
// scripts create a test ground, placed objects and vector entities with
// "execute", and the pictures and replies are read back.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include "Scene/SceneTest.h"

namespace {

using OrqTesting::SceneTest;

// Window pixel (bottom-left origin, as picks count) -> RGB of a screenshot.
std::array<int, 3> pixel(const OrqTesting::Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, image.height - 1 - y);
    return {p[0], p[1], p[2]};
}

// Runs a scene at 128 x 96 pixels.
#define RUN_SCENE_128(scene)                                                \
    do {                                                                    \
        const int code_ = run(scene, "--size 128x96");                      \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

TEST_F(SceneTest, ObjectsAndVectorEntitiesStandOnTheGroundAndArePicked)
{
    RUN_SCENE_128("layers_ground.json");
    expectGolden("layers.png", "layers_ground.golden.png", 8, 20);

    // Drawn above the ground at z = 2: had the points stayed at z = 0.5 the
    // ground would hide them (depth test).
    const OrqTesting::Image shot = this->shot("layers.png");
    ASSERT_EQ(shot.width, 128);
    const auto line = pixel(shot, 39, 18), disc = pixel(shot, 34, 68), ring = pixel(shot, 34 + 11, 68);
    const auto field = pixel(shot, 80, 60), hole = pixel(shot, 91, 68), ground = pixel(shot, 5, 90);
    const auto tower = pixel(shot, 64, 48), turned = pixel(shot, 94, 13);
    EXPECT_GT(tower[0] + tower[1] + tower[2], 3 * 200) << "the pale top of a placed model";
    EXPECT_GT(turned[0] + turned[1] + turned[2], 3 * 200);
    // Half size 4.5 turned by 45 degrees: a diamond reaching 6.4 along the axes.
    EXPECT_GT(pixel(shot, 94 + 5, 13)[0], 200) << "past the unturned edge, inside the diamond";
    EXPECT_EQ(pixel(shot, 94 + 3, 13 + 3), ground) << "inside the unturned square, outside the diamond";
    EXPECT_GT(line[0], 200);
    EXPECT_LT(line[1], 60);
    EXPECT_GT(disc[1], 200);
    EXPECT_LT(disc[0], 60);
    EXPECT_GT(ring[0], 200);
    EXPECT_GT(ring[2], 200);
    EXPECT_GT(field[2], 200);
    EXPECT_LT(field[0], 60);
    EXPECT_EQ(hole, ground) << "the hole shows the ground";

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 6u);
    const struct {
        int layer;
        uint64_t id;
    } expected[] = {{5, 11}, {5, 12}, {5, 13}, {2, 2}, {7, 102}, {7, 103}};
    for (size_t i = 0; i < 6; ++i) {
        const Json::Value& records = picks[i]["event"]["hit-records"];
        ASSERT_GE(records.size(), 1u) << i;
        EXPECT_EQ(records[0]["layer-id"].asInt(), expected[i].layer) << i;
        EXPECT_EQ(records[0]["hits"][0]["id"].asUInt64(), expected[i].id) << i;
    }

    // The line's points were put on the ground (z 2) and lifted by their own 0.5.
    bool sawPoints = false, sawLength = false, sawObject = false;
    for (const Json::Value& reply : replies()) {
        const Json::Value& out = reply["reply"];
        if (out.isArray() && out.size() == 3 && out[0].isMember("z")) {
            sawPoints = true;
            for (const Json::Value& p : out)
                EXPECT_NEAR(p["z"].asDouble(), 2.5, 1e-6);
        }
        if (out.isObject() && out.isMember("object-height")) {
            sawObject = true;
            EXPECT_EQ(out["type"].asString(), "Objects");
            EXPECT_EQ(out["group"].asString(), "towers");
            EXPECT_EQ(out["layer-id"].asInt(), 7);
            EXPECT_DOUBLE_EQ(out["object-height"].asDouble(), 6) << "the box of the loaded model";
        }
        if (out.isObject() && out.isMember("length")) {
            sawLength = true;
            // Degrees on a sphere of 6371 km: 50 degrees east, then a diagonal.
            EXPECT_NEAR(out["length"].asDouble(), 10398425.5, 1.0);
        }
    }
    EXPECT_TRUE(sawPoints);
    EXPECT_TRUE(sawLength);
    EXPECT_TRUE(sawObject);
    EXPECT_NE(log().find("\tid' must be an integer."), std::string::npos);
}

TEST_F(SceneTest, ObjectMeshesAreTextured)
{
    // Two boxes of one group whose model (models/signal.tv2, made by
    // models/make_models.py) is a tile v2 file with an image material: red,
    // green, blue and yellow quarters on every face. The right box is scaled
    // by 1.5 and turned a quarter; both are picked near their tops, which
    // only a pick mesh placed with the model's own transform reaches, and the
    // left one once more near the top's corner drawn by the model's last
    // vertex, whose element id the pick mesh must hold too.
    const int code = run("objects_textured.json", "--size 256x192");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("signals.png", "objects_textured.golden.png", 8, 40);

    const OrqTesting::Image shot = this->shot("signals.png");
    ASSERT_EQ(shot.width, 256);
    const std::array<int, 3> quarters[4] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {240, 220, 30}};
    for (int half = 0; half < 2; ++half) {
        int seen[4] = {0, 0, 0, 0};
        for (int y = 0; y < shot.height; ++y)
            for (int x = half * 128; x < half * 128 + 128; ++x)
                for (int q = 0; q < 4; ++q) {
                    const uint8_t* p = shot.at(x, y);
                    if (std::abs(p[0] - quarters[q][0]) < 16 && std::abs(p[1] - quarters[q][1]) < 16 &&
                        std::abs(p[2] - quarters[q][2]) < 16)
                        ++seen[q];
                }
        for (int q = 0; q < 4; ++q)
            EXPECT_GT(seen[q], half ? 150 : 60) << "texture quarter " << q << " on box " << half + 1;
    }

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 3u);
    const uint64_t expected[] = {2, 1, 1};
    for (size_t i = 0; i < 3; ++i) {
        const Json::Value& records = picks[i]["event"]["hit-records"];
        ASSERT_EQ(records.size(), 1u) << i;
        EXPECT_EQ(records[0]["layer-id"].asInt(), 7) << i;
        EXPECT_EQ(records[0]["hits"][0]["id"].asUInt64(), expected[i]) << i;
    }
    bool sawHeight = false;
    for (const Json::Value& reply : replies())
        if (reply["reply"].isObject() && reply["reply"].isMember("object-height")) {
            sawHeight = true;
            EXPECT_DOUBLE_EQ(reply["reply"]["object-height"].asDouble(), 9) << "the 6-unit mesh box, scaled 1.5";
        }
    EXPECT_TRUE(sawHeight);
}

TEST_F(SceneTest, ClicksAreRayPickedAndReportedByTheLayerHit)
{
    // Clicks (input kind 1) at window points: the nearest object or entity
    // under the ray is reported by its own layer; the ground alone is no
    // collision; with multiple selection every group on the ray is listed.
    RUN_SCENE_128("layers_click.json");
    // All click answers in the order they came.
    std::vector<Json::Value> clicks;
    std::ifstream lines(out / "callbacks.jsonl");
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(lines, line);) {
        Json::Value c;
        std::istringstream text(line);
        ASSERT_TRUE(Json::parseFromStream(builder, text, &c, nullptr)) << line;
        const std::string action = c["event"]["action"].asString();
        if (action == "objectClicked" || action == "noCollision" || action == "multipleObjectClicked")
            clicks.push_back(c["event"]);
    }
    ASSERT_EQ(clicks.size(), 5u);

    // The tower's top (z 8) is nearer than the pad circle under it.
    EXPECT_EQ(clicks[0]["type"].asString(), "Objects");
    EXPECT_EQ(clicks[0]["id"].asInt(), 102);
    EXPECT_EQ(clicks[0]["layer-id"].asInt(), 7);
    EXPECT_EQ(clicks[0]["options"]["group"].asString(), "towers");
    EXPECT_NEAR(clicks[0]["hit-height"].asDouble(), 8.0, 1e-3);

    const struct {
        size_t index;
        int id;
        double longitude, latitude;
    } vectors[] = {{1, 13, 16, 12}, {2, 11, -25, -30}};
    for (const auto& v : vectors) {
        const Json::Value& e = clicks[v.index];
        EXPECT_EQ(e["type"].asString(), "Vector") << v.id;
        EXPECT_EQ(e["id"].asInt(), v.id);
        EXPECT_EQ(e["options"]["id"].asInt(), v.id);
        EXPECT_NEAR(e["hit-longitude"].asDouble(), v.longitude, 0.6);
        EXPECT_NEAR(e["hit-latitude"].asDouble(), v.latitude, 0.6);
        EXPECT_GT(e["hit-height"].asDouble(), 2.0) << "on the ground, not at the entity's raw z";
    }

    EXPECT_EQ(clicks[3].size(), 1u);
    EXPECT_EQ(clicks[3]["action"].asString(), "noCollision");

    const Json::Value& many = clicks[4];
    EXPECT_EQ(many["action"].asString(), "multipleObjectClicked");
    EXPECT_DOUBLE_EQ(many["screen-x"].asDouble(), 64);
    ASSERT_EQ(many["options"].size(), 2u);
    std::set<std::string> seen;
    for (const Json::Value& o : many["options"])
        seen.insert(o["group"].asString() + "/" + std::to_string(o["layer-id"].asInt()) + "/" +
                    std::to_string(o["id"].asInt64()));
    EXPECT_EQ(seen, (std::set<std::string>{"pads/5/14", "towers/7/102"}));
}

TEST_F(SceneTest, GlowAndOverlayEntitiesDrawInTheirPasses)
{
    // Two equal dark green squares, the left one with "glow": with the view's
    // selection glow on, the glow pass adds half of it again. A red "overlay"
    // entity is drawn after the post effects (still hidden behind a raised
    // block), so a blur of the scene leaves its edge sharp.
    RUN_SCENE_128("layers_passes.json");
    expectGolden("passes.png", "layers_passes.golden.png", 8, 20);
    expectGolden("passes_blurred.png", "layers_passes_blurred.golden.png", 8, 40);
    const OrqTesting::Image shot = this->shot("passes.png");
    ASSERT_EQ(shot.width, 128);
    const auto glowing = pixel(shot, 14, 68), plain = pixel(shot, 54, 68);
    EXPECT_NEAR(plain[1], 102, 3);
    EXPECT_NEAR(glowing[1], 153, 4) << "the glow adds half the entity's colour";
    EXPECT_EQ(glowing[0], 0);
    const auto overlay = pixel(shot, 79, 23), hidden = pixel(shot, 94, 23);
    EXPECT_GT(overlay[0], 240);
    EXPECT_LT(overlay[1], 16);
    EXPECT_GT(hidden[1], 200) << "the raised block hides the overlay";

    const OrqTesting::Image blurred = this->shot("passes_blurred.png");
    const auto edge = pixel(blurred, 74, 23), plainEdge = pixel(blurred, 44, 68);
    EXPECT_GT(edge[0], 240) << "drawn after the blur";
    EXPECT_LT(edge[1], 16);
    EXPECT_GT(plainEdge[0], 40) << "the scene's square is blurred into the ground";

    bool sawOption = false;
    for (const Json::Value& reply : replies())
        if (reply["reply"].isObject() && reply["reply"].isMember("blur-selection")) {
            sawOption = true;
            EXPECT_TRUE(reply["reply"]["blur-selection"].asBool());
        }
    EXPECT_TRUE(sawOption);
}

// The same scene with the yellow blocks (layer 3) as transparent layers at
// opacity 0.5: the layered draw pass draws the scene (the block shows the
// ground through it) and the selection glow still lies over its result.
TEST_F(SceneTest, SelectionGlowLiesOverTheLayeredDraw)
{
    RUN_SCENE_128("layers_passes_layered.json");
    const OrqTesting::Image shot = this->shot("passes_layered.png");
    ASSERT_EQ(shot.width, 128);
    EXPECT_NEAR(pixel(shot, 54, 68)[1], 102, 3);
    EXPECT_NEAR(pixel(shot, 14, 68)[1], 153, 4) << "the glow adds half the entity's colour";
    const auto block = pixel(shot, 94, 80);
    EXPECT_NEAR(block[0], (230 + 102) / 2, 4) << "the block half lets the ground through";
    EXPECT_NEAR(block[2], (51 + 102) / 2, 4);
}

TEST_F(SceneTest, WaterGroupsDrawTheirPolygonsWithTheWaterMaterial)
{
    // Two equal red squares on a grey ground; the group of the left one (with
    // a square hole) is water: it takes the water colour and the sky of the
    // cube map, and fades out towards the hole (the polygon's footprint mask),
    // while the other keeps its colour and its sharp edge.
    RUN_SCENE_128("layers_water.json");
    expectGolden("water.png", "layers_water.golden.png", 8, 20);
    const OrqTesting::Image shot = this->shot("water.png");
    ASSERT_EQ(shot.width, 128);
    const auto lake = pixel(shot, 20, 48), hole = pixel(shot, 34, 48), field = pixel(shot, 94, 48);
    EXPECT_GT(field[0], 200);
    EXPECT_LT(field[2], 40);
    EXPECT_GT(lake[2], lake[0] + 100) << "water, not the polygon's red";
    EXPECT_EQ(hole[0], 102) << "the hole shows the ground";

    // Zoomed on the hole's west edge (x = -35 at column 64): the water's alpha
    // falls over several pixels before the edge instead of stopping sharply.
    const OrqTesting::Image shore = this->shot("shore.png");
    const int water = pixel(shore, 40, 48)[2], ground = pixel(shore, 70, 48)[2];
    ASSERT_GT(water, ground + 100);
    int between = 0, previous = water;
    for (int x = 50; x < 64; ++x) {
        const int blue = pixel(shore, x, 48)[2];
        EXPECT_LE(blue, previous) << "column " << x;
        previous = blue;
        if (blue < water - 8 && blue > ground + 8)
            ++between;
    }
    EXPECT_GE(between, 4) << "a faded shore, several pixels wide";
    // The plain group's edge at x = 10 (column 43) has no fade.
    const OrqTesting::Image edge = this->shot("field_edge.png");
    EXPECT_EQ(pixel(edge, 42, 48)[0], 102);
    EXPECT_GT(pixel(edge, 43, 48)[0], 250);
}

} // namespace
