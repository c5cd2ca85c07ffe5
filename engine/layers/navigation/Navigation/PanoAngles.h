#pragma once

// The compass heading and pitch of a view direction about a local up vector,
// as the panorama camera and the panorama layers exchange them.

#include <algorithm>
#include <cmath>

#include "Foundation/Vector3.h"

namespace Pano {

// yaw and pitch in radians. pitch: 0 looking straight down along -up, pi/2 at
// the horizon, pi straight up. The yaw is not reduced: it lies in -pi..0 or
// 2 pi..3 pi, and callers bring it into the range they need.
inline void directionToAngles(const Foundation::Vector3<double>& direction, const Foundation::Vector3<double>& up,
                              double& yaw, double& pitch)
{
    using V = Foundation::Vector3<double>;
    constexpr double kPi = 3.141592653589793;
    V n = -direction;
    const double length = n.length();
    if (length != 0)
        n = n / length;
    pitch = std::acos(std::max(-1.0, std::min(1.0, n.dot(up))));
    const V z(0, 0, 1);
    const V reference = (up - z).length() >= 1.1920928955078125e-7 ? z : V(0, 1, 0);
    V e = up.cross(reference);
    if (e.length() != 0)
        e = e / e.length();
    V h = up.cross(n);
    if (!(h.length() > 2.220446049250313e-16))
        h = V(1, 0, 0);
    h = h / h.length();
    double c = h.dot(e);
    c = c >= 1 ? 1 : (c < -1 ? -1 : c);
    yaw = std::acos(c) - kPi;
    if (h.cross(e).dot(up) < 0)
        yaw = 2 * kPi - yaw;
}

} // namespace Pano
