// Curve-font labels as a host drives them: a "Texts" layer given a font and
// texts by command; the glyphs are rasterised from the font's curves into
// the context's text atlas.
#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <cstdlib>

namespace {

using OrqTesting::SceneTest;

class TextScene : public SceneTest {};

// Atlas text needs the engine's "slugcpu" method; 64 pixels per em are plenty
// for these sizes and keep the glyph rasterising short.
const char* const kAtlasTextOptions =
    "--size 96x48 --initialize '{\"textRenderingMethod\": [\"sluggpu\", \"slugcpu\"], "
    "\"textTextureAtlasPixelsPerEm\": 64}'";

// Pixels of a region that are clearly lit in the given colour's channels.
int lit(const OrqTesting::Image& image, int x0, int y0, int x1, int y1, bool red, bool green, bool blue)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = image.at(x, y);
            n += (p[0] > 150) == red && (p[1] > 150) == green && (p[2] > 150) == blue;
        }
    return n;
}

TEST_F(TextScene, CurveTextFromTheAtlas)
{
    ASSERT_EQ(run("texts.json", kAtlasTextOptions),
              0);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    const OrqTesting::Image image = shot("texts.png");
    ASSERT_EQ(image.width, 96);
    // "Curve" in light yellow, left of the middle, around 6 units above it.
    EXPECT_GT(lit(image, 2, 6, 50, 30, true, true, false), 40);
    // "Ab" over "cd" in light cyan, centred on x = 30 (small atlas glyphs light few pixels fully).
    EXPECT_GT(lit(image, 70, 14, 86, 24, false, true, true), 4);
    EXPECT_GT(lit(image, 70, 24, 86, 34, false, true, true), 4);
    // Nothing lit where no text is.
    EXPECT_EQ(lit(image, 52, 30, 66, 48, true, true, true) + lit(image, 52, 30, 66, 48, true, true, false), 0);
    expectGolden("texts.png", "texts.golden.png", 8, 12);

    const auto replies = this->replies();
    ASSERT_GE(replies.size(), 4u);
    EXPECT_EQ(replies[1]["reply"]["executeOut"][0][0]["font-id"].asInt(), 1);
    EXPECT_EQ(replies[2]["reply"][2][0]["text-id"].asInt(), 3);
    ASSERT_GE(replies.size(), 5u);
    const Json::Value& last = replies[replies.size() - 2]["reply"];
    EXPECT_EQ(last[0][0]["texts"].size(), 3u);
    EXPECT_EQ(last[0][0]["texts"][1]["text"].asString(), "Ab\ncd");
    // Refused (no such font) but numbered, the reason beside the number.
    EXPECT_EQ(last[1][0][0]["text-id"].asInt(), 4);
    EXPECT_EQ(last[1][0][1]["error"].asString(),
              "addText: text 4 is not drawn: font id 7 is not registered (addFont answers the ids).");
    // A font file that does not exist: its text never shows, the view settles
    // and keeps the other texts.
    EXPECT_EQ(replies.back()["reply"][0][0]["font-id"].asInt(), 2);
    EXPECT_EQ(replies.back()["reply"][1][0]["text-id"].asInt(), 6);
    expectGolden("after.png", "texts.golden.png", 8, 12);
}

// The same texts as curve meshes: the glyphs are drawn on the GPU from the
// font's curve and band textures, and come out as the atlas ones do.
TEST_F(TextScene, CurveTextDrawnOnTheGpu)
{
    ASSERT_EQ(run("texts_curve.json", "--size 96x48"), 0);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    const OrqTesting::Image image = shot("texts.png");
    ASSERT_EQ(image.width, 96);
    EXPECT_GT(lit(image, 2, 6, 50, 30, true, true, false), 40);
    EXPECT_GT(lit(image, 70, 14, 86, 24, false, true, true), 10);
    EXPECT_GT(lit(image, 70, 24, 86, 34, false, true, true), 10);
    EXPECT_EQ(lit(image, 52, 30, 66, 48, true, true, true) + lit(image, 52, 30, 66, 48, true, true, false), 0);
    // Within anti-aliasing and the drop shadow of the glyphs rasterised on the
    // CPU for the atlas (at 64 pixels per em there, so edges differ more).
    expectGolden("texts.png", "texts.golden.png", 96, 40);
    expectGolden("texts.png", "texts_curve.golden.png", 8, 12);
    // The texts exist all the same.
    EXPECT_EQ(replies().back()["reply"][0][0]["texts"].size(), 3u);
}

// Text commands the layer cannot carry out say why in the reply. An update
// to a font that is not registered leaves the text as it was drawn, and the
// scene settles afterwards: the refused update is not waited for (it made
// the layer ask for a frame after every frame).
TEST_F(TextScene, RefusedTextCommandsSayWhyAndTheSceneSettles)
{
    const int code = run("texts_refused.json", kAtlasTextOptions);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    for (const Json::Value& idle : OrqTesting::readJsonLines(out / "idle.jsonl"))
        EXPECT_TRUE(idle["settled"].asBool()) << "step " << idle["step"].asInt() << ": " << idle["frames"].asInt()
                                              << " frames";
    const OrqTesting::Image before = shot("before.png");
    const OrqTesting::Image after = shot("after.png");
    ASSERT_EQ(before.width, 96);
    EXPECT_GT(lit(before, 0, 0, 96, 48, true, true, true), 20);
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    int differing = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            differing += !std::equal(before.at(x, y), before.at(x, y) + 3, after.at(x, y));
    EXPECT_EQ(differing, 0);

    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.count(5), 1u);
    EXPECT_FALSE(byStep.at(5)["result"].asBool());
    const Json::Value& refused = byStep.at(5)["reply"];
    EXPECT_EQ(refused.isObject() ? refused["error"].asString() : "",
              "updateText: text 1 is left as it was: font id 9 is not registered (addFont answers the ids).");
    ASSERT_EQ(byStep.count(8), 1u);
    std::string said;
    const auto collect = [&said](const Json::Value& value, const auto& self) -> void {
        if (value.isObject() && value.isMember("error"))
            said += value["error"].asString() + "\n";
        else if (value.isArray())
            for (const Json::Value& element : value)
                self(element, self);
    };
    collect(byStep.at(8)["reply"], collect);
    EXPECT_EQ(said, "addText: text 2 is not drawn: font id 7 is not registered (addFont answers the ids).\n"
                    "addText: text 3 is not drawn: the text is empty.\n"
                    "addText: text 4 is not drawn: no 'font-id' is given.\n"
                    "removeText: there is no text with id 99.\n"
                    "getText: there is no text with id 99.\n");
}

