#include "MapObject/VectorGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Foundation/Camera.h"
#include "Image/Bitmap.h"
#include "MapObject/VectorEntity.h"

namespace {

using MapObject::PolygonTriangulation;
using MapObject::Vec3;
using MapObject::VectorEntityGeneratorCircle;
using MapObject::VectorEntityGeneratorPoly;

std::vector<Vec3> square(double lo, double hi, bool clockwise)
{
    std::vector<Vec3> s = {{lo, lo, 0}, {hi, lo, 0}, {hi, hi, 0}, {lo, hi, 0}};
    if (clockwise)
        std::reverse(s.begin(), s.end());
    return s;
}

double area(const PolygonTriangulation& t)
{
    double sum = 0;
    for (size_t i = 0; i + 2 < t.indices.size(); i += 3) {
        const Vec3& a = t.vertices[t.indices[i]];
        const Vec3& b = t.vertices[t.indices[i + 1]];
        const Vec3& c = t.vertices[t.indices[i + 2]];
        sum += std::fabs((b - a).cross(c - a).z) / 2;
    }
    return sum;
}

TEST(PolygonTriangulation, HolesStayEmptyWhateverTheirWinding)
{
    for (const bool outlineClockwise : {false, true})
        for (const bool holeClockwise : {false, true}) {
            PolygonTriangulation t;
            ASSERT_TRUE(VectorEntityGeneratorPoly::triangulate(t, square(0, 4, outlineClockwise),
                                                               {square(1, 3, holeClockwise)}, {0, 0, 1}));
            EXPECT_EQ(t.vertices.size(), 8u);
            EXPECT_EQ(t.indices.size(), 8u * 3);
            EXPECT_NEAR(area(t), 16 - 4, 1e-9) << "outline cw " << outlineClockwise << ", hole cw " << holeClockwise;
        }
}

TEST(PolygonTriangulation, BowTieGetsItsCrossingPointAndCloseTwinsMerge)
{
    PolygonTriangulation tie;
    ASSERT_TRUE(VectorEntityGeneratorPoly::triangulate(tie, {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}}, {},
                                                       {0, 0, 1}));
    EXPECT_EQ(tie.vertices.size(), 5u);
    EXPECT_EQ(tie.combined.size(), 1u);
    EXPECT_NEAR(area(tie), 2, 1e-9);

    PolygonTriangulation twins;
    ASSERT_TRUE(VectorEntityGeneratorPoly::triangulate(
        twins, {{0, 0, 0}, {1, 0, 0}, {1, 1e-17, 0}, {1, 1, 0}, {0, 1, 0}}, {}, {0, 0, 1}));
    EXPECT_EQ(twins.vertices.size(), 4u) << "points closer than the tolerance are one vertex";
}

TEST(CircleGenerator, RingsLieAcrossTheAxis)
{
    std::vector<float> v;
    std::vector<uint16_t> i;
    VectorEntityGeneratorCircle::makeRing({0, 0, 0}, {0, 1, 0}, 0, 10, 50, v, i);
    EXPECT_EQ(v.size() / 5, 200u);
    EXPECT_EQ(i.size(), 300u);
    for (size_t k = 0; k < v.size(); k += 5)
        EXPECT_NEAR(v[k + 3], 0, 1e-4) << "up (0, 1, 0): the disc lies in the x-z plane";
    EXPECT_NEAR(v[5 + 2], 10, 1e-4) << "vertex 1 starts on the x axis at the outer radius";
    // Up pointing down the y axis: the same plane, not a collapsed disc.
    std::vector<float> down;
    std::vector<uint16_t> downIdx;
    VectorEntityGeneratorCircle::makeRing({0, 0, 0}, {0, -1, 0}, 0, 10, 50, down, downIdx);
    double reach = 0;
    for (size_t k = 0; k < down.size(); k += 5) {
        EXPECT_NEAR(down[k + 3], 0, 1e-4);
        reach = std::max<double>(reach, std::hypot(down[k + 2], down[k + 4]));
    }
    EXPECT_NEAR(reach, 10, 1e-3);
    std::vector<float> ring;
    std::vector<uint16_t> ringIdx;
    VectorEntityGeneratorCircle::makeRing({0, 0, 0}, {0, 0, 1}, 5, 10, 50, ring, ringIdx);
    for (size_t k = 0; k < ring.size(); k += 5) {
        const double r = std::hypot(ring[k + 2], ring[k + 3]);
        EXPECT_TRUE(std::fabs(r - 5) < 1e-3 || std::fabs(r - 10) < 1e-3) << r;
    }
}

