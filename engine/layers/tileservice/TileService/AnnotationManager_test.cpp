// Painting mask and unmask polygons into tile masks, and the bookkeeping of
// what must be reloaded when painted annotations go away.
#include <gtest/gtest.h>

#include "Image/Bitmap.h"
#include "TileService/AnnotationManager.h"

namespace {

using Map2D::Annotation;
using Map2D::AnnotationManager;
using Map2D::TileFrame;

Tarv::Bitmap maskOf(uint8_t fill, int size = 16)
{
    Tarv::Bitmap b;
    b.allocate(size, size, Tarv::Alpha8, fill);
    return b;
}

// A square of the frame (0..16 units = 16 mask pixels, row 0 at y = 0).
void square(Annotation& a, double x0, double y0, double x1, double y1)
{
    a.points = {x0, y0, x1, y0, x1, y1, x0, y1};
}

TileFrame unitFrame()
{
    TileFrame f;
    f.x0 = 0;
    f.y0 = 0;
    f.x1 = 16;
    f.y1 = 16;
    f.s0 = 0;
    f.t0 = 0;
    f.s1 = 1;
    f.t1 = 1;
    return f;
}

TEST(AnnotationManagerTest, KindNamesAreExact)
{
    EXPECT_EQ(AnnotationManager::kindFromName("mask-poly"), Annotation::MaskPoly);
    EXPECT_EQ(AnnotationManager::kindFromName("unmask-poly"), Annotation::UnmaskPoly);
    EXPECT_EQ(AnnotationManager::kindFromName("line"), Annotation::Line);
    EXPECT_EQ(AnnotationManager::kindFromName("MASK-POLY"), Annotation::Poly);
    EXPECT_EQ(AnnotationManager::kindFromName(""), Annotation::Poly);
}

TEST(AnnotationManagerTest, HardEdgedUnmaskFillsTheInside)
{
    AnnotationManager m;
    Annotation& a = m.add(Annotation::UnmaskPoly, -1);
    a.size = 0;
    square(a, 4, 4, 12, 12);
    Tarv::Bitmap mask = maskOf(0);
    ASSERT_TRUE(m.paintMasks(unitFrame(), -1, mask, nullptr));
    EXPECT_TRUE(m.at(0).painted);
    int inside = 0, outside = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = mask.pixels[x + 16 * y];
            const bool in = x > 4 && x < 12 && y > 4 && y < 12;
            const bool out = x < 4 || x > 12 || y < 4 || y > 12;
            if (in) {
                EXPECT_EQ(v, 255) << x << "," << y;
                ++inside;
            }
            if (out) {
                EXPECT_EQ(v, 0) << x << "," << y;
                ++outside;
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    // Painted annotations are not painted again.
    Tarv::Bitmap again = maskOf(0);
    EXPECT_FALSE(m.paintMasks(unitFrame(), m.sequence(), again, nullptr));
}

TEST(AnnotationManagerTest, SoftEdgeRampsAcrossTheOutline)
{
    AnnotationManager m;
    Annotation& a = m.add(Annotation::MaskPoly, -1);
    a.size = 4;
    square(a, -8, -8, 8, 24);
    Tarv::Bitmap mask = maskOf(255);
    ASSERT_TRUE(m.paintMasks(unitFrame(), -1, mask, nullptr));
    // Deep inside: masked; far outside: untouched; near the edge x = 8: in between.
    EXPECT_EQ(mask.pixels[2 + 16 * 8], 0);
    EXPECT_EQ(mask.pixels[14 + 16 * 8], 255);
    const uint8_t edge = mask.pixels[8 + 16 * 8];
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

TEST(AnnotationManagerTest, LimitMaskCapsWhatUnmaskingReveals)
{
    AnnotationManager m;
    Annotation& a = m.add(Annotation::UnmaskPoly, -1);
    a.size = 0;
    square(a, 0, 0, 16, 16);
    Tarv::Bitmap mask = maskOf(0);
    Tarv::Bitmap limit = maskOf(128);
    limit.pixels[5 + 16 * 5] = 0;
    ASSERT_TRUE(m.paintMasks(unitFrame(), -1, mask, &limit));
    EXPECT_EQ(mask.pixels[8 + 16 * 8], 128);
    EXPECT_EQ(mask.pixels[5 + 16 * 5], 0);
}

TEST(AnnotationManagerTest, LinesAndOutsidePolygonsPaintNothing)
{
    AnnotationManager m;
    Annotation& line = m.add(Annotation::Line, -1);
    square(line, 0, 0, 16, 16);
    Annotation& far = m.add(Annotation::MaskPoly, -1);
    square(far, 100, 100, 120, 120);
    Tarv::Bitmap mask = maskOf(255);
    EXPECT_FALSE(m.paintMasks(unitFrame(), -1, mask, nullptr));
    EXPECT_FALSE(m.at(1).painted);
    for (uint8_t v : mask.pixels)
        ASSERT_EQ(v, 255);
}

TEST(AnnotationManagerTest, FlippedFramePaintsFromTheBottom)
{
    AnnotationManager m;
    Annotation& a = m.add(Annotation::UnmaskPoly, -1);
    a.size = 0;
    square(a, 0, 0, 16, 4);  // the low rows of the frame
    TileFrame f = unitFrame();
    f.t0 = 1;
    f.t1 = 0;
    Tarv::Bitmap mask = maskOf(0);
    ASSERT_TRUE(m.paintMasks(f, -1, mask, nullptr));
    EXPECT_EQ(mask.pixels[8 + 16 * 14], 255);  // near the bottom of the image
    EXPECT_EQ(mask.pixels[8 + 16 * 1], 0);
}

TEST(AnnotationManagerTest, RemovalGrowsTheReloadBox)
{
    AnnotationManager m;
    Annotation& first = m.add(Annotation::MaskPoly, 7);
    square(first, 0, 0, 2, 2);
    first.painted = true;
    Annotation& second = m.add(Annotation::MaskPoly, 7);
    square(second, 10, 10, 12, 12);
    m.updateBounds();
    m.resetReloadBox();
    EXPECT_FALSE(m.removeById(7));  // the last one removed was not painted
    EXPECT_EQ(m.size(), 0u);
    EXPECT_DOUBLE_EQ(m.reloadBox()[0], -1.0);
    EXPECT_DOUBLE_EQ(m.reloadBox()[2], 3.0);

    Annotation& third = m.add(Annotation::UnmaskPoly, 1);
    square(third, 5, 5, 6, 6);
    third.painted = true;
    EXPECT_TRUE(m.clear());
    EXPECT_EQ(m.sequence(), -1);
    EXPECT_DOUBLE_EQ(m.reloadBox()[0], 4.0);
}

} // namespace
