// The terrain's tile arithmetic: key rectangles, grid subdivisions against
// the elevation data's resolution, the Web Mercator to earth-centred
// conversion the globe's terrain meshes use, the quadtree walk that chooses
// the terrain tiles and the clipping of a tile's triangles to its imagery.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Compositing/TileSelection.h"
#include "Projection/IProjection.h"
#include "MapGeometry/MapGeometryLayer.h"

namespace {

TEST(MapGeometry, KeyRectangles)
{
    const double half = 20037508.342789244;
    struct Case {
        MapGeometry::TileKey key;
        double rect[4];
    };
    const Case cases[] = {{{0, 0, 0}, {-half, -half, half, half}},
                          {{1, 0, 1}, {0, 0, half, half}},
                          {{0, 1, 1}, {-half, -half, 0, 0}},
                          {{3, 4, 3}, {-half / 4, -half / 4, 0, 0}}};
    for (const Case& c : cases) {
        double r[4];
        MapGeometry::keyRectangle(c.key, r);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(r[i], c.rect[i], 1e-6) << c.key.x << "," << c.key.y << "," << c.key.lod << " [" << i << "]";
    }
}

TEST(MapGeometry, SubdivisionsFollowLevelAndElevationResolution)
{
    struct Case {
        int lod;
        double finest;
        int minSub, maxSub, expected;
    };
    const Case cases[] = {
        {0, 0, 8, 64, 48}, {1, 0, 8, 64, 36}, {2, 0, 8, 64, 28}, {3, 0, 8, 64, 16}, {12, 0, 8, 64, 16},
        {0, 0, 8, 20, 20},      // clamped by "max-subdivide"
        {10, 30, 8, 64, 16},    // cells of about 1779 m: far coarser than 30 m data
        {16, 30, 8, 64, 8},     // cells of about 27.8 m halve once
        {20, 30, 8, 64, 8},     // would halve further, "min-subdivide" keeps 8
        {20, 30, 2, 64, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapGeometry::subdivisionsFor(c.lod, c.finest, c.minSub, c.maxSub), c.expected)
            << "lod " << c.lod << " finest " << c.finest;
}

TEST(MapGeometry, MercatorToEarthCentred)
{
    struct Case {
        double lon, lat, h;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{90, 45, 1000}, Case{-179.5, -60, -50}, Case{12.5, 84, 8000}}) {
        const double x = c.lon * 111319.49079327358;
        const double y = std::log(std::tan((90 + c.lat) * M_PI / 360)) * 180 / M_PI * 111319.49079327358;
        double p[3], expected[3];
        MapGeometry::mercatorToEcef(x, y, c.h, p);
        const double g[3] = {c.lon, c.lat, c.h};
        Foundation::Geodesy::geodeticToEcef(g, expected);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], expected[i], 1e-3) << c.lon << "," << c.lat;
    }
}

} // namespace

