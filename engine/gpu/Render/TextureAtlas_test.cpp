// The text texture atlas without a device: keys, holders, skyline placement,
// page growth and the periodic purge.
#include "Render/TextureAtlas.h"

#include <gtest/gtest.h>

using Render::TextureAtlas;

namespace {

TEST(TextureAtlas, RowsRunLeftToRightAndRestartOnTopAtTheEdge)
{
    TextureAtlas atlas(nullptr, 64, 0);
    const int holder = 0;
    uint32_t texture = 0;
    int x = -1, y = -1;
    const int expected[4][2] = {{0, 0}, {20, 0}, {40, 0}, {0, 5}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(atlas.add({"g", i, 0}, &holder, 20, 5, nullptr, texture, x, y));
        EXPECT_EQ(x, expected[i][0]) << i;
        EXPECT_EQ(y, expected[i][1]) << i;
    }
    EXPECT_EQ(atlas.pages.size(), 1u);

    // With padding the bitmap sits inside its padded placement.
    TextureAtlas padded(nullptr, 64, 2);
    ASSERT_TRUE(padded.add({"p", 0, 0}, &holder, 10, 10, nullptr, texture, x, y));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 2);
    int w = 0, h = 0;
    ASSERT_TRUE(padded.find({"p", 0, 0}, &holder, texture, x, y, w, h));
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
}

TEST(TextureAtlas, BadSizesAreRefusedAndFullPagesGrowTheAtlas)
{
    TextureAtlas atlas(nullptr, 32, 1);
    const int holder = 0;
    uint32_t texture = 0;
    int x = 0, y = 0;
    EXPECT_FALSE(atlas.add({"a", 0, 0}, &holder, 0, 4, nullptr, texture, x, y));
    EXPECT_FALSE(atlas.add({"a", 0, 0}, &holder, 4, 33, nullptr, texture, x, y));
    EXPECT_FALSE(atlas.add({"a", 0, 0}, &holder, 31, 4, nullptr, texture, x, y)) << "padded, it fills no page";
    EXPECT_TRUE(atlas.pages.empty());
    EXPECT_TRUE(atlas.entries.empty());
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(atlas.add({"b", i, 0}, &holder, 14, 14, nullptr, texture, x, y)) << i;
    EXPECT_GT(atlas.pages.size(), 1u);
    EXPECT_EQ(atlas.entries.size(), 12u);
    // Keys order by text, then both numbers.
    EXPECT_TRUE((TextureAtlas::Key{"b", 1, 0} < TextureAtlas::Key{"b", 1, 1}));
    EXPECT_TRUE((TextureAtlas::Key{"a", 9, 9} < TextureAtlas::Key{"b", 0, 0}));
}

TEST(TextureAtlas, PagesLiveUntilEveryHolderReleasedAndAPurgeRan)
{
    TextureAtlas atlas(nullptr, 64, 0);
    const int first = 0, second = 0;
    uint32_t texture = 0;
    int x = 0, y = 0;
    ASSERT_TRUE(atlas.add({"k", 0, 0}, &first, 8, 8, nullptr, texture, x, y));
    EXPECT_TRUE(atlas.findTexture({"k", 0, 0}, &second, texture));
    EXPECT_FALSE(atlas.findTexture({"other", 0, 0}, &second, texture));
    atlas.release(&first);
    atlas.purge(1000);
    EXPECT_EQ(atlas.pages.size(), 1u) << "still held";
    atlas.release(&second);
    atlas.purge(1400);
    EXPECT_EQ(atlas.pages.size(), 1u) << "too soon after the last purge";
    atlas.changed = false;
    atlas.purge(1500);
    EXPECT_TRUE(atlas.pages.empty());
    EXPECT_TRUE(atlas.entries.empty());
    EXPECT_TRUE(atlas.changed);
}

} // namespace
