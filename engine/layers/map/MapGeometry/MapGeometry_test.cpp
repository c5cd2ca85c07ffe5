// The terrain's tile arithmetic: key rectangles, grid subdivisions against
// the elevation data's resolution, and the Web Mercator to earth-centred
// conversion the globe's terrain meshes use.
#include <gtest/gtest.h>

#include <cmath>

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
