#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Features/FeatureGeometry.h"

namespace {

using namespace Features;
using namespace Features::Geometry;

constexpr double kLatLimit = 85.0511287798066;

int32_t addRing(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices,
                const std::vector<std::array<double, 2>>& points, uint8_t partFlags = PartClosed,
                const std::vector<uint8_t>& flags = {})
{
    parts.push_back({static_cast<int32_t>(vertices.size()), static_cast<int32_t>(points.size()), partFlags});
    for (size_t i = 0; i < points.size(); ++i) {
        BuildVertex v;
        v.position[0] = points[i][0];
        v.position[1] = points[i][1];
        v.flags = i < flags.size() ? flags[i] : VertexCollected;
        vertices.push_back(v);
    }
    return static_cast<int32_t>(parts.size()) - 1;
}

std::vector<std::array<double, 2>> ringOf(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& v,
                                          int32_t p)
{
    std::vector<std::array<double, 2>> out;
    for (int32_t j = 0; j < parts[p].count; ++j)
        out.push_back({v[parts[p].first + j].position[0], v[parts[p].first + j].position[1]});
    return out;
}

SubdivideFactor cells(int32_t n)
{
    return [n](const GridTile&, int32_t& out) {
        out = n;
        return true;
    };
}

} // namespace

TEST(FeatureGeometry, TheWorldTileIsTwoTrianglesToTheMercatorLimits)
{
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    buildTileGrid({GridTile{0, 0, 0}}, nullptr, parts, vertices);
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(vertices.size(), 6u);
    const double expected[6][2] = {{-180, -kLatLimit}, {180, -kLatLimit}, {180, kLatLimit},
                                   {180, kLatLimit},   {-180, kLatLimit}, {-180, -kLatLimit}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(vertices[i].position[0], expected[i][0], 1e-9) << i;
        EXPECT_NEAR(vertices[i].position[1], expected[i][1], 1e-9) << i;
        EXPECT_EQ(vertices[i].number, -1);
    }
    // With four cells per side: 32 triangles, the first in the south-west cell.
    parts.clear();
    vertices.clear();
    buildTileGrid({GridTile{1, 0, 1}}, cells(4), parts, vertices);
    EXPECT_EQ(parts.size(), 32u);
    EXPECT_NEAR(vertices[0].position[0], 0, 1e-9);
    EXPECT_NEAR(vertices[0].position[1], 0, 1e-9);
    EXPECT_NEAR(vertices[1].position[0], 45, 1e-9);
}

TEST(FeatureGeometry, RingsAreCutAtTheGridLinesOfTheirTile)
{
    // Tile (1, 0, 1): longitudes 0 to 180, latitudes 0 to the limit; factor 2
    // gives rows at latitude 0 and ~66.51, columns at 0 and 90, and diagonals.
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    addRing(parts, vertices, {{80, 10}, {100, 10}, {100, 20}, {80, 20}});
    int32_t first = 0;
    subdivideRings(parts, vertices, first, 1, {GridTile{1, 0, 1}}, cells(2));
    const auto ring = ringOf(parts, vertices, first);
    // The south edge crosses the column at 90 and nothing else (the row lines
    // at latitude 0 and ~66.5 are parallel to it, the diagonals lie elsewhere).
    ASSERT_GE(ring.size(), 6u);
    EXPECT_DOUBLE_EQ(ring[0][0], 80);
    EXPECT_NEAR(ring[1][0], 90, 1e-9);
    EXPECT_NEAR(ring[1][1], 10, 1e-9);
    EXPECT_EQ(vertices[parts[first].first + 1].flags & VertexCollected, 0) << "cut vertices are not collected";
    EXPECT_DOUBLE_EQ(ring[2][0], 100);
    bool crossedNorth = false;
    for (const auto& p : ring)
        crossedNorth = crossedNorth || (std::fabs(p[0] - 90) < 1e-9 && std::fabs(p[1] - 20) < 1e-9);
    EXPECT_TRUE(crossedNorth) << "the north edge is cut at the column too";

    // A ring inside one grid triangle keeps its vertices.
    parts.clear();
    vertices.clear();
    addRing(parts, vertices, {{100, 2}, {101, 2}, {101, 3}});
    first = 0;
    subdivideRings(parts, vertices, first, 1, {GridTile{1, 0, 1}}, cells(2));
    EXPECT_EQ(ringOf(parts, vertices, first).size(), 3u);
}

