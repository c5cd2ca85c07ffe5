// The scene effects over two fixtures, through the composite's render
// options (the automatic graph) and through graph descriptions.
//
// scenes/room.json: a grey floor meeting a blue back wall in a crease and an
// orange box on the floor, seen in perspective (64 x 48).
// scenes/panels.json: a red panel 10 units in front of a green one, seen
// orthographically, one unit per pixel.
// scenes/shadow_*.json: a grey floor with a blue back wall and an orange box,
// lit by the sun (0.5, 0.8, -0.6); see the shadow tests.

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

// scenes/shadow_debug.json: the shadow fixture at 128 x 96 with the debug
// view off, on and off again; scenes/shadow_debug_graph.json: the debug view
// asked for by the graph's shadow node. The lit scene fills the centre half at
// half size; quarter-screen tiles (32 x 24) around it each show one quantity
// of the whole screen shrunk four times: screen pixel (x, y) in tile pixel
// (x / 4, y / 4). The fixture stores no normals (rebuilt from depth) and has
// no lights. Golden tolerance 4 per channel, 16 pixels beyond.
TEST_F(EffectScenes, ShadowDebugViewShowsItsTilesAroundTheScene)
{
    // The last run's shots stay for the probes below.
    for (const char* script : {"shadow_debug_graph", "shadow_debug"}) {
        SCOPED_TRACE(script);
        const int code = run(std::string(script) + ".json", "--size 128x96");
        if (skipped)
            GTEST_SKIP() << "no OpenGL for kterra-run";
        ASSERT_EQ(code, 0) << errors();
        expectGolden(std::string(script) + ".png", "shadow_debug.golden.png", 4, 16);
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
    const Image off = shot("shadow_debug_off.png"), debug = shot("shadow_debug.png");
    ASSERT_EQ(off.width, 128);
    ASSERT_EQ(debug.width, 128);
    EXPECT_EQ(compareImages(shot("shadow_debug_again.png"), off, 0).pixelsBeyond, 0)
        << "switching the debug view off gives the plain picture back";

    // The centre: the plain picture at half size (each pixel shows one of the
    // two columns it covers, the one of its own parity), its lit floor and
    // the box's shadow where they were: the mask is the same. Depth-rebuilt
    // normals differ on a few silhouettes.
    int differing = 0;
    for (int y = 24; y < 72; ++y)
        for (int x = 32; x < 96; ++x) {
            const uint8_t *a = debug.at(x, y), *b = off.at(2 * (x - 32) + x % 2, 2 * (y - 24));
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(a[c]) - int(b[c])));
            differing += largest > 2;
        }
    EXPECT_LE(differing, 64 * 48 / 50) << "the centre is not the scene at half size";

    // Probes: lit floor at (24, 80), the box's shadow on the floor at (44, 64),
    // the sky at (110, 10); tile t at column tx, row ty shows pixel (x, y)
    // at (32 tx + x / 4, 24 ty + y / 4).
    const int litFloor = off.at(24, 80)[0];
    ASSERT_GT(litFloor, 150);
    ASSERT_LT(off.at(44, 64)[0], 80) << "the fixture's shadow moved";
    auto tile = [&](int tx, int ty, int x, int y) { return debug.at(32 * tx + x / 4, 24 * ty + y / 4); };
    for (int tx : {0, 1}) {
        SCOPED_TRACE(tx == 0 ? "mask rgb" : "mask alpha");
        EXPECT_EQ(brightness(debug, 32 * tx + 6, 20), 3 * 255) << "lit floor: no shadow in the mask";
        EXPECT_LT(brightness(debug, 32 * tx + 11, 16), 3 * 40) << "the box's shadow in the mask";
        EXPECT_EQ(brightness(debug, 32 * tx + 27, 2), 3 * 255) << "nothing drawn: no shadow";
    }
    // Decoded normal: the floor's normal (0, 1, 0) in eye space, x 0.5 + 0.5.
    const double eye[3] = {6, 9, 16}, target[3] = {0, 2, -2};
    double back[3], length = 0;
    for (int i = 0; i < 3; ++i) {
        back[i] = eye[i] - target[i];
        length += back[i] * back[i];
    }
    length = std::sqrt(length);
    const double nz = back[1] / length, ny = std::sqrt(1 - nz * nz);  // no x: the right axis is level
    const int normal[3] = {128, int(std::lround((ny * 0.5 + 0.5) * 255)), int(std::lround((nz * 0.5 + 0.5) * 255))};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(tile(2, 0, 24, 80)[c], normal[c], 3) << "decoded normal, channel " << c;
    // Raw normal sample, accumulated light and its alpha: nothing stored.
    for (const auto& t : {std::pair<int, int>{3, 0}, {0, 1}, {0, 2}})
        EXPECT_EQ(brightness(debug, 32 * t.first + 6, 24 * t.second + 20), 0) << t.first << "," << t.second;
    // Material: the floor's normal comes from depth (black), the sky takes
    // no light (white).
    EXPECT_EQ(brightness(debug, 32 * 3 + 6, 24 + 20), 0);
    EXPECT_EQ(brightness(debug, 32 * 3 + 27, 24 + 2), 3 * 255);
    // Cascade tint: the lit floor here is in cascade 1 (10 to 40 m), tinted
    // (1, 1, 0.5) with the weight (1 + 0.05) x 0.65 + 0.35.
    const double weight = 1.05 * 0.65 + 0.35;
    EXPECT_NEAR(tile(3, 2, 24, 80)[0], std::min(255.0, litFloor * weight), 3);
    EXPECT_NEAR(tile(3, 2, 24, 80)[1], std::min(255.0, litFloor * weight), 3);
    EXPECT_NEAR(tile(3, 2, 24, 80)[2], litFloor * 0.5 * weight, 3);
    // The cascade maps' depth bands along the bottom: green, yellow, red and
    // blue; the near cascades show the floor.
    const int hues[4][3] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE("cascade " + std::to_string(t));
        int banded = 0, wrong = 0;
        for (int y = 72; y < 96; ++y)
            for (int x = 32 * t; x < 32 * t + 32; ++x) {
                const uint8_t* p = debug.at(x, y);
                const int top = std::max({p[0], p[1], p[2]});
                if (top < 16)
                    continue;
                ++banded;
                for (int c = 0; c < 3; ++c)
                    wrong += hues[t][c] ? std::abs(int(p[c]) - top) > 1 : p[c] > 1;
            }
        EXPECT_EQ(wrong, 0);
        if (t < 2)
            EXPECT_GE(banded, 8);
    }
}

