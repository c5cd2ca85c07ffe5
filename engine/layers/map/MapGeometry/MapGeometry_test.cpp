// The terrain's tile arithmetic: key rectangles, grid subdivisions against
// the elevation data's resolution, and the Web Mercator to earth-centred
// conversion the globe's terrain meshes use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Foundation/Geodesy.h"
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