TEST(FeatureGeometry, WithoutAFactorNothingIsCutAndClosingDuplicatesGo)
{
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    addRing(parts, vertices, {{1, 1}, {2, 1}, {2, 2}, {1, 1}});
    int32_t first = 0;
    const SubdivideFactor none = [](const GridTile&, int32_t&) { return false; };
    subdivideRings(parts, vertices, first, 1, {GridTile{0, 0, 0}, GridTile{1, 1, 1}}, none);
    const auto ring = ringOf(parts, vertices, first);
    EXPECT_EQ(ring, (std::vector<std::array<double, 2>>{{1, 1}, {2, 1}, {2, 2}})) << "the closing repeat goes";

    // An open line keeps its last vertex (even back at its start), and the
    // edge it does not draw, back to its start, gets no cuts.
    parts.clear();
    vertices.clear();
    addRing(parts, vertices, {{80, 10}, {100, 10}, {100, 20}, {80, 10}}, 0);
    first = 0;
    subdivideRings(parts, vertices, first, 1, {GridTile{1, 0, 1}}, cells(2));
    const auto line = ringOf(parts, vertices, first);
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(line.front(), (std::array<double, 2>{80, 10}));
    EXPECT_EQ(line.back(), (std::array<double, 2>{80, 10}));
}

