// Layered drawing and comparison, the video background, the version banner
// and the compositor of the automatic graph, through the composites' render
// options and graph descriptions.
//
// scenes/layered_*.json: 64 x 48, orthographic, one unit per pixel, clear
// colour (0.1, 0.15, 0.35): a blue panel (layer 9, x -4..28, y -10..10,
// z -2), a red panel in front of it (layer 8, x -16..4, y -6..6, z 0) and a
// yellow strip (layer 10, x -30..-26, z -1).
// scenes/layered_features.json and layered_zero.json: the same scene
// compared, see their tests; layered_features_graph.json adds a green strip
// (layer 11, x -20..20, y -2..2, z -1), layered_glow.json a glowing area of a
// vector layer.
// scenes/video_*.json: 240 x 200, a composite that keeps its background, a
// red panel over the left half of the view.
// scenes/banner_*.json: 320 x 240, an empty view (banner_resized.json then
// grows it to 480 x 360).

#include "FilterGraph/DebugFont.h"
#include "Filters/ProfileFilter.h"
#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using OrqTesting::Image;

class LayeredScenes : public OrqTesting::SceneTest {};

struct Probe {
    int x, y;
    double rgb[3];
};

void expectProbes(const Image& image, const std::vector<Probe>& probes, int tolerance)
{
    for (const Probe& p : probes)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(image.at(p.x, p.y)[c], p.rgb[c] * 255.0, tolerance)
                << "pixel " << p.x << "," << p.y << " channel " << c;
}

const double kClear[3] = {0.1, 0.15, 0.35};
const double kRed[3] = {0.9, 0.1, 0.1};