// scenes/shadow_debug_normals.json: the debug view over the model floor of
// sun_normals, whose stored normals lean 45 degrees towards +x (seen from
// straight above, z up the screen): the decoded normal tile shows the stored
// normal, (0.71, 0, 0.71) in eye space, not the depth normal (0, 0, 1); the
// raw samples alternate between the fine and the coarse sample of each
// column pair; the material tile is white (the model lights itself).
TEST_F(EffectScenes, ShadowDebugViewDecodesStoredNormals)
{
    const int code = run("shadow_debug_normals.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const Image debug = shot("shadow_debug_normals.png");
    ASSERT_EQ(debug.width, 128);
    const int leaning = int(std::lround((std::sqrt(0.5) * 0.5 + 0.5) * 255));
    int alternating = 0;
    for (int y = 2; y < 22; y += 4)
        for (int x = 2; x < 30; x += 2) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const uint8_t* n = debug.at(64 + x, y);
            EXPECT_NEAR(n[0], leaning, 3);
            EXPECT_NEAR(n[1], 128, 3);
            EXPECT_NEAR(n[2], leaning, 3);
            const uint8_t *even = debug.at(96 + x, y), *odd = debug.at(96 + x + 1, y);
            alternating += !std::equal(even, even + 3, odd);
            EXPECT_EQ(brightness(debug, 96 + x, 24 + y), 3 * 255) << "material";
        }
    EXPECT_GE(alternating, 5 * 14 - 2) << "the raw samples of a column pair";
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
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