TEST(FeatureGeometry, OrientationKeepsTheNoSegmentMarksOnTheirEdges)
{
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    const double up[3] = {0, 0, 1};
    // Counter-clockwise outer ring: unchanged.
    addRing(parts, vertices, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    orientRings(parts, vertices, 0, 1, up);
    EXPECT_EQ(ringOf(parts, vertices, 0)[1], (std::array<double, 2>{1, 0}));
    // Clockwise, with the edge (1,1)->(1,0) marked: reversed, and the mark
    // moves to the vertex the same edge now starts at, (1,0).
    addRing(parts, vertices, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, PartClosed,
            {VertexCollected, VertexCollected, VertexCollected | VertexNoSegment, VertexCollected});
    orientRings(parts, vertices, 1, 1, up);
    const auto ring = ringOf(parts, vertices, 1);
    EXPECT_EQ(ring, (std::vector<std::array<double, 2>>{{1, 0}, {1, 1}, {0, 1}, {0, 0}}));
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ((vertices[parts[1].first + j].flags & VertexNoSegment) != 0, j == 0) << j;
    // A counter-clockwise hole is turned clockwise.
    addRing(parts, vertices, {{0, 0}, {1, 0}, {1, 1}}, PartClosed | PartHole);
    orientRings(parts, vertices, 2, 1, up);
    EXPECT_EQ(ringOf(parts, vertices, 2)[0], (std::array<double, 2>{1, 1}));
}

TEST(FeatureGeometry, WeldingAndEdgeAdjacencyOfTwoTriangles)
{
    Positions positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    Positions normals(6, {0, 0, 1});
    std::vector<uint32_t> indices;
    weldVertices(positions, &normals, indices, 0);
    EXPECT_EQ(positions.size(), 4u);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
    // Different normals keep all six; the base offsets the indices.
    Positions apart = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    Positions turned = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    std::vector<uint32_t> more;
    weldVertices(apart, &turned, more, 10);
    EXPECT_EQ(apart.size(), 6u);
    EXPECT_EQ(more.front(), 10u);

    std::vector<std::array<int32_t, 4>> edges;
    buildEdgeAdjacency(0, indices, edges);
    ASSERT_EQ(edges.size(), 5u);
    int shared = 0;
    for (const auto& e : edges)
        if ((e[0] == 2 && e[1] == 0) || (e[0] == 0 && e[1] == 2)) {
            ++shared;
            EXPECT_EQ(e[2], 1);
            EXPECT_EQ(e[3], 3);
        } else {
            EXPECT_EQ(e[2], e[3]) << "border edges name their one triangle twice";
        }
    EXPECT_EQ(shared, 1);
}

TEST(FeatureGeometry, SkirtsWallsAndFlatTriangles)
{
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    addRing(parts, vertices, {{0, 0}, {10, 0}, {10, 10}}, PartClosed,
            {VertexCollected | VertexNoSegment, VertexCollected, VertexCollected});
    for (BuildVertex& v : vertices) {
        v.position[2] = 100;
        v.normal[2] = -1;
    }
    Positions skirt;
    buildSkirts(parts, vertices, 0, 1, 0, skirt);
    EXPECT_TRUE(skirt.empty()) << "length 0";
    buildSkirts(parts, vertices, 0, 1, 8, skirt);
    ASSERT_EQ(skirt.size(), 6u) << "one marked edge";
    EXPECT_DOUBLE_EQ(skirt[0][2], 100 - 8 - 0.125);  // along the normal, and a 64th of the length down
    EXPECT_DOUBLE_EQ(skirt[2][0], 10);
    EXPECT_DOUBLE_EQ(skirt[2][2], 100);

    int32_t roof = 0, roofCount = 1;
    copyRings(parts, vertices, roof, roofCount);
    ASSERT_EQ(roof, 1);
    for (int32_t j = 0; j < 3; ++j)
        vertices[parts[roof].first + j].position[2] = 130;
    Positions walls, wallNormals;
    buildWalls(parts, vertices, 0, 1, roof, 1, walls, wallNormals);
    ASSERT_EQ(walls.size(), 12u) << "two walls: the marked edge has none";
    EXPECT_NEAR(wallNormals[0][0], 1, 1e-12) << "the east wall faces east";
    buildWalls(parts, vertices, 0, 1, roof, 2, walls, wallNormals);
    EXPECT_EQ(walls.size(), 12u) << "runs of different counts";

    Positions flat, flatNormals;
    appendFlatTriangles(parts, vertices, 0, 1, flat, flatNormals);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_DOUBLE_EQ(flatNormals[0][2], 1);
}

TEST(FeatureGeometry, CombinedVerticesTakeTheNextNumber)
{
    int32_t counter = 7;
    BuildVertex a, b;
    a.normal[2] = 1;
    b.normal[0] = 1;
    b.counter = &counter;
    const BuildVertex* n[4] = {&a, &b, nullptr, nullptr};
    const float w[4] = {0.5f, 0.5f, 0, 0};
    const double c[3] = {0.1, 0.2, 0.3};
    const BuildVertex v = combineVertex(c, n, w);
    EXPECT_EQ(v.number, 8);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(v.position[0], static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(v.normal[0], 0.5);
    EXPECT_DOUBLE_EQ(v.normal[2], 0.5);
    const BuildVertex* plain[4] = {&a, nullptr, nullptr, nullptr};
    EXPECT_EQ(combineVertex(c, plain, w).number, -1);
}

namespace {

// Area of a closed run (shoelace, first position repeated at the end).
double runArea(const LonLatRun& r)
{
    double s = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i)
        s += r[i][0] * r[i + 1][1] - r[i + 1][0] * r[i][1];
    return std::fabs(s) / 2;
}

} // namespace

TEST(FeatureGeometryAntimeridian, RingsAcrossItAreCutIntoPiecesOnEitherSide)
{
    // An island from 178 E to 178 W (4 degrees wide), written with the jump
    // and written in continuous longitudes beyond 180 (as some exporters do).
    std::vector<LonLatRun> pieces;
    std::vector<std::vector<bool>> marks;
    for (const LonLatRun& island :
         {LonLatRun{{178, -16, 0}, {-178, -16, 0}, {-178, -18, 0}, {178, -18, 0}, {178, -16, 0}},
          LonLatRun{{178, -16, 0}, {182, -16, 0}, {182, -18, 0}, {178, -18, 0}, {178, -16, 0}},
          LonLatRun{{-182, -16, 0}, {-178, -16, 0}, {-178, -18, 0}, {-182, -18, 0}, {-182, -16, 0}}}) {
        SCOPED_TRACE(island[1][0]);
        ASSERT_TRUE(cutRingAtAntimeridian(island, std::vector<bool>(island.size(), false), pieces, marks));
        ASSERT_EQ(pieces.size(), 2u);
        double area = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            double lo = 1e9, hi = -1e9;
            for (const auto& p : pieces[k]) {
                lo = std::min(lo, p[0]);
                hi = std::max(hi, p[0]);
            }
            EXPECT_GE(lo, -180.0);
            EXPECT_LE(hi, 180.0);
            EXPECT_NEAR(hi - lo, 2.0, 1e-9) << "each piece is 2 degrees wide, none spans the map";
            area += runArea(pieces[k]);
            // The edge along the cut is marked: no outline is drawn along it.
            int cutEdges = 0;
            for (size_t i = 0; i + 1 < pieces[k].size(); ++i)
                if (std::fabs(std::fabs(pieces[k][i][0]) - 180) < 1e-9 &&
                    std::fabs(std::fabs(pieces[k][i + 1][0]) - 180) < 1e-9) {
                    EXPECT_TRUE(marks[k][i]);
                    ++cutEdges;
                }
            EXPECT_EQ(cutEdges, 1);
        }
        EXPECT_NEAR(area, 8.0, 1e-9);
    }

    // Not crossing, and around a pole (the jump runs along the map's edge):
    // left alone.
    const LonLatRun plain = {{10, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 0, 0}};
    EXPECT_FALSE(cutRingAtAntimeridian(plain, std::vector<bool>(plain.size(), false), pieces, marks));
    const LonLatRun pole = {{-180, -80, 0}, {0, -70, 0}, {180, -80, 0}, {180, -90, 0}, {-180, -90, 0}, {-180, -80, 0}};
    EXPECT_FALSE(cutRingAtAntimeridian(pole, std::vector<bool>(pole.size(), false), pieces, marks));
    // A band right round the earth written by its corners: its steps from
    // -180 to 180 would fold it onto one meridian; it is left as given.
    const LonLatRun band = {{-180, 60, 0}, {180, 60, 0}, {180, 80, 0}, {-180, 80, 0}, {-180, 60, 0}};
    EXPECT_FALSE(cutRingAtAntimeridian(band, std::vector<bool>(band.size(), false), pieces, marks));
    LonLatRun outline = band;
    std::vector<bool> outlineMarks(outline.size(), false);
    EXPECT_FALSE(cutLineAtAntimeridian(outline, outlineMarks, true));
    EXPECT_EQ(outline, band);
}

