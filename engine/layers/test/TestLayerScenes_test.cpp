// Scenes of the test layers through kterra-run: what the depth read-back and
// the element picks answer about drawn geometry.
#include <json/value.h>

#include <cmath>
#include <string>
#include <vector>

#include "Scene/SceneTest.h"

namespace {

using SceneTest = OrqTesting::SceneTest;

struct Expected {
    int layer;
    double x, y, z, distance, nx, ny, nz;
};

void expectHits(const Json::Value& event, const std::vector<Expected>& expected)
{
    const Json::Value& hits = event["hits"];
    ASSERT_EQ(hits.size(), expected.size()) << event.toStyledString();
    for (Json::ArrayIndex i = 0; i < hits.size(); ++i) {
        const Json::Value& h = hits[i];
        const Expected& e = expected[i];
        EXPECT_EQ(h["layerid"].asInt(), e.layer) << i;
        EXPECT_NEAR(h["x"].asDouble(), e.x, 1e-4) << i;
        EXPECT_NEAR(h["y"].asDouble(), e.y, 1e-4) << i;
        EXPECT_NEAR(h["z"].asDouble(), e.z, 1e-4) << i;
        EXPECT_NEAR(h["distance"].asDouble(), e.distance, 1e-4) << i;
        EXPECT_NEAR(h["nx"].asDouble(), e.nx, 1e-3) << i;
        EXPECT_NEAR(h["ny"].asDouble(), e.ny, 1e-3) << i;
        EXPECT_NEAR(h["nz"].asDouble(), e.nz, 1e-3) << i;
    }
}

// Orthographic view of 64 x 48 world units on 64 x 48 pixels: pixel (x, y)
// looks at world (x - 32, y - 24). Layers 7 (z = 0) and 8 (z = 2) overlap at
// (37, 27); layer 9 is a slope z = (x + 32) / 4 in the lower left corner.
TEST_F(SceneTest, PositionsUnderScreenCoordinatesComeFromTheDrawnDepth)
{
    RUN_SCENE("depth_readback.json");
    const std::vector<Json::Value> clicks = events("depthClicked");
    ASSERT_EQ(clicks.size(), 6u) << log();

    // Every layer under the pixel answers, nearest or not.
    EXPECT_EQ(clicks[0]["event"]["x"].asInt(), 37);
    EXPECT_EQ(clicks[0]["event"]["y"].asInt(), 27);
    // Distances from the camera at (0, 0, 10).
    expectHits(clicks[0]["event"], {{7, 5, 3, 0, std::sqrt(134.0), 0, 0, 1}, {8, 5, 3, 2, std::sqrt(98.0), 0, 0, 1}});
    // Nothing drawn there.
    expectHits(clicks[1]["event"], {});
    // The slope: depth of the pixel's centre (x = -29.5), normal facing the camera.
    const double n = 1.0 / std::sqrt(1.0 + 1.0 / 16.0);
    expectHits(clicks[2]["event"],
               {{9, -30, -23, 0.625, std::sqrt(900 + 529 + 9.375 * 9.375), -0.25 * n, 0, n}});

    // Perspective, 60 degrees vertical over a plane at z = 0 seen from 10 above.
    const double t = 10 * std::tan(30 * M_PI / 180);
    const double x = t * 4 / 3 * 0.5;
    expectHits(clicks[3]["event"], {{1, x, 0, 0, std::sqrt(100 + x * x), 0, 0, 1}});
    // The last pixel reads the block that ends there.
    const double cx = t * 4 / 3 * 31 / 32, cy = t * 23 / 24;
    expectHits(clicks[4]["event"], {{1, cx, cy, 0, std::sqrt(100 + cx * cx + cy * cy), 0, 0, 1}});

    // Composite 2 came after the first frame and is drawn; composite 1, drawn
    // before it in the same frame, still answers.
    EXPECT_EQ(clicks[3]["composite"].asInt(), 2);
    EXPECT_EQ(clicks[5]["composite"].asInt(), 1);
    expectHits(clicks[5]["event"], {{7, 5, 3, 0, std::sqrt(134.0), 0, 0, 1}, {8, 5, 3, 2, std::sqrt(98.0), 0, 0, 1}});

    // Without "asynchronous" the answer comes back at once.
    Json::Value sync;
    for (const Json::Value& reply : replies())
        if (reply["step"].asInt() == 9)
            sync = reply;
    EXPECT_TRUE(sync["result"].asBool());
    EXPECT_EQ(sync["reply"]["action"].asString(), "depthClicked") << sync.toStyledString();
    expectHits(sync["reply"], {{8, -2, 2, 2, std::sqrt(72.0), 0, 0, 1}});
}

// The pick ids of an "elementClicked" event as (layer id, element id) pairs.
std::vector<std::pair<int, uint64_t>> picked(const Json::Value& event)
{
    std::vector<std::pair<int, uint64_t>> out;
    for (const Json::Value& record : event["hit-records"])
        for (const Json::Value& hit : record["hits"])
            out.emplace_back(record["layer-id"].asInt(), hit["id"].asUInt64());
    return out;
}

using Picks = std::vector<std::pair<int, uint64_t>>;

// Layer 8 (z = 2, ids 50 and 51) covers pixels 24..39 across and lies in
// front of layer 7 (z = 0, ids 41 and 42, pixels 32..47); layer 9 (id 90) is
// a small triangle around pixel (52, 31).
TEST_F(SceneTest, PicksAtTheEdgesOfOverlappingLayersAndBehindThem)
{
    RUN_SCENE("element_picks.json");
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 6u) << log();
    // The last column of the front layer, and the first one beyond it.
    EXPECT_EQ(picked(picks[0]["event"]), (Picks{{8, 50}}));
    EXPECT_EQ(picked(picks[1]["event"]), (Picks{{7, 41}}));
    // A rectangle across the edge: both layers, in selection index order.
    EXPECT_EQ(picked(picks[2]["event"]), (Picks{{7, 41}, {8, 50}, {8, 51}}));
    // With occluded elements the one behind comes too.
    EXPECT_EQ(picked(picks[3]["event"]), (Picks{{7, 41}, {8, 50}}));
    // A crossing polygon selects its two lobes: layer 7 on the left, not layer
    // 9 in the gap below the crossing.
    const Picks bowTie = picked(picks[4]["event"]);
    ASSERT_FALSE(bowTie.empty());
    for (const auto& p : bowTie)
        EXPECT_EQ(p.first, 7) << p.second;
    // The hidden elements are back: the same point picks the front one only,
    // and the picture shows it.
    EXPECT_EQ(picked(picks[5]["event"]), (Picks{{8, 50}}));
    const OrqTesting::Image after = shot("after.png");
    ASSERT_EQ(after.width, 64);
    const uint8_t* front = after.at(37, 47 - 27);
    EXPECT_EQ(front[0], 255);
    EXPECT_EQ(front[1], 255);
    EXPECT_EQ(front[2], 255);
}

