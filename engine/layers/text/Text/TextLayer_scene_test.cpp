// Curve-font labels as a host drives them: a "Texts" layer given a font and
// texts by command; the glyphs are rasterised from the font's curves into
// the context's text atlas.
#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

namespace {

using OrqTesting::SceneTest;

class TextScene : public SceneTest {};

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
    ASSERT_EQ(run("texts.json", "--size 96x48"), 0);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    const OrqTesting::Image image = shot("texts.png");
    ASSERT_EQ(image.width, 96);
    // "Curve" in light yellow, left of the middle, around 6 units above it.
    EXPECT_GT(lit(image, 2, 6, 50, 30, true, true, false), 40);
    // "Ab" over "cd" in light cyan, centred on x = 30.
    EXPECT_GT(lit(image, 70, 14, 86, 24, false, true, true), 10);
    EXPECT_GT(lit(image, 70, 24, 86, 34, false, true, true), 10);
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
    EXPECT_EQ(last[1][0]["text-id"].asInt(), 4);  // refused (no such font) but numbered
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
    // CPU for the atlas.
    expectGolden("texts.png", "texts.golden.png", 96, 4);
    expectGolden("texts.png", "texts_curve.golden.png", 8, 12);
    // The texts exist all the same.
    EXPECT_EQ(replies().back()["reply"][0][0]["texts"].size(), 3u);
}

} // namespace