TEST(FeatureGeometryAntimeridian, LinesAcrossItAreCutWithTheGapMarked)
{
    // With the jump, and in continuous longitudes beyond 180.
    for (LonLatRun line : {LonLatRun{{170, 60, 0}, {-170, 62, 0}, {-160, 62, 0}},
                           LonLatRun{{170, 60, 0}, {190, 62, 0}, {200, 62, 0}}}) {
        std::vector<bool> marks(line.size(), false);
        ASSERT_TRUE(cutLineAtAntimeridian(line, marks, false));
        ASSERT_EQ(line.size(), 5u);
        const double expected[5][2] = {{170, 60}, {180, 61}, {-180, 61}, {-170, 62}, {-160, 62}};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(line[i][0], expected[i][0], 1e-9) << i;
            EXPECT_NEAR(line[i][1], expected[i][1], 1e-9) << i;
            EXPECT_EQ(marks[i], i == 1) << "only the jump from +180 to -180 is no segment";
        }
    }
    // Wholly beyond 180: moved onto the map, nothing cut.
    LonLatRun beyond = {{190, 62, 0}, {200, 62, 0}};
    std::vector<bool> beyondMarks(2, false);
    ASSERT_TRUE(cutLineAtAntimeridian(beyond, beyondMarks, false));
    ASSERT_EQ(beyond.size(), 2u);
    EXPECT_NEAR(beyond[0][0], -170, 1e-9);
    EXPECT_NEAR(beyond[1][0], -160, 1e-9);
    EXPECT_FALSE(beyondMarks[0]);
    LonLatRun plain = {{0, 0, 0}, {179, 0, 0}};
    std::vector<bool> plainMarks(2, false);
    EXPECT_FALSE(cutLineAtAntimeridian(plain, plainMarks, false)) << "179 degrees in one step is no jump";
}