// Skirts of a grid of columns x rows cells: 12 x (columns + rows) indices, every
// skirt triangle joins a grid edge to the vertices below it and faces outwards
// (the grid's own triangles face up).
TEST(MapGeometry, SkirtTrianglesFaceOutwardsFromEveryEdge)
{
    std::vector<uint16_t> sixteen;
    MapGeometry::appendSkirtIndices(16, 16, sixteen);
    EXPECT_EQ(sixteen.size(), 384u);
    EXPECT_EQ(*std::max_element(sixteen.begin(), sixteen.end()), 289 + 68 - 1);

    const int columns = 2, rows = 3;
    std::vector<std::array<double, 3>> p;
    for (int c = 0; c <= columns; ++c)
        for (int r = 0; r <= rows; ++r)
            p.push_back({double(c), double(r), 0});
    for (int side = 0; side < 2; ++side)
        for (int r = 0; r <= rows; ++r)
            p.push_back({double(side * columns), double(r), -1});
    for (int side = 0; side < 2; ++side)
        for (int c = 0; c <= columns; ++c)
            p.push_back({double(c), double(side * rows), -1});
    std::vector<uint16_t> idx;
    MapGeometry::appendSkirtIndices(columns, rows, idx);
    ASSERT_EQ(idx.size(), size_t(12 * (columns + rows)));
    const size_t grid = size_t(columns + 1) * (rows + 1);
    for (size_t t = 0; t < idx.size(); t += 3) {
        const auto &a = p[idx[t]], &b = p[idx[t + 1]], &c = p[idx[t + 2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // The outward direction of the edge the triangle hangs from.
        const double centre[2] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3};
        const double out[2] = {centre[0] <= 0 ? -1.0 : centre[0] >= columns ? 1.0 : 0.0,
                               centre[1] <= 0 ? -1.0 : centre[1] >= rows ? 1.0 : 0.0};
        EXPECT_GT(n[0] * out[0] + n[1] * out[1], 0) << "triangle " << t / 3;
        EXPECT_NEAR(n[2], 0, 1e-12) << "skirts hang straight down";
        int below = 0;
        for (int k = 0; k < 3; ++k)
            below += idx[t + k] >= grid ? 1 : 0;
        EXPECT_TRUE(below == 1 || below == 2) << "triangle " << t / 3;
    }
}

// ------------------------------------------------------------ tile selection

namespace {

// A planar projection with a geographic extent and no transformations.
class ExtentProjection : public Tarv::IProjection {
public:
    ExtentProjection(double west, double south, double east, double north)
    {
        bounds[0] = west;
        bounds[1] = south;
        bounds[2] = east;
        bounds[3] = north;
        hasBounds = true;
        name = "TEST:EXTENT";
    }
    bool transform(Tarv::IProjection*, double*, bool, int32_t, int32_t) override { return false; }
    bool fromGlobal(double*, bool, int32_t) override { return false; }
    bool toGlobal(double*, bool, int32_t) override { return false; }
};

// Straight down on Web Mercator metres from `height`: orthographic at
// `metresPerPixel` in a 64 x 48 window, or perspective (60 degrees) in a
// 1024 x 768 one.
Foundation::Camera topDownCamera(double x, double y, double height, double metresPerPixel, bool ortho = true)
{
    Foundation::Camera c;
    if (ortho)
        c.setViewport(0, 0, 64, 48);
    else
        c.setViewport(0, 0, 1024, 768);
    c.lookAt({x, y, height}, {x, y, 0}, {0, 1, 0});
    if (ortho)
        c.setOrthographic(-32 * metresPerPixel, 32 * metresPerPixel, -24 * metresPerPixel, 24 * metresPerPixel, 1,
                          height * 10);
    else
        c.setPerspective(60, 1, height * 10);
    c.update();
    return c;
}

} // namespace

TEST(TerrainTileSelection, StartKeysCoverTheProjectionExtent)
{
    ExtentProjection extent(-90, -60, 90, 60);
    Foundation::Camera camera = topDownCamera(0, 0, 1000, 1);
    Map::Tile::SelectionInput in;
    in.camera = &camera;
    in.compositeProjection = &extent;
    in.minLod = 3;
    std::vector<Map::Tile::TileKey> keys;
    Map::Tile::startKeys(in, keys);
    // Columns 2 to 6 (the column that begins at the east edge included),
    // rows 2 to 4 (the row that holds the south edge not).
    ASSERT_EQ(keys.size(), 15u);
    for (const Map::Tile::TileKey& k : keys) {
        EXPECT_EQ(k.lod, 3);
        EXPECT_TRUE(k.x >= 2 && k.x <= 6 && k.y >= 2 && k.y <= 4) << k.x << "," << k.y;
    }
    in.minLod = 0;
    Map::Tile::startKeys(in, keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0] == (Map::Tile::TileKey{0, 0, 0}));
}

// A projection without a geographic extent (a user's proj string, or the
// world in metres): the walk starts from the world's keys of minLod and lists
// them even when the view does not refine (a walk from the root listed
// nothing).
TEST(TerrainTileSelection, ProjectionWithoutExtentStartsFromTheWorldsKeys)
{
    class UnboundedProjection : public Tarv::IProjection {
    public:
        UnboundedProjection() { name = "NONE"; }
        bool transform(Tarv::IProjection*, double*, bool, int32_t, int32_t) override { return true; }
        bool fromGlobal(double*, bool, int32_t) override { return false; }
        bool toGlobal(double*, bool, int32_t) override { return false; }
    } unbounded;
    Foundation::Camera camera = topDownCamera(0, 0, 1e8, 1e6);
    Map::Tile::SelectionInput in;
    in.camera = &camera;
    in.compositeProjection = &unbounded;
    in.minLod = 2;
    std::vector<Map::Tile::TileKey> keys;
    Map::Tile::startKeys(in, keys);
    ASSERT_EQ(keys.size(), 16u);
    for (const Map::Tile::TileKey& k : keys)
        EXPECT_TRUE(k.lod == 2 && k.x >= 0 && k.x < 4 && k.y >= 0 && k.y < 4) << k.x << "," << k.y;

    std::vector<Map::Tile::TileKey> visible, leaves;
    Map::Tile::selectTiles(in, visible, leaves);
    EXPECT_EQ(leaves.size(), 16u);
    EXPECT_EQ(visible.size(), 16u);

    // A whole-world extent adds no column east of the grid.
    ExtentProjection world(-180, -85.05112878, 180, 85.05112878);
    in.compositeProjection = &world;
    Map::Tile::startKeys(in, keys);
    EXPECT_FALSE(keys.empty());
    for (const Map::Tile::TileKey& k : keys)
        EXPECT_TRUE(k.x >= 0 && k.x < 4 && k.y >= 0 && k.y < 4) << k.x << "," << k.y;
}

