// The GLU tessellator through Render::PolygonTessellator: areas of the
// triangles it emits for polygons with holes and self-intersections.
#include "Filters/PolygonTessellator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Render::PolygonTessellator;
using Contour = std::vector<std::pair<double, double>>;

std::vector<std::vector<PolygonTessellator::Vertex>> records(const std::vector<Contour>& contours)
{
    std::vector<std::vector<PolygonTessellator::Vertex>> out;
    int32_t index = 0;
    for (const Contour& c : contours) {
        out.emplace_back();
        for (const auto& p : c) {
            PolygonTessellator::Vertex v;
            v.position[0] = p.first;
            v.position[1] = p.second;
            v.second[0] = p.first * 10;
            v.index = index++;
            out.back().push_back(v);
        }
    }
    return out;
}

double triangleArea(const PolygonTessellator::Vertex* t)
{
    return 0.5 * ((t[1].position[0] - t[0].position[0]) * (t[2].position[1] - t[0].position[1]) -
                  (t[2].position[0] - t[0].position[0]) * (t[1].position[1] - t[0].position[1]));
}

const double kUp[3] = {0, 0, 1};
const Contour kSquare = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
const Contour kHole = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};  // clockwise
const Contour kShifted = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
const Contour kBowTie = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};

TEST(PolygonTessellator, TriangleAreasOfPolygonsWithHolesAndCrossings)
{
    struct Case {
        const char* name;
        std::vector<Contour> contours;
        int32_t rule;
        double area;
    };
    const Case cases[] = {
        {"square", {kSquare}, PolygonTessellator::Positive, 16},
        {"clockwise square under the positive rule", {{kSquare.rbegin(), kSquare.rend()}}, PolygonTessellator::Positive, 0},
        {"square with a hole", {kSquare, kHole}, PolygonTessellator::NonZero, 12},
        {"overlap, odd", {kSquare, kShifted}, PolygonTessellator::Odd, 24},
        {"overlap, non-zero", {kSquare, kShifted}, PolygonTessellator::NonZero, 28},
        {"overlap, counted twice", {kSquare, kShifted}, PolygonTessellator::AbsGeqTwo, 4},
        {"bow tie", {kBowTie}, PolygonTessellator::NonZero, 2},
    };
    for (const Case& c : cases) {
        PolygonTessellator t;
        t.windingRule = c.rule;
        auto contours = records(c.contours);
        t.tessellate(kUp, contours);
        EXPECT_FALSE(t.error) << c.name;
        ASSERT_EQ(t.output.size() % 3, 0u) << c.name;
        ASSERT_EQ(t.primitiveStarts.size(), t.output.size() / 3) << c.name;
        double area = 0;
        for (size_t i = 0; i < t.output.size(); i += 3) {
            EXPECT_EQ(t.primitiveStarts[i / 3], static_cast<int32_t>(i)) << c.name;
            const double a = triangleArea(&t.output[i]);
            // Counter-clockwise; GLU may add slivers of no area where contours cross.
            EXPECT_GE(a, -1e-12) << c.name;
            area += a;
        }
        EXPECT_NEAR(area, c.area, 1e-9) << c.name;
    }
}

TEST(PolygonTessellator, CrossingsMakeCombinedVerticesThatCarryTheirData)
{
    PolygonTessellator t;
    t.windingRule = PolygonTessellator::NonZero;
    auto contours = records({kBowTie});
    t.tessellate(kUp, contours);
    int combined = 0;
    for (const auto& v : t.output)
        if (v.index == -1) {
            ++combined;
            EXPECT_DOUBLE_EQ(v.position[0], 1);
            EXPECT_DOUBLE_EQ(v.position[1], 1);
            // The second point is interpolated like the position (x * 10).
            EXPECT_NEAR(v.second[0], 10, 1e-6);
        }
    EXPECT_EQ(combined, 2);  // the centre, once per triangle
    EXPECT_EQ(t.polygonCount, 1);
}

TEST(PolygonTessellator, BoundaryLoopsAndEdgeFlags)
{
    PolygonTessellator loops;
    loops.boundaryOnly = true;
    loops.windingRule = PolygonTessellator::NonZero;
    auto contours = records({kSquare, kHole});
    loops.tessellate(kUp, contours);
    ASSERT_EQ(loops.primitiveStarts, (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(loops.output.size(), 8u);

    PolygonTessellator triangle;
    auto one = records({{{0, 0}, {1, 0}, {0, 1}}});
    triangle.tessellate(kUp, one);
    ASSERT_EQ(triangle.output.size(), 3u);
    for (const auto& v : triangle.output)
        EXPECT_TRUE(v.flags & PolygonTessellator::BoundaryEdge);

    // Inside a square, the diagonal is no boundary edge: of the six edges of
    // the two triangles exactly four lie on the outline.
    PolygonTessellator square;
    auto quad = records({kSquare});
    square.tessellate(kUp, quad);
    ASSERT_EQ(square.output.size(), 6u);
    int boundary = 0;
    for (const auto& v : square.output)
        boundary += (v.flags & PolygonTessellator::BoundaryEdge) ? 1 : 0;
    EXPECT_EQ(boundary, 4);
}

} // namespace
