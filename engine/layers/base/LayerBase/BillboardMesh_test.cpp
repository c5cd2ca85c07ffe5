#include "LayerBase/BillboardMesh.h"

#include <gtest/gtest.h>

namespace {

using namespace Render::MeshUtils;

BillboardQuadInput sized(double w, double h, int32_t alignment)
{
    BillboardQuadInput in;
    in.contentWidth = in.textureWidth = w;
    in.contentHeight = in.textureHeight = h;
    in.alignment = alignment;
    return in;
}

TEST(BillboardMesh, AlignmentPlacesTheQuadAroundItsAnchor)
{
    struct Case {
        int32_t alignment;
        double x0, y0;
    } cases[] = {
        {AlignHCenter | AlignBottom, -5, 0},   {AlignLeft | AlignTop, 0, -4},
        {AlignRight | AlignVCenter, -10, -2},  {AlignLeft | AlignRight | AlignTop, 0, -4},  // left is tested first
        {AlignVCenter | AlignBottom, -5, -2},  {0, -5, -4},
    };
    for (const Case& c : cases) {
        BillboardQuadInput in = sized(10, 4, c.alignment);
        in.anchorX = 100;
        in.anchorY = 50;
        const BillboardQuad q = layoutBillboardQuad(in);
        EXPECT_DOUBLE_EQ(q.x0, 100 + c.x0) << c.alignment;
        EXPECT_DOUBLE_EQ(q.y0, 50 + c.y0) << c.alignment;
        EXPECT_DOUBLE_EQ(q.x1 - q.x0, 10);
        EXPECT_DOUBLE_EQ(q.y1 - q.y0, 4);
    }
}

TEST(BillboardMesh, CornersTextureWindowScaleAndFlip)
{
    // 100 x 20 texels padded to 128 x 32, two world units per texel.
    BillboardQuadInput in = sized(100, 20, AlignLeft | AlignBottom);
    in.textureWidth = 128;
    in.textureHeight = 32;
    in.scaleX = in.scaleY = 2;
    in.verticalOffset = 3;
    BillboardQuad q = layoutBillboardQuad(in);
    EXPECT_FLOAT_EQ(q.fu, 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(q.fv, 20.0f / 32.0f);
    const BillboardVertex expected[4] = {
        {0, q.fv, 0, 3, 0}, {q.fu, q.fv, 200, 3, 0}, {0, 0, 0, 43, 0}, {q.fu, 0, 200, 43, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(q.vertices[i].u, expected[i].u) << i;
        EXPECT_FLOAT_EQ(q.vertices[i].v, expected[i].v) << i;
        EXPECT_FLOAT_EQ(q.vertices[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(q.vertices[i].y, expected[i].y) << i;
        EXPECT_FLOAT_EQ(q.vertices[i].z, 0) << i;
    }
    in.flip = true;
    q = layoutBillboardQuad(in);
    EXPECT_FLOAT_EQ(q.vertices[0].v, 0);
    EXPECT_FLOAT_EQ(q.vertices[2].v, q.fv);
    in.exact = true;
    q = layoutBillboardQuad(in);
    EXPECT_FLOAT_EQ(q.fu, 1);
    EXPECT_FLOAT_EQ(q.fv, 1);
}

TEST(BillboardMesh, BoundsHoldMinimumAndMaximumSizes)
{
    const double minimum[2] = {20, 10}, maximum[2] = {6, 2};
    double b[6];
    // Centred: both edges move; anchored at 0 on the left: the left edge stays.
    billboardQuadBounds(layoutBillboardQuad(sized(10, 4, AlignHCenter | AlignVCenter)), minimum, nullptr, b);
    EXPECT_DOUBLE_EQ(b[0], -10);
    EXPECT_DOUBLE_EQ(b[3], 10);
    EXPECT_DOUBLE_EQ(b[1], -5);
    EXPECT_DOUBLE_EQ(b[4], 5);
    EXPECT_DOUBLE_EQ(b[2], 0);
    EXPECT_DOUBLE_EQ(b[5], 0);
    billboardQuadBounds(layoutBillboardQuad(sized(10, 4, AlignLeft | AlignBottom)), minimum, nullptr, b);
    EXPECT_DOUBLE_EQ(b[0], 0);
    EXPECT_DOUBLE_EQ(b[3], 20);
    EXPECT_DOUBLE_EQ(b[1], -3);
    billboardQuadBounds(layoutBillboardQuad(sized(10, 4, AlignHCenter | AlignBottom)), nullptr, maximum, b);
    EXPECT_DOUBLE_EQ(b[0], -3);
    EXPECT_DOUBLE_EQ(b[3], 3);
    EXPECT_DOUBLE_EQ(b[1], 1);
    EXPECT_DOUBLE_EQ(b[4], 3);
}

TEST(BillboardMesh, ShadowQuadMovesAndInsetsTheTextureWindow)
{
    BillboardQuadInput in = sized(50, 10, AlignLeft | AlignBottom);
    in.textureWidth = 64;
    in.textureHeight = 16;
    const BillboardQuad q = layoutBillboardQuad(in);
    const double oversize[2] = {0.01, 0.02}, offset[2] = {0.1, 0.2};
    BillboardVertex s[4];
    billboardShadowQuad(q, oversize, offset, s);
    EXPECT_FLOAT_EQ(s[0].u, 0.01f - 0.1f);
    EXPECT_FLOAT_EQ(s[1].u, q.fu - 0.01f - 0.1f);
    EXPECT_FLOAT_EQ(s[2].v, 0.02f + 0.2f);
    EXPECT_FLOAT_EQ(s[0].v, q.fv - 0.02f + 0.2f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s[i].x, q.vertices[i].x);
        EXPECT_FLOAT_EQ(s[i].y, q.vertices[i].y);
    }
    const double margin[2] = {2, 1}, shift[2] = {1, -1};
    billboardHaloQuad(q, margin, shift, s);
    EXPECT_FLOAT_EQ(s[0].x, -1);
    EXPECT_FLOAT_EQ(s[3].x, 53);
    EXPECT_FLOAT_EQ(s[0].y, -2);
    EXPECT_FLOAT_EQ(s[3].y, 10);
    EXPECT_FLOAT_EQ(s[1].u, q.fu);
}

TEST(BillboardMesh, AlignmentKeywords)
{
    struct Case {
        const char* text;
        int32_t flags;
    } cases[] = {{"left", 2}, {"", 0}, {"vcenter right", 12}, {"hcenter bottom", 33}, {"top left", 18}};
    for (const Case& c : cases)
        EXPECT_EQ(parseBillboardAlignment(c.text), c.flags) << c.text;
    std::string out = "x ";
    billboardAlignmentToString(7 | 56, out);
    EXPECT_EQ(out, "x left vcenter ");
    out.clear();
    billboardAlignmentToString(1 | 16, out);
    EXPECT_EQ(out, "hcenter top ");
}

} // namespace