// Whatever the view, the walk lists every ancestor (of at least minLod) of a
// leaf as visible, no leaf twice, and the leaves tile the world without
// overlap; near the camera it goes deeper than far from it.
TEST(TerrainTileSelection, VisibleKeysHoldTheAncestorsOfEveryLeaf)
{
    struct Case {
        const char* name;
        Foundation::Camera camera;
        int32_t minLod, maxLod;
        int32_t deepestAtLeast;
        bool force;
    };
    const Case cases[] = {
        {"ortho 3 km a pixel", topDownCamera(1e7, 1e7, 20000, 3000), 0, 16, 1, false},
        {"ortho 3 km a pixel, min-lod 2, forced", topDownCamera(1e7, 1e7, 20000, 3000), 2, 16, 2, true},
        {"perspective at 5 km", topDownCamera(500000, -300000, 5000, 0, false), 0, 16, 8, false},
        {"perspective capped at 6", topDownCamera(500000, -300000, 5000, 0, false), 0, 6, 6, false},
    };
    for (const Case& c : cases) {
        Map::Tile::SelectionInput in;
        in.camera = &c.camera;
        in.minLod = c.minLod;
        in.maxLod = c.maxLod;
        in.force = c.force;
        std::vector<Map::Tile::TileKey> visible, leaves;
        Map::Tile::selectTiles(in, visible, leaves);
        ASSERT_FALSE(leaves.empty()) << c.name;
        std::set<Map::Tile::TileKey> seen(visible.begin(), visible.end()), leafSet;
        double area = 0;
        int32_t deepest = 0;
        for (const Map::Tile::TileKey& k : leaves) {
            EXPECT_TRUE(leafSet.insert(k).second) << c.name << ": leaf listed twice";
            EXPECT_GE(k.lod, c.minLod) << c.name;
            EXPECT_LE(k.lod, c.maxLod) << c.name;
            deepest = std::max(deepest, k.lod);
            area += std::ldexp(1.0, -2 * k.lod);
            for (Map::Tile::TileKey a = k; a.lod >= c.minLod; a = {a.x >> 1, a.y >> 1, a.lod - 1}) {
                EXPECT_TRUE(seen.count(a)) << c.name << ": " << a.x << "," << a.y << "," << a.lod;
                if (a.lod == 0)
                    break;
            }
        }
        EXPECT_NEAR(area, 1.0, 1e-12) << c.name << ": leaves cover the world once";
        EXPECT_GE(deepest, c.deepestAtLeast) << c.name;
    }
}

// A grazing view near the ground in a large window stays bounded: the walk
// refines only where the reference pixels are larger than screen pixels and
// near the frustum.
TEST(TerrainTileSelection, GrazingViewsStayBounded)
{
    for (const double pitch : {0.0, 60.0, 80.0, 89.0}) {
        Foundation::Camera c;
        c.setViewport(0, 0, 1920, 1080);
        c.aspect = 1920.0 / 1080.0;
        c.setPerspective(60, 1, 1e8);
        const double t = pitch * M_PI / 180;
        c.lookAt({1000, 2000, 2000}, {1000, 2000 + 2000 * std::tan(t), 0}, {0, 1, 0});
        c.update();
        Map::Tile::SelectionInput in;
        in.camera = &c;
        in.refSize = Map::Tile::referenceSize(1920, 1080);
        in.maxLod = 20;
        std::vector<Map::Tile::TileKey> visible, leaves;
        Map::Tile::selectTiles(in, visible, leaves);
        int32_t deepest = 0;
        for (const Map::Tile::TileKey& k : leaves)
            deepest = std::max(deepest, k.lod);
        EXPECT_LT(visible.size(), 3000u) << pitch;
        EXPECT_GE(deepest, 12) << pitch << ": fine tiles under the camera";
    }
}