// The transparent layers, their opacity and the comparison modes reach the
// passes from the composite's render options (the automatic graph) and from
// a node's own parameters. Pixels: 32,24 where red lies over blue; 22,24
// red alone; 42,24 and 56,24 blue alone; 38,24 blue alone left of a split;
// 48,24 on the split line; 32,4 background. Golden of layered_draw:
// tolerance 2, no pixel beyond.
TEST_F(LayeredScenes, TransparentLayersShowWhatLiesBehindThem)
{
    struct Case {
        const char* script;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // Red at opacity 0.5 over the blue behind it; alone it stays solid.
        {"layered_draw",
         {{32, 24, {0.5, 0.1, 0.5}}, {22, 24, {0.9, 0.1, 0.1}}, {42, 24, {0.1, 0.1, 0.9}}, {32, 4, {0.1, 0.15, 0.35}}}},
        // The node's own settings: opacity 0.25.
        {"layered_graph", {{32, 24, {0.3, 0.1, 0.7}}, {22, 24, {0.9, 0.1, 0.1}}, {42, 24, {0.1, 0.1, 0.9}}}},
        // Vertical split at 0.75 of the width: the transparent layers alone on
        // the left, the others alone on the right, a yellow line between.
        {"layered_split",
         {{32, 24, {0.9, 0.1, 0.1}},
          {38, 24, {0.1, 0.15, 0.35}},
          {48, 24, {1.0, 1.0, 0.0}},
          {56, 24, {0.1, 0.1, 0.9}},
          {56, 4, {0.1, 0.15, 0.35}}}},
        // Cross-fade at 0.5 with depth differences marked: red where both
        // groups have surfaces at different depths, an even mix elsewhere.
        {"layered_marks",
         {{32, 24, {1.0, 0.0, 0.0}}, {22, 24, {0.5, 0.125, 0.225}}, {42, 24, {0.1, 0.125, 0.625}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RUN_SCENE(std::string(c.script) + ".json");
        const Image image = shot(std::string(c.script) + ".png");
        ASSERT_EQ(image.width, 64);
        expectProbes(image, c.probes, 3);
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
        if (std::string(c.script) == "layered_draw")
            expectGolden("layered_draw.png", "layered_draw.golden.png", 2, 0);
    }
}

// Comparison with the plain blend (mode 0) and the blue panel as a feature
// layer, through the render options: the yellow strip (the other layers)
// shows where nothing lies in front of it, the red panel (transparent layers)
// alone stays red, the blue panel lies over the rest and, where the red panel
// hides it, at the hidden-feature opacity 0.25.
TEST_F(LayeredScenes, FeatureLayersLieOverTheComparison)
{
    RUN_SCENE("layered_features.json");
    const Image image = shot("layered_features.png");
    ASSERT_EQ(image.width, 64);
    expectProbes(image,
                 {{4, 24, {0.9, 0.9, 0.1}},
                  {22, 24, {0.9, 0.1, 0.1}},
                  {32, 24, {0.7, 0.1, 0.3}},
                  {42, 24, {0.1, 0.1, 0.9}},
                  {32, 4, {0.1, 0.15, 0.35}}},
                 3);

    // A compare node bound to the composite's feature layers, a green strip
    // (layer 11, x -20..20, y -2..2, z -1), over a plain cross-fade at 0.5:
    // solid where it lies in front of what the two groups show (the blue
    // alone, the empty background), at the node's default hidden-feature
    // opacity 0.5 where the red lies in front of it, and the cross-fade
    // untouched off the strip.
    RUN_SCENE("layered_features_graph.json");
    const Image graph = shot("layered_features_graph.png");
    ASSERT_EQ(graph.width, 64);
    expectProbes(graph,
                 {{32, 24, {0.3, 0.5, 0.3}},
                  {22, 24, {0.3, 0.5125, 0.1625}},
                  {42, 24, {0.1, 0.9, 0.1}},
                  {14, 24, {0.1, 0.9, 0.1}},
                  {42, 30, {0.1, 0.125, 0.625}}},
                 3);
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// A layered-compare node with the plain blend at opacity 0 from its first
// frame on: the other layers (blue panel, yellow strip) must still be drawn,
// since the blend shows them wherever they lie behind the red panel or alone.
TEST_F(LayeredScenes, PlainBlendAtOpacityZeroStillShowsTheOtherLayers)
{
    RUN_SCENE("layered_zero.json");
    const Image image = shot("layered_zero.png");
    ASSERT_EQ(image.width, 64);
    expectProbes(image,
                 {{4, 24, {0.9, 0.9, 0.1}},
                  {22, 24, {0.9, 0.1, 0.1}},
                  {32, 24, {0.1, 0.1, 0.9}},
                  {42, 24, {0.1, 0.1, 0.9}},
                  {32, 4, {0.1, 0.15, 0.35}}},
                 3);
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// "blur-selection" on a layered-draw node draws the selection glow over the
// node's result: a dark green area of a vector layer marked to glow (x 8..24,
// y 12..20, over the background) gains half its colour again, and the rest of
// the picture, the transparent red over the blue, stays as without it.
TEST_F(LayeredScenes, LayeredDrawNodeDrawsTheSelectionGlowWhenAsked)
{
    RUN_SCENE("layered_glow.json");
    const Image off = shot("layered_glow_off.png");
    const Image on = shot("layered_glow.png");
    ASSERT_EQ(off.width, 64);
    ASSERT_EQ(on.width, 64);
    expectProbes(off, {{48, 8, {0.0, 0.4, 0.0}}, {32, 24, {0.3, 0.1, 0.7}}}, 3);
    expectProbes(on, {{48, 8, {0.0, 0.6, 0.0}}, {32, 24, {0.3, 0.1, 0.7}}, {42, 24, {0.1, 0.1, 0.9}}}, 4);
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// An opacity of 1 or more leaves the transparent layers solid: the scene is
// drawn as without them.
TEST_F(LayeredScenes, OpaqueTransparentLayersDrawTheSceneAsUsual)
{
    RUN_SCENE("layered_plain.json");
    const Image plain = shot("layered_plain.png");
    RUN_SCENE("layered_opaque.json");
    const Image opaque = shot("layered_opaque.png");
    ASSERT_EQ(plain.width, 64);
    expectProbes(plain, {{32, 24, {0.9, 0.1, 0.1}}, {42, 24, {0.1, 0.1, 0.9}}}, 3);
    const OrqTesting::ImageDifference d = OrqTesting::compareImages(opaque, plain, 0);
    EXPECT_TRUE(d.sameShape);
    EXPECT_EQ(d.pixelsBeyond, 0);
}

// The video test pattern (clears of colour and depth) lies under the scene:
// the bars at depth 0 and the centre rectangle at depth 0.0001 hide the red
// panel, the rest at depth 1 lets it through. Pixels from the top left.
TEST_F(LayeredScenes, VideoTestPatternLiesUnderTheScene)
{
    const double black[3] = {0, 0, 0}, white[3] = {1, 1, 1}, green[3] = {0, 0.5, 0}, teal[3] = {0, 0.5, 0.5};
    const std::vector<Probe> probes = {
        {60, 60, {kRed[0], kRed[1], kRed[2]}},      {220, 60, {green[0], green[1], green[2]}},
        {60, 150, {teal[0], teal[1], teal[2]}},     {220, 150, {green[0], green[1], green[2]}},
        {30, 10, {black[0], black[1], black[2]}},   {5, 10, {kRed[0], kRed[1], kRed[2]}},
        {125, 10, {white[0], white[1], white[2]}},  {150, 10, {black[0], black[1], black[2]}},
        {225, 185, {black[0], black[1], black[2]}}, {210, 185, {white[0], white[1], white[2]}},
    };
    for (const char* script : {"video_test", "video_graph"}) {
        SCOPED_TRACE(script);
        ASSERT_EQ(run(std::string(script) + ".json", "--size 240x200"), 0) << errors();
        if (skipped)
            GTEST_SKIP() << "no OpenGL for kterra-run";
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 240);
        expectProbes(image, probes, 2);
    }
}

// The cells of one banner line from its first pixel: each glyph of the text
// in the graph debugger's font, every set texel a white 2 x 2 block, nothing
// else white in the cell.
void expectBannerText(const Image& image, int left, int top, const std::string& text)
{
    const unsigned char* font = Tarv::FilterGraph::debugFontTable();
    for (size_t k = 0; k < text.size(); ++k) {
        SCOPED_TRACE(std::string("cell ") + std::to_string(k) + " of \"" + text + "\"");
        const int code = static_cast<unsigned char>(text[k]);
        int set = 0, white = 0;
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column) {
                const bool texel = font[static_cast<size_t>((code * 8 + row) * 8 + column)] != 0;
                set += texel;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const uint8_t* p = image.at(left + 16 * static_cast<int>(k) + 2 * column + dx, top + 2 * row + dy);
                        const bool isWhite = p[0] == 255 && p[1] == 255 && p[2] == 255;
                        white += isWhite;
                        if (texel)
                            EXPECT_TRUE(isWhite) << "texel " << column << "," << row;
                    }
            }
        EXPECT_EQ(white, 4 * set);
    }
}

// "show-sdk-version" writes the banner in 16 x 16 pixel cells from (16, 64):
// three lines, "Version : ", "Branch  : " and "Date    : " each followed by
// the build's value, starting at the same x so that the colons line up; the
// text is white over a black shadow two pixels right and down. After the
// view grows from 320 x 240 to 480 x 360 the cells are still 16 pixels wide
// and high. Without the option the corner keeps the background.
TEST_F(LayeredScenes, VersionBannerWritesTheBuildInTheCorner)
{
    ASSERT_EQ(run("banner_off.json", "--size 320x240"), 0) << errors();
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    const Image off = shot("banner_off.png");
    ASSERT_EQ(off.width, 320);
    const struct {
        const char* script;
        const char* size;
        int width;
    } runs[] = {{"banner_on", "--size 320x240", 320}, {"banner_resized", "--size 480x360", 480}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.script);
        ASSERT_EQ(run(std::string(r.script) + ".json", r.size), 0) << errors();
        const Image on = shot(std::string(r.script) + ".png");
        ASSERT_EQ(on.width, r.width);
        const char* const lines[] = {"Version : ", "Branch  : ", "Date    : "};
        for (int line = 0; line < 3; ++line)
            expectBannerText(on, 16, 64 + 16 * line, lines[line]);
        // The shadow: two pixels right of and below the V's top left texel, black.
        const uint8_t* shadow = on.at(16 + 2 * 1 + 2, 64 + 2 * 0 + 2);
        EXPECT_EQ(int(shadow[0]) + int(shadow[1]) + int(shadow[2]), 0);
    }
    EXPECT_GT(Render::OGL20::ProfileFilter::bannerText().size(), std::string("Version : ").size());
    // Without the option the whole view is the background.
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 7)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(off.at(x, y)[c], kClear[c] * 255.0, 1) << x << "," << y;
}

// Two composites in one window, the second keeping the picture under it and
// fogged through its render options: the automatic graph runs the compositor
// for the second, so only its panel covers the first composite's picture.
TEST_F(LayeredScenes, AutomaticGraphCompositesALaterCompositeOverTheFirst)
{
    RUN_SCENE("compositor_plain.json");
    const Image plain = shot("compositor_plain.png");
    RUN_SCENE("compositor_auto.json");
    const Image image = shot("compositor_auto.png");
    ASSERT_EQ(plain.width, 64);
    ASSERT_EQ(image.width, 64);
    int kept = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (std::abs(x - 32) <= 5 && std::abs(y - 24) <= 5)
                continue;
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same = same && std::abs(int(image.at(x, y)[c]) - int(plain.at(x, y)[c])) <= 1;
            kept += same;
        }
    EXPECT_EQ(kept, 64 * 48 - 11 * 11) << "composite 1's picture outside the panel";
    // The panel itself is fogged towards green.
    EXPECT_GT(int(image.at(32, 24)[1]), int(std::lround(kRed[1] * 255.0)) + 10);
    EXPECT_LT(int(image.at(32, 24)[0]), int(std::lround(kRed[0] * 255.0)));
}

