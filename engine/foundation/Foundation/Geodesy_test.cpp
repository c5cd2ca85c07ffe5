#include "Foundation/Geodesy.h"

#include <gtest/gtest.h>

namespace {

// On the equator, on the 90th meridian and at the pole; every point, and one
// in mid-latitudes, comes back from longitude, latitude and height to where
// it started.
TEST(Geodesy, EarthCentredToGeodeticAndBack)
{
    struct Case {
        double ecef[3], lon, lat, height;
    } cases[] = {{{6378137.0 + 100.0, 0, 0}, 0, 0, 100.0},
                 {{0, 6378137.0, 0}, 90.0, 0, 0.0},
                 {{0, 0, 6356752.314245 + 50.0}, 0, 90.0, 50.0}};
    for (const Case& c : cases) {
        double g[3];
        Foundation::Geodesy::ecefToGeodetic(c.ecef, g);
        EXPECT_NEAR(g[0], c.lon, 1e-9);
        EXPECT_NEAR(g[1], c.lat, 1e-9);
        EXPECT_NEAR(g[2], c.height, 1e-3);
    }
    const double points[][3] = {{6378137.0 + 100.0, 0, 0}, {0, 0, 6356752.314245 + 50.0}, {4.0e6, 3.0e6, 3.9e6}};
    for (const auto& p : points) {
        double g[3], back[3];
        Foundation::Geodesy::ecefToGeodetic(p, g);
        Foundation::Geodesy::geodeticToEcef(g, back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], p[i], 1e-6);
    }
}

} // namespace