// Selection tint, background, underline and drop shadow, as the text
// parameters set them; the same checks hold for curve text and atlas text.
// Atlas glyphs come from pages rasterised at a fixed size and minified, so
// their strokes (and the shadow clipped to each glyph's page cell) cover
// fewer pixels fully: the least counts of tinted and shadow pixels are given.
void expectStyledTexts(const OrqTesting::Image& image, int leastTinted, int leastShadow)
{
    ASSERT_EQ(image.width, 96);
    auto count = [&](int x0, int y0, int x1, int y1, auto&& test) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += test(image.at(x, y)) ? 1 : 0;
        return n;
    };
    auto near = [](const uint8_t* p, int r, int g, int b) {
        return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
    };
    // "Sel" (white, selected with a full red tint): red, never white.
    EXPECT_GT(count(0, 0, 48, 24, [&](const uint8_t* p) { return near(p, 255, 0, 0); }), leastTinted);
    EXPECT_EQ(count(0, 0, 48, 24, [&](const uint8_t* p) { return near(p, 255, 255, 255); }), 0);
    // "Bg": white glyphs on their cells' green background.
    EXPECT_GT(count(48, 0, 96, 24, [&](const uint8_t* p) { return near(p, 0, 128, 0); }), 60);
    EXPECT_GT(count(48, 0, 96, 24, [&](const uint8_t* p) { return near(p, 255, 255, 255); }), 15);
    // "un" underlined: a yellow row at least as wide as the two glyphs' ink.
    int longestRow = 0;
    for (int y = 24; y < 48; ++y)
        longestRow = std::max(longestRow, count(0, y, 48, y + 1, [&](const uint8_t* p) { return near(p, 255, 255, 0); }));
    EXPECT_GE(longestRow, 14);
    // "sh" with a magenta drop shadow (inside the glyph cells).
    EXPECT_GT(count(48, 24, 96, 48, [&](const uint8_t* p) { return near(p, 255, 0, 255); }), leastShadow);
    EXPECT_GT(count(48, 24, 96, 48, [&](const uint8_t* p) { return near(p, 255, 255, 255); }), 6);
}

TEST_F(TextScene, CurveTextStyles)
{
    ASSERT_EQ(run("texts_curve_styles.json", "--size 96x48"), 0);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    expectStyledTexts(shot("styles.png"), 30, 5);
    expectGolden("styles.png", "texts_curve_styles.golden.png", 8, 12);
}

// Atlas text (the engine's "slugcpu" method) is drawn by the atlas text
// shader from the glyph pages, with the same styles.
TEST_F(TextScene, AtlasTextStyles)
{
    ASSERT_EQ(run("texts_atlas_styles.json", kAtlasTextOptions),
              0);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    expectStyledTexts(shot("styles.png"), 3, 0);
    expectGolden("styles.png", "texts_atlas_styles.golden.png", 8, 12);
}

// A text is drawn from either side (seen from behind it is mirrored), whatever
// face culling the mesh drawn before it left on: after a mesh that culls back
// faces, and one that culls front faces, both texts come out as they do
// without culling. Checked for curve text and for atlas text.
TEST_F(TextScene, TextsDrawFromBothSidesWhateverCullingCameBefore)
{
    struct Kind {
        const char* mesh;
        const char* options;
        const char* golden;
    };
    const Kind kinds[] = {{"curve", "--size 96x48", "texts_facing_curve.golden.png"},
                          {"atlas", kAtlasTextOptions, "texts_facing_atlas.golden.png"}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.mesh);
        ASSERT_EQ(runFilled("texts_facing.json", {{"@MESH@", kind.mesh}}, kind.options), 0);
        if (skipped)
            GTEST_SKIP() << "no OpenGL for kterra-run";
        const OrqTesting::Image plain = shot("no_culling.png");
        ASSERT_EQ(plain.width, 96);
        // The text facing the camera (light yellow, left) and the one facing
        // away (light cyan, right) both show.
        EXPECT_GT(lit(plain, 2, 10, 46, 38, true, true, false), 25);
        EXPECT_GT(lit(plain, 50, 10, 94, 38, false, true, true), 25);
        expectGolden("no_culling.png", kind.golden, 8, 12);
        for (const char* name : {"after_back_culling.png", "after_front_culling.png"}) {
            SCOPED_TRACE(name);
            const OrqTesting::Image image = shot(name);
            const OrqTesting::ImageDifference d = OrqTesting::compareImages(image, plain, 8, 8, 40);
            ASSERT_TRUE(d.sameShape);
            EXPECT_EQ(d.pixelsBeyond, 0);
        }
    }
}

} // namespace
