// The Parametrics layer driven through the engine: one surface of every kind
// from its JSON description, with run-time materials, picks and display
// state.
#include <json/value.h>

#include "Scene/SceneTest.h"

namespace {

using ParametricsScene = OrqTesting::SceneTest;

bool nearColour(const uint8_t* p, int r, int g, int b, int tolerance)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// Dominant channel of a pixel: 0 red, 1 green, 2 blue, -1 none clearly.
int dominant(const uint8_t* p)
{
    for (int c = 0; c < 3; ++c)
        if (p[c] > 60 && p[c] > p[(c + 1) % 3] + 30 && p[c] > p[(c + 2) % 3] + 30)
            return c;
    return -1;
}

// Plane, cone, torus, sphere, pipe, B-spline, projection, sweep, ruled,
// mesh, instanced template and free curve, each in its place with its
// assigned material. Golden pictures: channels within 12, at most 40 pixels
// beyond (edges of curved surfaces rasterise slightly differently).
TEST_F(ParametricsScene, EverySurfaceKindWithMaterials)
{
    const int code = run("surfaces.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("surfaces.png", "surfaces.golden.png", 12, 40);
    expectGolden("changed.png", "surfaces_changed.golden.png", 12, 40);

    const OrqTesting::Image all = shot("surfaces.png"), changed = shot("changed.png");
    ASSERT_EQ(all.width, 128);
    const uint8_t* backdrop = all.at(64, 2);
    EXPECT_TRUE(nearColour(backdrop, 26, 26, 38, 6));
    struct Spot {
        const char* what;
        int x, y;
        int channel;  // the material's colour, -1: the model's grey
    } spots[] = {
        {"plane (red)", 20, 26, 0},          {"cone (green)", 51, 26, 1},      {"torus (yellow ring)", 76, 21, -2},
        {"sphere (blue)", 101, 27, 2},       {"pipe (grey)", 27, 50, -1},      {"B-spline (blue)", 51, 50, 2},
        {"projection (yellow)", 77, 50, -2}, {"sweep (red)", 101, 50, 0},      {"ruled (green)", 27, 72, 1},
        {"mesh (grey)", 51, 72, -1},         {"instance (blue)", 76, 72, 2},
    };
    for (const Spot& s : spots) {
        const uint8_t* p = all.at(s.x, s.y);
        SCOPED_TRACE(s.what);
        EXPECT_FALSE(nearColour(p, backdrop[0], backdrop[1], backdrop[2], 10)) << "nothing drawn";
        if (s.channel >= 0)
            EXPECT_EQ(dominant(p), s.channel) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        else if (s.channel == -2)
            EXPECT_TRUE(p[0] > p[2] + 40 && p[1] > p[2] + 40) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        else
            EXPECT_LT(std::abs(p[0] - p[2]), 25) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
    // The torus is a ring and the plane has a square hole: their centres
    // show the backdrop.
    EXPECT_TRUE(nearColour(all.at(76, 27), backdrop[0], backdrop[1], backdrop[2], 10));
    EXPECT_TRUE(nearColour(all.at(26, 26), backdrop[0], backdrop[1], backdrop[2], 10));
    // The free curve is drawn as light lines.
    int curvePixels = 0;
    for (int y = 64; y < 80; ++y)
        for (int x = 92; x < 111; ++x)
            curvePixels += all.at(x, y)[0] > 120 && all.at(x, y)[2] > 120;
    EXPECT_GT(curvePixels, 10);

    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[1]["result"].asBool()) << lines[1].toStyledString();
    // The sphere answers the pick with its object id.
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u);
    const Json::Value& hit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 3);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), 4);
    // Its box, and a description of the wrong kind refused without losing the model.
    const Json::Value& answers = lines[2]["reply"];
    ASSERT_TRUE(answers.isArray());
    const Json::Value& box = answers[0][0]["aabb"];
    // The sphere of radius 1 about (4.5, 2.6, 0), as tessellated: its poles
    // exactly, its sides within the sampling.
    EXPECT_NEAR(box["min"][0].asDouble(), 3.5, 0.03);
    EXPECT_NEAR(box["max"][1].asDouble(), 3.6, 1e-3);
    EXPECT_NE(answers.toStyledString().find("surface description"), std::string::npos);

    // Hidden: the sphere's place shows the backdrop; selected: the pipe turns red.
    EXPECT_TRUE(nearColour(changed.at(101, 27), backdrop[0], backdrop[1], backdrop[2], 10));
    EXPECT_EQ(dominant(changed.at(27, 50)), 0);
    EXPECT_EQ(dominant(changed.at(51, 26)), 1);  // the others stay as they were
}

} // namespace
