#pragma once

// Conversions between earth-centred, earth-fixed coordinates and WGS84
// longitude, latitude (degrees) and ellipsoidal height (metres), and the
// ellipsoid's horizon seen from a point.

#include <cmath>

namespace Foundation {
namespace Geodesy {

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;

// (x, y, z) -> (longitude, latitude, height). Iterates the latitude to
// convergence; the poles and the centre give finite values.
inline void ecefToGeodetic(const double p[3], double out[3])
{
    const double e2 = kWgs84F * (2 - kWgs84F);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    const double lon = std::atan2(p[1], p[0]);
    double lat = std::atan2(p[2], r * (1 - e2));
    double height = 0;
    for (int i = 0; i < 8; ++i) {
        const double s = std::sin(lat);
        const double n = kWgs84A / std::sqrt(1 - e2 * s * s);
        const double c = std::cos(lat);
        height = std::fabs(c) > 1e-12 ? r / c - n : std::fabs(p[2]) - n * (1 - e2);
        lat = std::atan2(p[2], r * (1 - e2 * n / (n + height)));
    }
    constexpr double kDegrees = 57.29577951308232;
    out[0] = lon * kDegrees;
    out[1] = lat * kDegrees;
    out[2] = height;
}

// (longitude, latitude, height) -> (x, y, z).
inline void geodeticToEcef(const double g[3], double out[3])
{
    constexpr double kRadians = 0.017453292519943295;
    const double e2 = kWgs84F * (2 - kWgs84F);
    const double lon = g[0] * kRadians, lat = g[1] * kRadians;
    const double s = std::sin(lat), c = std::cos(lat);
    const double n = kWgs84A / std::sqrt(1 - e2 * s * s);
    out[0] = (n + g[2]) * c * std::cos(lon);
    out[1] = (n + g[2]) * c * std::sin(lon);
    out[2] = (n * (1 - e2) + g[2]) * s;
}

// The plane that parts what the WGS84 ellipsoid hides from an eye (both in
// earth-centred coordinates) from what it may see: a point p on the surface
// is hidden exactly when plane[0..2] . p + plane[3] < 0 (the normal has unit
// length, so the value is in metres). In the ellipsoid scaled to a unit
// sphere the horizon is the circle where p . eye = 1; it stays a plane
// unscaled. Points above the surface are taken as their foot: hidden beyond
// the same plane. From inside the ellipsoid no plane hides anything
// (0, 0, 0, 1).
inline void horizonPlane(const double eye[3], double plane[4])
{
    const double a2 = kWgs84A * kWgs84A;
    const double b = kWgs84A * (1 - kWgs84F);
    const double m[3] = {eye[0] / a2, eye[1] / a2, eye[2] / (b * b)};
    const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const bool outside = eye[0] * m[0] + eye[1] * m[1] + eye[2] * m[2] > 1;
    if (!outside || !std::isfinite(length)) {
        plane[0] = plane[1] = plane[2] = 0;
        plane[3] = 1;
        return;
    }
    for (int i = 0; i < 3; ++i)
        plane[i] = m[i] / length;
    plane[3] = -1 / length;
}

// True when a point (earth-centred) lies beyond a horizonPlane: hidden.
inline bool beyondHorizon(const double plane[4], const double p[3])
{
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] < 0;
}

} // namespace Geodesy
} // namespace Foundation