TEST(CircleGenerator, BoundsHoldEveryDisc)
{
    // Two circles 1000 apart: the bounds must reach both discs, not a cube
    // around the middle of the old bounds.
    MapObject::VectorEntity e(-1);
    e.type = MapObject::VectorEntity::Circles;
    e.innerSize = 5;
    e.outerSize = 8;
    e.worldPoints = {{100, 200, 0}, {1100, 200, 0}};
    e.updateOrigin();
    e.updateLocalPoints();
    e.resetBounds();
    VectorEntityGeneratorCircle generator(-1);
    Foundation::Camera camera;
    ASSERT_TRUE(generator.build(-1, camera, e, {0, 0, 1}, nullptr, 1));
    EXPECT_LE(e.bounds[0], 100 - 8);
    EXPECT_GE(e.bounds[3], 1100 + 8);
    EXPECT_LE(e.bounds[1], 200 - 8);
    EXPECT_GE(e.bounds[4], 200 + 8);
    EXPECT_LT(e.bounds[3] - e.bounds[0], 1000 + 2 * 8 + 1e-9) << "and no more than that";
}

TEST(PolygonGenerator, TextureCoordinatesOfAFlatPolygonAreFinite)
{
    const std::vector<Vec3> raw = {{8, 47, 0}, {8, 47.5, 0}, {8, 48, 0}};  // no extent in longitude
    const std::vector<float> v = VectorEntityGeneratorPoly::meshVertices(raw, {{0, 0, 0}, {0, 5, 0}, {0, 10, 0}});
    ASSERT_EQ(v.size(), 15u);
    for (float f : v)
        EXPECT_TRUE(std::isfinite(f));
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[11], 1.0f) << "the latitude still spans 0 to 1";
}

TEST(PolygonFootprint, AnLShapeIsFilledAndBlurredOnlyAtItsInnerEdges)
{
    // The L covers [0, 2] x [0, 1] and [0, 1] x [1, 2]: 128 pixels per unit.
    const std::vector<float> p = {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0};
    const std::vector<uint16_t> triangles = {0, 1, 2, 0, 2, 3, 3, 4, 5, 3, 5, 6};
    Tarv::Bitmap mask;
    VectorEntityGeneratorPoly::makeFootprint(mask, p, triangles);
    ASSERT_EQ(mask.width, 256);
    ASSERT_EQ(mask.height, 256);
    ASSERT_EQ(mask.format, Tarv::PixelFormat::Alpha8);
    auto at = [&](int x, int y) { return static_cast<int>(mask.pixels[static_cast<size_t>(y * 256 + x)]); };
    EXPECT_EQ(at(64, 64), 255);
    EXPECT_EQ(at(40, 200), 255);
    EXPECT_EQ(at(200, 200), 0) << "the empty quarter";
    // The blur averages only inside the bitmap: filled border pixels stay
    // (nearly) full instead of fading towards an imagined empty outside.
    EXPECT_GE(at(0, 0), 250);
    EXPECT_GE(at(255, 10), 250);
    // A few pixels across the inner edge at x = 128 the mask falls from full to empty.
    EXPECT_GT(at(126, 200), at(131, 200));
    EXPECT_GT(at(128, 200), 0);
    EXPECT_LT(at(128, 200), 255);
    EXPECT_EQ(at(140, 200), 0);

    // A flat extent has no area: the mask stays empty rather than dividing by zero.
    Tarv::Bitmap flat;
    VectorEntityGeneratorPoly::makeFootprint(flat, {1, 0, 0, 1, 1, 0, 1, 2, 0}, {0, 1, 2});
    EXPECT_EQ(flat.pixels[128 * 256 + 0], 0);
}

} // namespace