// The sample layer loads its line file from the host's data source when it is
// created: a red segment along y = -10 (pixel row 14) and one from green at
// the bottom to blue at the top along x = 0 (pixel column 32); the file's odd
// fifth vertex (10, 10) draws nothing.
TEST_F(SceneTest, TheSampleLayerDrawsTheLinesItsDataSourceServes)
{
    RUN_SCENE("sample_lines.json");
    const OrqTesting::Image image = shot("sample_lines.png");
    ASSERT_EQ(image.width, 64) << log();
    auto at = [&](int x, int y) { return image.at(x, 47 - y); };
    EXPECT_GT(at(12, 14)[0], 200);
    EXPECT_LT(at(12, 14)[1], 40);
    EXPECT_GT(at(32, 5)[1], 150);  // near the green end
    EXPECT_LT(at(32, 5)[2], 100);
    EXPECT_GT(at(32, 43)[2], 150);  // near the blue end
    EXPECT_LT(at(32, 43)[1], 100);
    EXPECT_EQ(at(42, 34)[0] + at(42, 34)[1] + at(42, 34)[2], 0);  // the lone vertex
    EXPECT_EQ(at(12, 30)[0] + at(12, 30)[1] + at(12, 30)[2], 0);
    expectGolden("sample_lines.png", "sample_lines.golden.png", 2, 8);
}

// Layer 1 is drawn by the default mesh shader, layer 2 by the point shader
// (its three corners as points of 5 pixels, no filled triangle), layer 3 was
// a point mesh and is configured back to the default shader; layers 4 and 5
// name no shader type and are refused.
TEST_F(SceneTest, TheShaderKeyChoosesTheShaderThatDrawsTheMesh)
{
    RUN_SCENE("shader_types.json");
    const std::vector<Json::Value> all = replies();
    ASSERT_GE(all.size(), 2u);
    const std::string created = all[1]["reply"].toStyledString();
    EXPECT_NE(created.find("The TestMesh command configure: unknown shader type 'nonsense'."), std::string::npos);
    EXPECT_NE(created.find("The TestMesh command configure needs 'shader' as the name of a shader type."),
              std::string::npos);

    const OrqTesting::Image image = shot("shader_types.png");
    ASSERT_EQ(image.width, 64);
    auto rgb = [&](int x, int y) {
        const uint8_t* p = image.at(x, 47 - y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(12, 33), (std::vector<int>{255, 0, 0}));  // default shader: filled
    EXPECT_EQ(rgb(36, 28), (std::vector<int>{0, 255, 0}));  // point shader: a corner
    EXPECT_EQ(rgb(33, 25), (std::vector<int>{0, 255, 0}));  // ... 5 pixels wide
    EXPECT_EQ(rgb(44, 33), (std::vector<int>{0, 0, 0}));    // ... and no fill
    EXPECT_EQ(rgb(12, 9), (std::vector<int>{0, 0, 255}));   // back to the default shader
    expectGolden("shader_types.png", "shader_types.golden.png", 2, 8);
}

} // namespace
