#include "Foundation/Geodesy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

namespace {

// Whether the straight line from the eye to a point on the surface passes
// through the ellipsoid on its way (scaled to a unit sphere: the nearest
// point of the segment to the centre lies inside).
bool segmentPassesThroughEarth(const double eye[3], const double p[3])
{
    const double b = Foundation::Geodesy::kWgs84A * (1 - Foundation::Geodesy::kWgs84F);
    const double s[3] = {1 / Foundation::Geodesy::kWgs84A, 1 / Foundation::Geodesy::kWgs84A, 1 / b};
    double e[3], d[3];
    for (int i = 0; i < 3; ++i) {
        e[i] = eye[i] * s[i];
        d[i] = p[i] * s[i] - e[i];
    }
    const double t = std::clamp(-(e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
                                0.0, 1.0);
    double n2 = 0;
    for (int i = 0; i < 3; ++i)
        n2 += (e[i] + t * d[i]) * (e[i] + t * d[i]);
    return n2 < 1 - 1e-9;
}

} // namespace

// Over a grid of surface points seen from eyes high and low, over a pole and
// over Vienna: the plane hides exactly the points behind the earth (points
// within 10 km of the horizon are not judged). From inside, nothing hides.
TEST(Geodesy, HorizonPlaneHidesWhatTheEarthHides)
{
    const double eyes[][3] = {{16.37, 48.21, 16000e3}, {-70, -33, 400e3}, {0, 90, 3000e3}, {175, 0, 36000e3}};
    for (const auto& g : eyes) {
        double eye[3], plane[4];
        Foundation::Geodesy::geodeticToEcef(g, eye);
        Foundation::Geodesy::horizonPlane(eye, plane);
        int hidden = 0, seen = 0;
        for (double lat = -88; lat <= 88; lat += 4)
            for (double lon = -178; lon < 180; lon += 4) {
                const double q[3] = {lon, lat, 0};
                double p[3];
                Foundation::Geodesy::geodeticToEcef(q, p);
                const double side = plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
                if (std::fabs(side) < 10e3)
                    continue;
                EXPECT_EQ(side < 0, segmentPassesThroughEarth(eye, p)) << g[0] << " " << g[1] << ": " << lon << " " << lat;
                (side < 0 ? hidden : seen) += 1;
            }
        EXPECT_GT(hidden, 100);
        EXPECT_GT(seen, 10);
    }
    // Vienna seen from above it, and New Zealand's South Island behind it.
    double eye[3], plane[4], vienna[3], southIsland[3];
    const double above[3] = {16.37, 48.21, 16000e3}, v[3] = {16.37, 48.21, 0}, s[3] = {170, -44, 0};
    Foundation::Geodesy::geodeticToEcef(above, eye);
    Foundation::Geodesy::geodeticToEcef(v, vienna);
    Foundation::Geodesy::geodeticToEcef(s, southIsland);
    Foundation::Geodesy::horizonPlane(eye, plane);
    EXPECT_FALSE(Foundation::Geodesy::beyondHorizon(plane, vienna));
    EXPECT_TRUE(Foundation::Geodesy::beyondHorizon(plane, southIsland));

    const double inside[3] = {1000, 2000, 3000};
    Foundation::Geodesy::horizonPlane(inside, plane);
    EXPECT_EQ(std::vector<double>(plane, plane + 4), (std::vector<double>{0, 0, 0, 1}));
}
