// The scene effects over two fixtures, through the composite's render
// options (the automatic graph) and through graph descriptions.
//
// scenes/room.json: a grey floor meeting a blue back wall in a crease and an
// orange box on the floor, seen in perspective (64 x 48).
// scenes/panels.json: a red panel 10 units in front of a green one, seen
// orthographically, one unit per pixel.

#include "RenderNodes/DepthShadingNodes.h"
#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using OrqTesting::Image;

// Pixels where some channel differs by more than 24.
int effectPixelsChanged(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.channels < 3 || b.channels < 3)
        return -1;
    int changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
            changed += largest > 24;
        }
    return changed;
}

int brightness(const Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, y);
    return int(p[0]) + int(p[1]) + int(p[2]);
}

using EffectScenes = OrqTesting::SceneTest;

TEST_F(EffectScenes, FixturesWithoutEffects)
{
    RUN_SCENE("room.json");
    expectGolden("room.png", "room.golden.png", 0, 0);
    RUN_SCENE("panels.json");
    expectGolden("panels.png", "panels.golden.png", 0, 0);
}

// Ambient occlusion darkens the crease of floor and wall and the floor at the
// foot of the box; open floor keeps its colour. Both roads give one picture.
// Tolerance 4 per channel, 8 pixels beyond (the noise texture is fixed, the
// driver may round differently).
TEST_F(EffectScenes, AmbientOcclusionInTheCorner)
{
    const Image room = OrqTesting::readPng(scenes / "room.golden.png");
    ASSERT_EQ(room.width, 64);
    for (const char* script : {"ao_options", "ao_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "ao.golden.png", 4, 8);
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 64);
        EXPECT_GE(effectPixelsChanged(image, room), 40) << "the effect does not show";
        EXPECT_LT(brightness(image, 46, 23), brightness(room, 46, 23) - 60) << "crease of floor and wall";
        EXPECT_LT(brightness(image, 35, 28), brightness(room, 35, 28) - 60) << "foot of the box";
        EXPECT_NEAR(brightness(image, 5, 40), brightness(room, 5, 40), 6) << "open floor";
        EXPECT_EQ(brightness(image, 55, 5), brightness(room, 55, 5)) << "nothing drawn: unoccluded";
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
    // A probe size of 0 switches the pass off even with the option on.
    RUN_SCENE("ao_off.json");
    expectGolden("ao_off.png", "room.golden.png", 0, 0);
}

// Eye-dome lighting outlines the far side of every depth step and leaves
// flat regions exactly as they were.
TEST_F(EffectScenes, EyeDomeLightingOutlinesDepthSteps)
{
    const Image panels = OrqTesting::readPng(scenes / "panels.golden.png");
    RUN_SCENE("edl_graph.json");
    expectGolden("edl_graph.png", "edl.golden.png", 4, 4);
    const Image image = shot("edl_graph.png");
    ASSERT_EQ(image.width, 64);
    for (const auto& xy : {std::pair<int, int>{11, 14}, {32, 24}}) {
        SCOPED_TRACE(xy.first);
        EXPECT_LT(brightness(image, xy.first, xy.second), 10) << "the green panel beside the red one";
        EXPECT_GT(brightness(panels, xy.first, xy.second), 200);
    }
    for (const auto& xy : {std::pair<int, int>{20, 24}, {31, 24}, {44, 24}, {33, 24}})
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(image.at(xy.first, xy.second)[c], panels.at(xy.first, xy.second)[c]) << xy.first;
}

// The sun lights the floor by the angle of its normal, the box casts its
// shadow on the floor in front of it, the far plane keeps its colour.
// Tolerance 4 per channel, 16 pixels beyond (soft shadow edges).
TEST_F(EffectScenes, ShadowOfTheBoxOnTheFloor)
{
    // Floor colour 0.8 lit by the sun (0.5, 0.8, -0.6): sqrt(c^2 (sqrt(((n.l + 1) / 2)^2) + 0.05)).
    const double nl = 0.8 / std::sqrt(0.5 * 0.5 + 0.8 * 0.8 + 0.6 * 0.6);
    const double half = (nl + 1.0) / 2.0;
    const int litFloor = int(std::lround(0.8 * std::sqrt(std::sqrt(half * half) + 0.05) * 255.0));
    for (const char* script : {"shadow_options", "shadow_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "shadow.golden.png", 4, 16);
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 64);
        EXPECT_NEAR(image.at(12, 40)[0], litFloor, 2) << "lit floor";
        EXPECT_LT(brightness(image, 22, 32), litFloor) << "floor in the shadow of the box";
        EXPECT_EQ(brightness(image, 55, 5), 26 + 38 + 89) << "nothing drawn";
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
    // Without cast shadows the same light falls everywhere.
    RUN_SCENE("shadow_light_only.json");
    expectGolden("shadow_light_only.png", "shadow_light_only.golden.png", 4, 4);
    const Image image = shot("shadow_light_only.png");
    ASSERT_EQ(image.width, 64);
    EXPECT_NEAR(image.at(22, 32)[0], litFloor, 2);
    EXPECT_NEAR(image.at(12, 40)[0], litFloor, 2);
}

// The shadow casters narrowed by layer (the floor is layer 7, the box 8):
// only a list holding the box darkens the floor behind it; a layer both
// included and excluded casts nothing.
TEST_F(EffectScenes, ShadowCastersNarrowedByLayer)
{
    const double nl = 0.8 / std::sqrt(0.5 * 0.5 + 0.8 * 0.8 + 0.6 * 0.6);
    const double half = (nl + 1.0) / 2.0;
    const int litFloor = int(std::lround(0.8 * std::sqrt(std::sqrt(half * half) + 0.05) * 255.0));
    RUN_SCENE("shadow_layers.json");
    const struct {
        const char* shot;
        bool shadowed;
    } cases[] = {{"box_only", true}, {"floor_only", false}, {"box_excluded", false}, {"both", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        const Image image = shot(std::string("shadow_layers_") + c.shot + ".png");
        ASSERT_EQ(image.width, 64);
        EXPECT_NEAR(image.at(12, 40)[0], litFloor, 2) << "lit floor";
        if (c.shadowed)
            EXPECT_LT(image.at(22, 32)[0], litFloor - 20) << "floor in the shadow of the box";
        else
            EXPECT_NEAR(image.at(22, 32)[0], litFloor, 2) << "floor where the box would cast its shadow";
    }
}

// Shadow mapping switched off through the render options: the automatic
// graph's shadow nodes rest and the scene is drawn as without them; switched
// on again, the shadow comes back as it was.
TEST_F(EffectScenes, ShadowMappingSwitchedOffAndOnAgain)
{
    RUN_SCENE("shadow_toggle.json");
    const Image plain = shot("toggle_plain.png"), on = shot("toggle_on.png");
    const Image off = shot("toggle_off.png"), again = shot("toggle_again.png");
    ASSERT_EQ(plain.width, 64);
    EXPECT_GT(effectPixelsChanged(plain, on), 100) << "the sun and the shadow change the picture";
    for (const auto& pair : {std::make_pair(&off, &plain), std::make_pair(&again, &on)}) {
        const OrqTesting::ImageDifference d = OrqTesting::compareImages(*pair.first, *pair.second, 1);
        EXPECT_TRUE(d.sameShape);
        EXPECT_EQ(d.pixelsBeyond, 0);
    }
}

// A map size or cascade scale of 0, scales that do not grow, a sun direction
// of no length: refused with a warning, through the render options and
// through the shadow node, and the picture stays the one of the last good
// settings.
TEST_F(EffectScenes, ShadowSettingsWithoutExtentAreRefused)
{
    RUN_SCENE("shadow_refused.json");
    for (const char* road : {"options", "graph"}) {
        SCOPED_TRACE(road);
        const Image good = shot(std::string(road) + "_good.png");
        const Image refused = shot(std::string(road) + "_refused.png");
        ASSERT_EQ(good.width, 64);
        const OrqTesting::ImageDifference d = OrqTesting::compareImages(refused, good, 0);
        EXPECT_TRUE(d.sameShape);
        EXPECT_EQ(d.pixelsBeyond, 0);
        EXPECT_LT(good.at(22, 32)[0], good.at(12, 40)[0] - 20) << "the box casts its shadow";
    }
    const std::string text = log();
    for (const char* key : {"shadow-mapping-size", "shadow-mapping-cascade-scale", "shadow-mapping-direction"})
        EXPECT_NE(text.find(std::string("\"") + key + "\" must be"), std::string::npos) << key;
    EXPECT_NE(text.find("without extent or direction is refused"), std::string::npos);
}

// Point-cloud blending and lighting leave content that is not a point cloud alone.
TEST_F(EffectScenes, PointCloudPassesLeaveOtherContentAlone)
{
    for (const char* script : {"pointcloud_options", "pointcloud_lighting"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "room.golden.png", 0, 0);
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
}

// Fog grows with the distance: 1 - exp(-distance x 1.1 x density). With
// density 0.02 the near floor (about 15 units away) takes about 0.28 of the
// fog colour, the wall (about 28 units) about 0.46, the empty far plane
// nearly all of it. Tolerance 4 per channel, 4 pixels beyond.
TEST_F(EffectScenes, FogGradient)
{
    const Image room = OrqTesting::readPng(scenes / "room.golden.png");
    ASSERT_EQ(room.width, 64);
    const auto amount = [&](const Image& image, int x, int y) {
        const double before = room.at(x, y)[0], after = image.at(x, y)[0];
        return (after - before) / (0.9 * 255.0 - before);
    };
    for (const char* script : {"fog_options", "fog_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "fog.golden.png", 4, 4);
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 64);
        const double nearFloor = amount(image, 12, 40), wall = amount(image, 40, 10), far = amount(image, 55, 5);
        EXPECT_NEAR(nearFloor, 1.0 - std::exp(-15.0 * 0.022), 0.06);
        EXPECT_NEAR(wall, 1.0 - std::exp(-28.0 * 0.022), 0.06);
        EXPECT_GT(far, 0.9);
        EXPECT_LT(nearFloor, wall);
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
}

// Fog on a globe is a height fog under "fog-altitude" (100 m). scenes/
// globe_fog.json: a geocentric composite, the camera 50 m above the equator
// looking north at a red wall 2 km away reaching from 200 m below the ground
// to 400 m above it, first without fog, then with fog (its colour set to
// green, which the globe fog does not use). Then the camera at 70 km looking
// down on the ground, where the fog has faded out. Tolerance 4 per channel,
// 4 pixels beyond.
TEST_F(EffectScenes, GlobeHeightFogStaysUnderItsAltitude)
{
    // Rows of the sky, of the wall about 300 m up and about 100 m under the ground line.
    const int skyRow = 5, topRow = 19, lowRow = 28;
    RUN_SCENE("globe_fog.json");
    expectGolden("globe_fog.png", "globe_fog.golden.png", 4, 4);
    const Image clear = shot("globe_fog_clear.png"), fog = shot("globe_fog.png");
    ASSERT_EQ(clear.width, 64);
    ASSERT_EQ(fog.width, 64);
    const auto difference = [](const Image& a, const Image& b, int x, int y) {
        int largest = 0;
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
        return largest;
    };
    // Sky and the wall's top, high above the fog, keep their colours.
    EXPECT_LE(difference(clear, fog, 32, skyRow), 3);
    EXPECT_LE(difference(clear, fog, 32, topRow), 3);
    EXPECT_GT(int(clear.at(32, topRow)[0]), 200);
    // Under the ground line the wall is lost in grey fog: red and green
    // nearly equal, about 0.6..0.67 of full.
    const uint8_t* low = fog.at(32, lowRow);
    EXPECT_NEAR(low[0], 0.63 * 255, 14);
    EXPECT_NEAR(low[1], 0.66 * 255, 14);
    EXPECT_NEAR(low[2], 0.64 * 255, 14);
    EXPECT_GT(difference(clear, fog, 32, lowRow), 60);
    // From 70 km up no fog is drawn.
    EXPECT_EQ(effectPixelsChanged(shot("globe_fog_high_clear.png"), shot("globe_fog_high.png")), 0);
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// Three half-transparent quads (blue 10 units behind the red one, green
// between them), listed blue, red, green, over an opaque grey panel: peeled
// and blended back to front whatever their order in the list. Tolerance 2 per
// channel, no pixel beyond.
TEST_F(EffectScenes, DepthPeeledQuadsBlendBackToFront)
{
    struct Rgb {
        double r, g, b;
    };
    const auto over = [](Rgb under, Rgb top) {
        return Rgb{under.r * 0.5 + top.r * 0.5, under.g * 0.5 + top.g * 0.5, under.b * 0.5 + top.b * 0.5};
    };
    const Rgb grey{0.5, 0.5, 0.5}, red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
    const auto expectColour = [](const Image& image, int x, int y, Rgb c) {
        EXPECT_NEAR(image.at(x, y)[0], c.r * 255.0, 2) << x << "," << y;
        EXPECT_NEAR(image.at(x, y)[1], c.g * 255.0, 2) << x << "," << y;
        EXPECT_NEAR(image.at(x, y)[2], c.b * 255.0, 2) << x << "," << y;
    };
    RUN_SCENE("peel_graph.json");
    expectGolden("peel_graph.png", "peel.golden.png", 2, 0);
    Image image = shot("peel_graph.png");
    ASSERT_EQ(image.width, 64);
    expectColour(image, 32, 24, over(over(over(grey, blue), green), red));  // all three
    expectColour(image, 24, 24, over(over(grey, blue), green));            // blue and green
    expectColour(image, 40, 24, over(over(grey, green), red));             // green and red
    expectColour(image, 5, 5, grey);                                        // none
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);

    // One layer: only the nearest surface of each pixel.
    RUN_SCENE("peel_one_graph.json");
    image = shot("peel_one_graph.png");
    ASSERT_EQ(image.width, 64);
    expectColour(image, 32, 24, over(grey, red));
    expectColour(image, 24, 24, over(grey, green));
}

TEST(EyeDomeLightingShade, FlatIsOneAndOneLog2StepBehindIsExpMinus300)
{
    const double flat[4] = {10, 10, 10, 10};
    EXPECT_EQ(Render::FilterGraph::EyeDomeLightingFilter::shade(10, flat), 1.0);
    const double nearer[4] = {5, 5, 5, 5};
    EXPECT_NEAR(Render::FilterGraph::EyeDomeLightingFilter::shade(10, nearer), std::exp(-300.0), 1e-140);
    const double farther[4] = {20, 20, 20, 20};
    EXPECT_EQ(Render::FilterGraph::EyeDomeLightingFilter::shade(10, farther), 1.0);
    const double onePercent[4] = {10, 10, 10, 10};
    EXPECT_NEAR(Render::FilterGraph::EyeDomeLightingFilter::shade(10.1, onePercent),
                std::exp(-300.0 * std::log2(1.01)), 1e-3);
}

// Faulty descriptions give the framework's messages and the error graph.
TEST_F(EffectScenes, FaultyNodesGiveTheirMessagesAndTheErrorGraph)
{
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"bad_ao_size_type", "(FilterGraph) Error: Key: 'ambient-occlusion-size' has a value of the wrong type"},
        {"bad_edl_missing_depth", "(FilterGraph) Error: Unable to find parent node with DEPTH output."},
        {"bad_splat_missing_list", "(FilterGraph) Error: Texture parent id -1 is out of range"},
        {"bad_fog_density_type", "(FilterGraph) Error: Key: 'fog-density' has a value of the wrong type"},
        {"bad_peel_missing_depth", "(FilterGraph) Error: Unable to find parent node with DEPTH output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RUN_SCENE(std::string(c.script) + ".json");
        const std::string text = log();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("ERROR-FALLBACK"), std::string::npos);
        const std::vector<Json::Value> all = replies();
        ASSERT_GE(all.size(), 2u);
        EXPECT_FALSE(all[1]["result"].asBool());
    }
}

} // namespace