TEST(TerrainTileSelection, ReferenceSizeAndForcedRefinement)
{
    EXPECT_EQ(Map::Tile::referenceSize(0, 0), 1024);
    EXPECT_EQ(Map::Tile::referenceSize(800, 600), 1024);
    EXPECT_EQ(Map::Tile::referenceSize(3000, 1000), 2048);  // 4096 / 2
    // Far above the ground nothing refines: with minLod 3 nothing is listed,
    // unless forced, which refines every key down to level 3.
    Foundation::Camera far = topDownCamera(0, 0, 1e9, 1e7);
    Map::Tile::SelectionInput in;
    in.camera = &far;
    in.minLod = 3;
    std::vector<Map::Tile::TileKey> visible, leaves;
    Map::Tile::selectTiles(in, visible, leaves);
    EXPECT_TRUE(leaves.empty());
    EXPECT_TRUE(visible.empty());
    in.force = true;
    Map::Tile::selectTiles(in, visible, leaves);
    EXPECT_EQ(leaves.size(), 64u);
    EXPECT_EQ(visible.size(), 64u);
    for (const Map::Tile::TileKey& k : leaves)
        EXPECT_EQ(k.lod, 3);
}

// ------------------------------------------------------------ imagery clipping

// Clipping a triangle into the four quarters of the tile gives back its whole
// area, with every corner inside its quarter and on the triangle's plane.
TEST(TerrainImageryClipping, QuartersGiveBackTheTriangle)
{
    const MapGeometry::TileCorner a{0.1, 0.05, 10, 20, 5}, b{0.9, 0.3, 50, 15, 9}, c{0.4, 0.95, 30, 60, 1};
    auto area = [](const std::vector<MapGeometry::TileCorner>& t) {
        double sum = 0;
        for (size_t i = 0; i + 2 < t.size(); i += 3)
            sum += 0.5 * ((t[i + 1].u - t[i].u) * (t[i + 2].v - t[i].v) - (t[i + 2].u - t[i].u) * (t[i + 1].v - t[i].v));
        return sum;
    };
    const std::vector<MapGeometry::TileCorner> whole{a, b, c};
    // The plane through the three corners, as position = P0 + s (P1 - P0) + t (P2 - P0) over (u, v).
    auto onPlane = [&](const MapGeometry::TileCorner& p) {
        const double du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
        const double det = du1 * dv2 - du2 * dv1;
        const double s = ((p.u - a.u) * dv2 - du2 * (p.v - a.v)) / det;
        const double t = (du1 * (p.v - a.v) - (p.u - a.u) * dv1) / det;
        return std::fabs(a.x + s * (b.x - a.x) + t * (c.x - a.x) - p.x) < 1e-9 &&
               std::fabs(a.y + s * (b.y - a.y) + t * (c.y - a.y) - p.y) < 1e-9 &&
               std::fabs(a.z + s * (b.z - a.z) + t * (c.z - a.z) - p.z) < 1e-9;
    };
    double total = 0;
    for (int q = 0; q < 4; ++q) {
        const double rect[4] = {0.5 * (q & 1), 0.5 * (q >> 1), 0.5 * (q & 1) + 0.5, 0.5 * (q >> 1) + 0.5};
        std::vector<MapGeometry::TileCorner> out;
        MapGeometry::clipTriangleToRect(a, b, c, rect, out);
        ASSERT_EQ(out.size() % 3, 0u);
        EXPECT_GT(area(out), 0) << "quarter " << q << " keeps the winding";
        total += area(out);
        for (const MapGeometry::TileCorner& p : out) {
            EXPECT_TRUE(p.u >= rect[0] && p.u <= rect[2] && p.v >= rect[1] && p.v <= rect[3]) << q;
            EXPECT_TRUE(onPlane(p)) << q;
        }
    }
    EXPECT_NEAR(total, area(whole), 1e-12);
    // A rectangle beside the triangle takes nothing; one around it all of it.
    std::vector<MapGeometry::TileCorner> out;
    const double beside[4] = {0.95, 0.0, 1.0, 0.1}, around[4] = {0, 0, 1, 1};
    MapGeometry::clipTriangleToRect(a, b, c, beside, out);
    EXPECT_NEAR(area(out), 0, 1e-15);
    out.clear();
    MapGeometry::clipTriangleToRect(a, b, c, around, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].x, a.x);
    EXPECT_EQ(out[2].z, c.z);
}
