#pragma once

#include "Foundation/AABB3.h"
#include "Foundation/Mat44.h"
#include "Foundation/Vector3.h"

namespace Foundation {

// The view frustum of a view-projection, for conservative culling of boxes.
struct Frustum {
    enum Plane { Left = 0, Right, Top, Bottom, Near, Far };

    // (a, b, c, d), (a, b, c) of unit length; p is inside when
    // a*p.x + b*p.y + c*p.z - d >= 0.
    double planes[6][4] = {};
    // Images of the clip-cube corners; 0-3 on the far plane, 4-7 on the near.
    Vector3<double> corners[8];
    Vector3<double> boundsMin;
    Vector3<double> boundsMax;

    void update(const Tarv::vmath::Mat44<double>& viewProjection,
                const Tarv::vmath::Mat44<double>& inverseViewProjection);
    // False only when the box lies wholly outside (quick test against the
    // bounds, then the corner farthest along each plane's normal).
    bool intersectsBox(const AABB3<double>& box) const;
    // 0 inside; otherwise the smallest distance by which the point lies
    // outside one of the planes it is outside of.
    double distanceTo(const Vector3<double>& point) const;
};

} // namespace Foundation