// scenes/compositor_video.json: compositor_auto at 240 x 200 (composite 2 fogged
// green, keeping composite 1's picture under it), then with the video test
// pattern on composite 2. Compositing first keeps composite 1's picture where
// composite 2 draws nothing; the video background suppresses the compositor,
// so the pattern, fogged, fills the window where it lies at depth 1 (which
// the compositor would have left to composite 1).
TEST_F(LayeredScenes, VideoBackgroundSuppressesTheCompositor)
{
    ASSERT_EQ(run("compositor_video.json", "--size 240x200"), 0) << errors();
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    const Image composited = shot("compositor_video_off.png"), video = shot("compositor_video.png");
    ASSERT_EQ(video.width, 240);
    ASSERT_EQ(composited.width, 240);
    expectProbes(composited, {{220, 60, {kClear[0], kClear[1], kClear[2]}}, {220, 150, {0.5, 0.5, 0.5}}}, 2);
    // The pattern's green background at depth 1, fogged at the far plane.
    const double fog[3] = {0.16, 0.82, 0.16};
    expectProbes(video,
                 {{220, 60, {fog[0], fog[1], fog[2]}},
                  {220, 150, {fog[0], fog[1], fog[2]}},
                  {5, 100, {fog[0], fog[1], fog[2]}}},
                 3);
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// A warning of a running graph reaches the engine log at warning level: the
// composite node of scenes/camera_composite_missing.json takes its camera
// from composite 7, which does not exist, and says so on every frame.
TEST_F(LayeredScenes, GraphWarningsReachTheEngineLog)
{
    RUN_SCENE("camera_composite_missing.json");
    EXPECT_NE(log().find("(kTerraSDK) Warning: RenderCore: (FilterGraph) Warning: Cannot find Composite id 7 when "
                         "kterra-composite node shall call Composite update with camera from this composite."),
              std::string::npos)
        << log();
}

} // namespace
